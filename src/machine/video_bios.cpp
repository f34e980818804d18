// SPDX-License-Identifier: GPL-2.0-or-later
// The video BIOS (INT 10h functions 00h-0Fh as the program uses them) over
// text video memory and the BIOS data area.
#include "machine/video_bios.h"

#include <algorithm>

#include "machine/bda.h"

namespace kestrivo::machine {
namespace {

// Answers the text-mode video calls by reading and writing the BIOS data area and the adapter's
// memory, with no screen state of its own beyond the choice of adapter. init or set_mode must
// first store the mode, columns and page size, because addressing a cell depends on them in every
// later call. Drawing calls change character and attribute pairs in place, and screen() decodes
// the same memory into a 1-based copy.
constexpr uint32_t kColourMemory = 0xB8000, kColourSize = 0x8000;
constexpr uint32_t kMonoMemory = 0xB0000, kMonoSize = 0x1000;

}  // namespace

// Columns outside 1-80 are skipped, not padded, so the result can be shorter than len: col 79 with
// len 5 gives two characters.
std::string Screen::text(int row, int col, int len) const {
  std::string out;
  if (row < 1 || row > 25) return out;
  for (int c = col; c < col + len && c <= 80; ++c)
    if (c >= 1) out.push_back(char(cells[row - 1][c - 1].ch));
  return out;
}

void VideoBios::init() {
  mem_.poke16(kBdaSeg, kBdaEquipment, mono_ ? 0x0030 : 0x0020);
  mem_.poke8(kBdaSeg, kBdaVideoMode, mono_ ? 7 : 3);
  mem_.poke16(kBdaSeg, kBdaColumns, 80);
  mem_.poke16(kBdaSeg, kBdaPageSize, 0x1000);
  mem_.poke16(kBdaSeg, kBdaPageStart, 0);
  mem_.poke16(kBdaSeg, kBdaCursorShape, mono_ ? 0x0B0C : 0x0607);
  mem_.poke8(kBdaSeg, kBdaActivePage, 0);
  mem_.poke16(kBdaSeg, kBdaCrtcPort, mono_ ? 0x3B4 : 0x3D4);
  mem_.poke8(kBdaSeg, kBdaModeControl, 0x29);
  // Holds the number of the last row, not the count; scroll adds 1 to get 25.
  mem_.poke8(kBdaSeg, kBdaRows, 24);
  // The screen as DOS leaves it: blank, light grey on black.
  uint32_t base = mono_ ? kMonoMemory : kColourMemory;
  uint32_t size = mono_ ? kMonoSize : kColourSize;
  for (uint32_t a = base; a < base + size; a += 2) {
    mem_.byte(a) = ' ';
    mem_.byte(a + 1) = 0x07;
  }
}

uint8_t VideoBios::mode() const { return mem_.byte(bda_linear(kBdaVideoMode)); }
uint16_t VideoBios::cursor_shape() const { return mem_.peek16(kBdaSeg, kBdaCursorShape); }

// The monochrome adapter has a single page here, so the page number is ignored. On colour the mask
// keeps it to 0-7: page 7 with 1000h-byte pages starts at BF000h.
uint32_t VideoBios::base(uint8_t page) const {
  if (mode() == 7) return kMonoMemory;
  return kColourMemory + uint32_t(page & 7) * mem_.peek16(kBdaSeg, kBdaPageSize);
}

Screen VideoBios::screen() const {
  Screen s;
  uint8_t page = mem_.byte(bda_linear(kBdaActivePage));
  uint32_t base = this->base(page);
  int cols = std::min<int>(mem_.peek16(kBdaSeg, kBdaColumns), 80);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      if (c >= cols) {
        // In a 40-column mode the right half of the copy is blank cells, not the next row's
        // memory.
        s.cells[r][c] = Cell{' ', 0x00};
        continue;
      }
      uint32_t a = (base + uint32_t(r * cols + c) * 2) & (Memory::kSize - 1);
      s.cells[r][c] = Cell{mem_.byte(a), mem_.byte(a + 1)};
    }
  uint16_t pos = mem_.peek16(kBdaSeg, uint16_t(kBdaCursorPos + (page & 7) * 2));
  // The stored position is 0-based with the row in the high byte: 184Fh becomes row 25, column 80.
  s.cursor_row = (pos >> 8) + 1;
  s.cursor_col = (pos & 0xFF) + 1;
  uint16_t shape = cursor_shape();
  uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
  // Bit 5 of the start line turns the cursor off; a start below the end
  // line shows nothing on EGA and VGA (0F00h is the usual way to hide it).
  s.cursor_visible = !(start & 0x20) && (start & 0x1F) <= (end & 0x1F);
  return s;
}

