// SPDX-License-Identifier: GPL-2.0-or-later
// The software PC's real-mode memory: the first megabyte (interrupt table,
// BIOS data area, text video memory), and far addresses for the program's
// own objects, which live in host memory (see memory.cpp). Writes into
// video memory are counted, so that a host knows when to redraw.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kestrivo::machine {

class Memory {
 public:
  static constexpr uint32_t kSize = 1u << 20;
  // A far access where nothing is: ends the run, does not return.
  using Fault = std::function<void(const std::string &)>;

  explicit Memory(Fault fault);
  Memory(const Memory &) = delete;
  Memory &operator=(const Memory &) = delete;

  uint8_t *data() { return mem_.data(); }
  const uint8_t *data() const { return mem_.data(); }
  // The byte at a linear address of the image (wrapping at 1 MiB); writes
  // through it are not counted as screen changes.
  uint8_t &byte(uint32_t addr) { return mem_[addr & (kSize - 1)]; }
  uint8_t byte(uint32_t addr) const { return mem_[addr & (kSize - 1)]; }
  uint8_t *linear(uint32_t addr) { return &mem_[addr & (kSize - 1)]; }

  uint8_t peek8(uint16_t seg, uint16_t off) const;
  uint16_t peek16(uint16_t seg, uint16_t off) const;
  void poke8(uint16_t seg, uint16_t off, uint8_t value);
  void poke16(uint16_t seg, uint16_t off, uint16_t value);
  // Far addresses of the program's own objects (pc_far_seg/off, pc_near).
  uint16_t far_seg(const void *p);
  uint16_t far_off(const void *p);
  // The host address of seg:off: a program object or the memory image;
  // null when nothing is there.
  void *near_ptr(uint16_t seg, uint16_t off);
  void far_read(uint16_t seg, uint16_t off, void *dst, uint32_t count);
  void far_write(uint16_t seg, uint16_t off, const void *src, uint32_t count);

  // Counts changes of the visible screen (cells, cursor).
  uint64_t generation() const { return generation_; }
  void touch() { ++generation_; }

 private:
  struct Region {
    const uint8_t *base;
    uint16_t seg;
  };
  [[noreturn]] void fail(const std::string &message);

  std::vector<uint8_t> mem_;
  std::vector<Region> regions_;
  uint16_t next_region_seg_ = 0x1000;
  uint64_t generation_ = 0;
  Fault fault_;
};

}  // namespace kestrivo::machine
