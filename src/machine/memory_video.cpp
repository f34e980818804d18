// Real-mode memory, far addresses of the program's objects, text video
// memory and the video BIOS (INT 10h functions 00h-0Fh as the program uses
// them).
//
// The memory image is the first megabyte of a PC: the interrupt table at 0,
// the BIOS data area at 0040h, text video memory at B000h (monochrome) and
// B800h (colour). The program's own objects live in host memory; a far
// address for one of them uses a synthetic segment from 1000h up, one per
// 32 KiB window of host memory, so that it never names video memory or the
// BIOS data area.
#include <algorithm>
#include <cstring>

#include "machine/machine.h"

namespace kestrivo::machine {
namespace {

// Offsets in the BIOS data area (segment 0040h).
enum : uint16_t {
  kBdaEquipment = 0x10,
  kBdaVideoMode = 0x49,
  kBdaColumns = 0x4A,
  kBdaPageSize = 0x4C,
  kBdaPageStart = 0x4E,
  kBdaCursorPos = 0x50,  // 8 words: column low byte, row high byte
  kBdaCursorShape = 0x60,  // end line low byte, start line high byte
  kBdaActivePage = 0x62,
  kBdaCrtcPort = 0x63,
  kBdaModeControl = 0x65,
  kBdaRows = 0x84,
};

constexpr uint32_t kColourMemory = 0xB8000, kColourSize = 0x8000;
constexpr uint32_t kMonoMemory = 0xB0000, kMonoSize = 0x1000;
constexpr uint16_t kFirstRegionSeg = 0x1000, kLastRegionSeg = 0x9FFF;
constexpr uint32_t kRegionWindow = 0x8000;

bool in_video(uint32_t linear) { return linear >= 0xA0000 && linear < 0xC0000; }

}  // namespace

void Machine::init_bios_data() {
  poke16(0x40, kBdaEquipment, options_.mono ? 0x0030 : 0x0020);
  poke8(0x40, kBdaVideoMode, options_.mono ? 7 : 3);
  poke16(0x40, kBdaColumns, 80);
  poke16(0x40, kBdaPageSize, 0x1000);
  poke16(0x40, kBdaPageStart, 0);
  poke16(0x40, kBdaCursorShape, options_.mono ? 0x0B0C : 0x0607);
  poke8(0x40, kBdaActivePage, 0);
  poke16(0x40, kBdaCrtcPort, options_.mono ? 0x3B4 : 0x3D4);
  poke8(0x40, kBdaModeControl, 0x29);
  poke8(0x40, kBdaRows, 24);
  // The screen as DOS leaves it: blank, light grey on black.
  uint32_t base = options_.mono ? kMonoMemory : kColourMemory;
  uint32_t size = options_.mono ? kMonoSize : kColourSize;
  for (uint32_t a = base; a < base + size; a += 2) {
    mem_[a] = ' ';
    mem_[a + 1] = 0x07;
  }
}

// ------------------------------------------------------------- memory

uint8_t Machine::peek8(uint16_t seg, uint16_t off) const {
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    if (seg >= next_region_seg_) return 0xFF;
    return regions_[seg - kFirstRegionSeg].base[off];
  }
  return mem_[((uint32_t(seg) << 4) + off) & (kMemorySize - 1)];
}

uint16_t Machine::peek16(uint16_t seg, uint16_t off) const {
  return uint16_t(peek8(seg, off) | (peek8(seg, uint16_t(off + 1)) << 8));
}

void Machine::poke8(uint16_t seg, uint16_t off, uint8_t value) {
  uint8_t *p = static_cast<uint8_t *>(near_ptr(seg, off));
  if (!p) return;
  *p = value;
  if (seg < kFirstRegionSeg || seg > kLastRegionSeg)
    if (in_video((uint32_t(seg) << 4) + off)) touch_screen();
}

