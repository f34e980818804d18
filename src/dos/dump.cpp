// SPDX-License-Identifier: GPL-2.0-or-later
// Screen dumps for the tests in DOSBox. With KESTRIVO_SCREENS=DIR in the
// environment, the 4000 bytes of video page 0 are written to DIR\0001.BIN,
// DIR\0002.BIN ... each time the program is about to wait for a key and the
// screen differs from the last dump, and once more at the end. The program
// knows nothing of it.
#include <stdio.h>
#include <string.h>

#include "dos/dosint.h"
#include "pc/pc.h"

namespace {
enum { SCREEN_BYTES = 4000 };

char dir[64];
bool enabled;
uint16_t count;
uint8_t last[SCREEN_BYTES];

uint16_t video_segment(void) {
  // The mode byte of the BIOS data area: 7 is the monochrome adapter.
  return pc_peekb(0x40, 0x49) == 7 ? 0xB000 : 0xB800;
}

bool screen_changed(uint16_t seg) {
  uint32_t si = 0, n = SCREEN_BYTES;
  const uint8_t *di = last;
  uint8_t differs;
  asm volatile("mov %w4, %%fs\n\trepe cmpsb %%es:(%%edi), %%fs:(%%esi)\n\tsetne %3"
               : "+S"(si), "+D"(di), "+c"(n), "=q"(differs)
               : "r"(seg)
               : "memory", "cc");
  return differs;
}

void write_dump(uint16_t seg) {
  pc_far_read(seg, 0, last, SCREEN_BYTES);
  char name[80];
  ++count;
  snprintf(name, sizeof name, "%s\\%04u.BIN", dir, static_cast<unsigned>(count));
  int h = dos_create(name);
  if (h < 0) return;
  dos_write(h, last, SCREEN_BYTES);
  pc_close(h);
}
}  // namespace

void dos_dump_init(void) {
  enabled = dos_getenv("KESTRIVO_SCREENS", dir, sizeof dir) && dir[0];
  if (!enabled) return;
  size_t n = strlen(dir);
  if (dir[n - 1] == '\\') dir[n - 1] = 0;
  // The first dump is taken whatever the screen holds.
  memset(last, 0xFF, sizeof last);
}

void dos_dump_if_changed(void) {
  if (!enabled) return;
  uint16_t seg = video_segment();
  if (screen_changed(seg)) write_dump(seg);
}

void dos_dump_final(void) {
  if (!enabled) return;
  write_dump(video_segment());
  enabled = false;
}
