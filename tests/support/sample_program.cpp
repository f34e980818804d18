// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sample_program.h"

#include <stdio.h>
#include <string.h>

#include "pc/pc.h"

namespace kestrivo::test {

// Echoes key codes in hex along the second screen row until ESC, x or i ends the loop; a separate
// timed wait polls for one key. Both count their activity in KS_STATE variables.
KS_STATE int16_t sample_runs = 0;
KS_STATE int32_t sample_polls = 0;

namespace {

void put_text(uint8_t row, uint8_t col, const char *text, uint8_t attr) {
  for (; *text; ++text, ++col) {
    pc_video_set_cursor_pos(0, row, col);
    pc_video_write_char_attr(uint8_t(*text), 0, attr, 1);
  }
}

}  // namespace

int16_t sample_key_delay(int16_t seconds) {
  // The clock counts whole seconds, so a wait begun late in a second runs short by that part; 0
  // returns without polling.
  int32_t quit = pc_time_seconds() + seconds;
  uint16_t key;
  while (pc_time_seconds() < quit) {
    ++sample_polls;
    if (pc_kbd_peek(&key)) {
      pc_kbd_read();
      return 1;
    }
  }
  return 0;
}

int sample_main(int, char **) {
  ++sample_runs;
  put_text(0, 0, "SAMPLE", 0x1F);
  int col = 0;
  for (;;) {
    int c = pc_getch();
    char text[8];
    snprintf(text, sizeof text, "%02X ", c & 0xFF);
    put_text(1, uint8_t(col), text, 0x07);
    // Each code takes three columns, so 26 fit (starting at 0 to 75) before the row is overwritten
    // from the left.
    col = (col + 3) % 78;
    if (c == 0x1B) return 3;
    if (c == 'x') pc_exit(7);
    if (c == 'i') pc_idle_forever();
  }
}

}  // namespace kestrivo::test
