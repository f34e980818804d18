// SPDX-License-Identifier: GPL-2.0-or-later
// The video BIOS (INT 10h).
#include "dos/dosint.h"
#include "pc/pc.h"

namespace {
void int10(DosRegs &r) { intcall_10(&r); }
}

// The 8-bit mode leaves AH at 0, which selects the set-mode function: mode 3 goes in as AX =
// 0003h.
void pc_video_set_mode(uint8_t mode) {
  DosRegs r = dos_regs(mode);
  int10(r);
}

void pc_video_set_cursor_shape(uint16_t shape) {
  DosRegs r = dos_regs(0x0100);
  // CH holds the first scan line of the cursor and CL the last.
  r.cx = shape;
  int10(r);
}

void pc_video_set_cursor_pos(uint8_t page, uint8_t row, uint8_t col) {
  DosRegs r = dos_regs(0x0200);
  r.bx = static_cast<uint16_t>(page << 8);
  // Row and column count from 0; row 5, column 42 packs to 052Ah.
  r.dx = static_cast<uint16_t>(row << 8 | col);
  int10(r);
}

void pc_video_get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape) {
  DosRegs r = dos_regs(0x0300);
  r.bx = static_cast<uint16_t>(page << 8);
  int10(r);
  // A caller passes null for a result it doesn't want.
  if (row) *row = static_cast<uint8_t>(r.dx >> 8);
  if (col) *col = static_cast<uint8_t>(r.dx);
  // Same layout as pc_video_set_cursor_shape takes, so a saved shape can be handed straight back.
  if (shape) *shape = r.cx;
}

namespace {
// Both corners belong to the window, and attr colours the lines blanked in it. A count of 0 blanks
// the whole window.
void scroll(uint8_t function, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
            uint8_t bottom, uint8_t right) {
  DosRegs r = dos_regs(static_cast<uint16_t>(function << 8 | lines));
  r.bx = static_cast<uint16_t>(attr << 8);
  r.cx = static_cast<uint16_t>(top << 8 | left);
  r.dx = static_cast<uint16_t>(bottom << 8 | right);
  int10(r);
}
}  // namespace

void pc_video_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                        uint8_t right) {
  scroll(0x06, lines, attr, top, left, bottom, right);
}

void pc_video_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                          uint8_t right) {
  scroll(0x07, lines, attr, top, left, bottom, right);
}

uint16_t pc_video_read_char_attr(uint8_t page) {
  DosRegs r = dos_regs(0x0800);
  r.bx = static_cast<uint16_t>(page << 8);
  int10(r);
  // Character in the low byte, attribute in the high byte.
  return r.ax;
}

void pc_video_write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count) {
  DosRegs r = dos_regs(static_cast<uint16_t>(0x0900 | ch));
  r.bx = static_cast<uint16_t>(page << 8 | attr);
  // CX repeats the character from the cursor onward; the cursor itself stays put.
  r.cx = count;
  int10(r);
}

void pc_video_get_state(uint8_t *mode, uint8_t *columns, uint8_t *page) {
  DosRegs r = dos_regs(0x0F00);
  int10(r);
  if (mode) *mode = static_cast<uint8_t>(r.ax);
  // AH now carries the column count, no longer the function number.
  if (columns) *columns = static_cast<uint8_t>(r.ax >> 8);
  if (page) *page = static_cast<uint8_t>(r.bx >> 8);
}