void VideoBios::set_mode(uint8_t mode) {
  // Bit 7 asks to keep video memory, so it is taken off before the mode is checked: 83h is mode 3
  // without clearing.
  bool clear = !(mode & 0x80);
  mode &= 0x7F;
  if (mono_) {
    mode = 7;  // the only mode a monochrome adapter has
  } else if (mode > 3) {
    // Returning before the first write leaves the previous mode and its data intact.
    return;  // graphics and monochrome modes: none on this colour text adapter
  }
  bool wide = mode >= 2;
  mem_.poke8(kBdaSeg, kBdaVideoMode, mode);
  mem_.poke16(kBdaSeg, kBdaColumns, wide ? 80 : 40);
  // A page is the screen rounded up: 80 x 25 cells take 4000 of 4096 bytes, 40 x 25 take 2000 of
  // 2048.
  mem_.poke16(kBdaSeg, kBdaPageSize, wide ? 0x1000 : 0x0800);
  mem_.poke16(kBdaSeg, kBdaPageStart, 0);
  for (int p = 0; p < 8; ++p) mem_.poke16(kBdaSeg, uint16_t(kBdaCursorPos + p * 2), 0);
  mem_.poke8(kBdaSeg, kBdaActivePage, 0);
  mem_.poke16(kBdaSeg, kBdaCursorShape, mono_ ? 0x0B0C : 0x0607);
  static const uint8_t kModeControl[4] = {0x2C, 0x28, 0x2D, 0x29};
  // The table covers modes 0-3 only, so mode 7 must be picked out before indexing.
  mem_.poke8(kBdaSeg, kBdaModeControl, mode == 7 ? 0x29 : kModeControl[mode]);
  if (clear) {
    uint32_t base = mode == 7 ? kMonoMemory : kColourMemory;
    uint32_t size = mode == 7 ? kMonoSize : kColourSize;
    for (uint32_t a = base; a < base + size; a += 2) {
      mem_.byte(a) = ' ';
      mem_.byte(a + 1) = 0x07;
    }
  }
  mem_.touch();
}

void VideoBios::set_cursor_shape(uint16_t shape) {
  mem_.poke16(kBdaSeg, kBdaCursorShape, shape);
  mem_.touch();
}

void VideoBios::set_cursor_pos(uint8_t page, uint8_t row, uint8_t col) {
  mem_.poke16(kBdaSeg, uint16_t(kBdaCursorPos + (page & 7) * 2), uint16_t(row << 8 | col));
  mem_.touch();
}

// A null pointer skips that result. The position belongs to the page, but the shape is shared by
// all pages.
void VideoBios::get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape) {
  uint16_t pos = mem_.peek16(kBdaSeg, uint16_t(kBdaCursorPos + (page & 7) * 2));
  if (row) *row = uint8_t(pos >> 8);
  if (col) *col = uint8_t(pos);
  if (shape) *shape = cursor_shape();
}

void VideoBios::scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right) {
  int cols = mem_.peek16(kBdaSeg, kBdaColumns);
  int rows = mem_.byte(bda_linear(kBdaRows)) + 1;
  int b = std::min<int>(bottom, rows - 1), r = std::min<int>(right, cols - 1);
  if (top > b || left > r) return;
  int height = b - top + 1;
  // For rows 5 to 9 the height is 5, so lines of 0, 5 or more give n = 5: no row is copied and the
  // whole window is blanked.
  int n = (lines == 0 || lines >= height) ? height : lines;  // 0: clear the window
  uint32_t base = this->base(mem_.byte(bda_linear(kBdaActivePage)));
  auto cell = [&](int row, int col) { return mem_.linear(base + uint32_t(row * cols + col) * 2); };
  auto copy_row = [&](int to, int from) {
    for (int c = left; c <= r; ++c) {
      cell(to, c)[0] = cell(from, c)[0];
      cell(to, c)[1] = cell(from, c)[1];
    }
  };
  auto blank_row = [&](int row) {
    for (int c = left; c <= r; ++c) {
      cell(row, c)[0] = ' ';
      cell(row, c)[1] = attr;
    }
  };
  if (up) {
    // Copies run from the top down so that each source row is read before it is overwritten. With
    // rows 0-4 and n = 2, rows 2-4 move to 0-2, then 3 and 4 are blanked.
    for (int row = top; row + n <= b; ++row) copy_row(row, row + n);
    for (int row = b - n + 1; row <= b; ++row) blank_row(row);
  } else {
    // Moving down needs the opposite order, bottom row first, for the same reason.
    for (int row = b; row - n >= top; --row) copy_row(row, row - n);
    for (int row = top; row < top + n; ++row) blank_row(row);
  }
  mem_.touch();
}

uint16_t VideoBios::read_char_attr(uint8_t page) {
  uint16_t pos = mem_.peek16(kBdaSeg, uint16_t(kBdaCursorPos + (page & 7) * 2));
  int cols = mem_.peek16(kBdaSeg, kBdaColumns);
  uint32_t a = base(page) + uint32_t((pos >> 8) * cols + (pos & 0xFF)) * 2;
  // Attribute in the high byte, character in the low one: 'A' in light grey on black reads as
  // 0741h.
  return uint16_t(*mem_.linear(a + 1) << 8 | *mem_.linear(a));
}

void VideoBios::write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count) {
  uint16_t pos = mem_.peek16(kBdaSeg, uint16_t(kBdaCursorPos + (page & 7) * 2));
  int cols = mem_.peek16(kBdaSeg, kBdaColumns);
  uint32_t a = base(page) + uint32_t((pos >> 8) * cols + (pos & 0xFF)) * 2;
  // The BIOS writes on through memory, row after row; it stops here at the
  // end of the adapter's memory.
  uint32_t end = mode() == 7 ? kMonoMemory + kMonoSize : kColourMemory + kColourSize;
  // Testing a + 1 makes sure the attribute byte fits too. The stored cursor position does not
  // move, and a count of 0 writes no cell.
  for (uint32_t i = 0; i < count && a + 1 < end; ++i, a += 2) {
    mem_.byte(a) = ch;
    mem_.byte(a + 1) = attr;
  }
  mem_.touch();
}

void VideoBios::get_state(uint8_t *mode, uint8_t *columns, uint8_t *page) {
  if (mode) *mode = this->mode();
  if (columns) *columns = uint8_t(mem_.peek16(kBdaSeg, kBdaColumns));
  if (page) *page = mem_.byte(bda_linear(kBdaActivePage));
}

}  // namespace kestrivo::machine