void Machine::poke16(uint16_t seg, uint16_t off, uint16_t value) {
  poke8(seg, off, uint8_t(value));
  poke8(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

uint16_t Machine::far_seg(const void *p) {
  auto q = static_cast<const uint8_t *>(p);
  if (q >= mem_.data() && q < mem_.data() + mem_.size()) return uint16_t((q - mem_.data()) >> 4);
  for (const Region &r : regions_)
    if (q >= r.base && q < r.base + kRegionWindow) return r.seg;
  if (next_region_seg_ > kLastRegionSeg) fault("the program made more far pointers than segments exist");
  regions_.push_back(Region{q, next_region_seg_});
  return next_region_seg_++;
}

uint16_t Machine::far_off(const void *p) {
  auto q = static_cast<const uint8_t *>(p);
  if (q >= mem_.data() && q < mem_.data() + mem_.size()) return uint16_t((q - mem_.data()) & 0xF);
  uint16_t seg = far_seg(p);
  return uint16_t(q - regions_[seg - kFirstRegionSeg].base);
}

void *Machine::near_ptr(uint16_t seg, uint16_t off) {
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    if (seg >= next_region_seg_) return nullptr;
    return const_cast<uint8_t *>(regions_[seg - kFirstRegionSeg].base) + off;
  }
  return linear((uint32_t(seg) << 4) + off);
}

void Machine::far_read(uint16_t seg, uint16_t off, void *dst, uint32_t count) {
  auto d = static_cast<uint8_t *>(dst);
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    auto s = static_cast<uint8_t *>(near_ptr(seg, off));
    if (!s) fault("far read from a segment that holds nothing");
    std::memmove(d, s, count);
    return;
  }
  uint32_t a = (uint32_t(seg) << 4) + off;
  for (uint32_t i = 0; i < count; ++i) d[i] = *linear(a + i);
}

void Machine::far_write(uint16_t seg, uint16_t off, const void *src, uint32_t count) {
  auto s = static_cast<const uint8_t *>(src);
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    auto d = static_cast<uint8_t *>(near_ptr(seg, off));
    if (!d) fault("far write to a segment that holds nothing");
    std::memmove(d, s, count);
    return;
  }
  uint32_t a = (uint32_t(seg) << 4) + off;
  bool video = false;
  for (uint32_t i = 0; i < count; ++i) {
    *linear(a + i) = s[i];
    video = video || in_video((a + i) & (kMemorySize - 1));
  }
  if (video) touch_screen();
}

// -------------------------------------------------------------- video

uint8_t Machine::video_mode() const { return mem_[0x400 + kBdaVideoMode]; }
uint16_t Machine::cursor_shape() const { return peek16(0x40, kBdaCursorShape); }

uint32_t Machine::video_base(uint8_t page) const {
  if (video_mode() == 7) return kMonoMemory;
  return kColourMemory + uint32_t(page & 7) * peek16(0x40, kBdaPageSize);
}

Screen Machine::screen() const {
  Screen s;
  uint8_t page = mem_[0x400 + kBdaActivePage];
  uint32_t base = video_base(page);
  int cols = std::min<int>(peek16(0x40, kBdaColumns), 80);
  for (int r = 0; r < 25; ++r)
    for (int c = 0; c < 80; ++c) {
      if (c >= cols) {
        s.cells[r][c] = Cell{' ', 0x00};
        continue;
      }
      uint32_t a = (base + uint32_t(r * cols + c) * 2) & (kMemorySize - 1);
      s.cells[r][c] = Cell{mem_[a], mem_[(a + 1) & (kMemorySize - 1)]};
    }
  uint16_t pos = peek16(0x40, uint16_t(kBdaCursorPos + (page & 7) * 2));
  s.cursor_row = (pos >> 8) + 1;
  s.cursor_col = (pos & 0xFF) + 1;
  uint16_t shape = cursor_shape();
  uint8_t start = uint8_t(shape >> 8), end = uint8_t(shape);
  // Bit 5 of the start line turns the cursor off; a start below the end
  // line shows nothing on EGA and VGA (0F00h is the usual way to hide it).
  s.cursor_visible = !(start & 0x20) && (start & 0x1F) <= (end & 0x1F);
  return s;
}

