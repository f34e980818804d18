// SPDX-License-Identifier: GPL-2.0-or-later
// The video BIOS of the software PC: INT 10h as the program uses it, over
// the text video memory of a colour (B800h) or monochrome (B000h) adapter,
// its state in the BIOS data area as a PC keeps it.
#pragma once

#include <cstdint>
#include <string>

#include "machine/memory.h"

namespace kestrivo::machine {

// One cell of the text screen.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// A copy of the 80 x 25 text screen, with 1-based positions as the program
// uses them.
struct Screen {
  Cell cells[25][80];
  int cursor_row = 1, cursor_col = 1;  // 1-based
  bool cursor_visible = true;
  const Cell &at(int row, int col) const { return cells[row - 1][col - 1]; }
  // The characters of `len` cells from (row, col), as bytes (code page 437).
  std::string text(int row, int col, int len) const;
  std::string row_text(int row) const { return text(row, 1, 80); }
  uint8_t attr(int row, int col) const { return at(row, col).attr; }
};

class VideoBios {
 public:
  VideoBios(Memory &mem, bool mono) : mem_(mem), mono_(mono) {}
  // The BIOS data and the screen as DOS leaves them: text mode, blank.
  void init();

  Screen screen() const;
  uint8_t mode() const;
  uint16_t cursor_shape() const;

  void set_mode(uint8_t mode);                                        // 00h
  void set_cursor_shape(uint16_t shape);                              // 01h
  void set_cursor_pos(uint8_t page, uint8_t row, uint8_t col);        // 02h
  void get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape);  // 03h
  void scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
              uint8_t right);                                         // 06h, 07h
  uint16_t read_char_attr(uint8_t page);                              // 08h
  void write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count);  // 09h
  void get_state(uint8_t *mode, uint8_t *columns, uint8_t *page);     // 0Fh

 private:
  uint32_t base(uint8_t page) const;  // linear address of a page

  Memory &mem_;
  bool mono_;
};

}  // namespace kestrivo::machine