void Machine::video_set_mode(uint8_t mode) {
  bool clear = !(mode & 0x80);
  mode &= 0x7F;
  if (options_.mono) {
    mode = 7;  // the only mode a monochrome adapter has
  } else if (mode > 3) {
    return;  // graphics and monochrome modes: none on this colour text adapter
  }
  bool wide = mode >= 2;
  poke8(0x40, kBdaVideoMode, mode);
  poke16(0x40, kBdaColumns, wide ? 80 : 40);
  poke16(0x40, kBdaPageSize, wide ? 0x1000 : 0x0800);
  poke16(0x40, kBdaPageStart, 0);
  for (int p = 0; p < 8; ++p) poke16(0x40, uint16_t(kBdaCursorPos + p * 2), 0);
  poke8(0x40, kBdaActivePage, 0);
  poke16(0x40, kBdaCursorShape, options_.mono ? 0x0B0C : 0x0607);
  static const uint8_t kModeControl[4] = {0x2C, 0x28, 0x2D, 0x29};
  poke8(0x40, kBdaModeControl, mode == 7 ? 0x29 : kModeControl[mode]);
  if (clear) {
    uint32_t base = mode == 7 ? kMonoMemory : kColourMemory;
    uint32_t size = mode == 7 ? kMonoSize : kColourSize;
    for (uint32_t a = base; a < base + size; a += 2) {
      mem_[a] = ' ';
      mem_[a + 1] = 0x07;
    }
  }
  touch_screen();
}

void Machine::video_set_cursor_shape(uint16_t shape) {
  poke16(0x40, kBdaCursorShape, shape);
  touch_screen();
}

void Machine::video_set_cursor_pos(uint8_t page, uint8_t row, uint8_t col) {
  poke16(0x40, uint16_t(kBdaCursorPos + (page & 7) * 2), uint16_t(row << 8 | col));
  touch_screen();
}

void Machine::video_get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape) {
  uint16_t pos = peek16(0x40, uint16_t(kBdaCursorPos + (page & 7) * 2));
  if (row) *row = uint8_t(pos >> 8);
  if (col) *col = uint8_t(pos);
  if (shape) *shape = cursor_shape();
}

void Machine::video_scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                           uint8_t bottom, uint8_t right) {
  int cols = peek16(0x40, kBdaColumns);
  int rows = mem_[0x400 + kBdaRows] + 1;
  int b = std::min<int>(bottom, rows - 1), r = std::min<int>(right, cols - 1);
  if (top > b || left > r) return;
  int height = b - top + 1;
  int n = (lines == 0 || lines >= height) ? height : lines;  // 0: clear the window
  uint32_t base = video_base(mem_[0x400 + kBdaActivePage]);
  auto cell = [&](int row, int col) { return linear(base + uint32_t(row * cols + col) * 2); };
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
    for (int row = top; row + n <= b; ++row) copy_row(row, row + n);
    for (int row = b - n + 1; row <= b; ++row) blank_row(row);
  } else {
    for (int row = b; row - n >= top; --row) copy_row(row, row - n);
    for (int row = top; row < top + n; ++row) blank_row(row);
  }
  touch_screen();
}

uint16_t Machine::video_read_char_attr(uint8_t page) {
  uint16_t pos = peek16(0x40, uint16_t(kBdaCursorPos + (page & 7) * 2));
  int cols = peek16(0x40, kBdaColumns);
  uint32_t a = video_base(page) + uint32_t((pos >> 8) * cols + (pos & 0xFF)) * 2;
  return uint16_t(*linear(a + 1) << 8 | *linear(a));
}

void Machine::video_write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count) {
  uint16_t pos = peek16(0x40, uint16_t(kBdaCursorPos + (page & 7) * 2));
  int cols = peek16(0x40, kBdaColumns);
  uint32_t a = video_base(page) + uint32_t((pos >> 8) * cols + (pos & 0xFF)) * 2;
  // The BIOS writes on through memory, row after row; it stops here at the
  // end of the adapter's memory.
  uint32_t end = video_mode() == 7 ? kMonoMemory + kMonoSize : kColourMemory + kColourSize;
  for (uint32_t i = 0; i < count && a + 1 < end; ++i, a += 2) {
    mem_[a] = ch;
    mem_[a + 1] = attr;
  }
  touch_screen();
}

void Machine::video_get_state(uint8_t *mode, uint8_t *columns, uint8_t *page) {
  if (mode) *mode = video_mode();
  if (columns) *columns = uint8_t(peek16(0x40, kBdaColumns));
  if (page) *page = mem_[0x400 + kBdaActivePage];
}

}  // namespace kestrivo::machine
