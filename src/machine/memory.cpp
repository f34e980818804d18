// SPDX-License-Identifier: GPL-2.0-or-later
// Real-mode memory and far addresses of the program's objects.
//
// The memory image is the first megabyte of a PC: the interrupt table at 0,
// the BIOS data area at 0040h, text video memory at B000h (monochrome) and
// B800h (colour). The program's own objects live in host memory; a far
// address for one of them uses a synthetic segment from 1000h up, one per
// 32 KiB window of host memory, so that it never names video memory or the
// BIOS data area.
#include "machine/memory.h"

#include <cstdlib>
#include <cstring>

namespace kestrivo::machine {
namespace {

constexpr uint16_t kFirstRegionSeg = 0x1000, kLastRegionSeg = 0x9FFF;
constexpr uint32_t kRegionWindow = 0x8000;

bool in_video(uint32_t linear) { return linear >= 0xA0000 && linear < 0xC0000; }

}  // namespace

Memory::Memory(Fault fault) : mem_(kSize, 0), fault_(std::move(fault)) {}

void Memory::fail(const std::string &message) {
  fault_(message);
  std::abort();  // a fault ends the run; it does not come back
}

uint8_t Memory::peek8(uint16_t seg, uint16_t off) const {
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    if (seg >= next_region_seg_) return 0xFF;
    return regions_[seg - kFirstRegionSeg].base[off];
  }
  return mem_[((uint32_t(seg) << 4) + off) & (kSize - 1)];
}

uint16_t Memory::peek16(uint16_t seg, uint16_t off) const {
  return uint16_t(peek8(seg, off) | (peek8(seg, uint16_t(off + 1)) << 8));
}

void Memory::poke8(uint16_t seg, uint16_t off, uint8_t value) {
  uint8_t *p = static_cast<uint8_t *>(near_ptr(seg, off));
  if (!p) return;
  *p = value;
  if (seg < kFirstRegionSeg || seg > kLastRegionSeg)
    if (in_video((uint32_t(seg) << 4) + off)) touch();
}

void Memory::poke16(uint16_t seg, uint16_t off, uint16_t value) {
  poke8(seg, off, uint8_t(value));
  poke8(seg, uint16_t(off + 1), uint8_t(value >> 8));
}

uint16_t Memory::far_seg(const void *p) {
  auto q = static_cast<const uint8_t *>(p);
  if (q >= mem_.data() && q < mem_.data() + mem_.size()) return uint16_t((q - mem_.data()) >> 4);
  for (const Region &r : regions_)
    if (q >= r.base && q < r.base + kRegionWindow) return r.seg;
  if (next_region_seg_ > kLastRegionSeg) fail("the program made more far pointers than segments exist");
  regions_.push_back(Region{q, next_region_seg_});
  return next_region_seg_++;
}

uint16_t Memory::far_off(const void *p) {
  auto q = static_cast<const uint8_t *>(p);
  if (q >= mem_.data() && q < mem_.data() + mem_.size()) return uint16_t((q - mem_.data()) & 0xF);
  uint16_t seg = far_seg(p);
  return uint16_t(q - regions_[seg - kFirstRegionSeg].base);
}

void *Memory::near_ptr(uint16_t seg, uint16_t off) {
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    if (seg >= next_region_seg_) return nullptr;
    return const_cast<uint8_t *>(regions_[seg - kFirstRegionSeg].base) + off;
  }
  return linear((uint32_t(seg) << 4) + off);
}

void Memory::far_read(uint16_t seg, uint16_t off, void *dst, uint32_t count) {
  auto d = static_cast<uint8_t *>(dst);
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    auto s = static_cast<uint8_t *>(near_ptr(seg, off));
    if (!s) fail("far read from a segment that holds nothing");
    std::memmove(d, s, count);
    return;
  }
  uint32_t a = (uint32_t(seg) << 4) + off;
  for (uint32_t i = 0; i < count; ++i) d[i] = *linear(a + i);
}

void Memory::far_write(uint16_t seg, uint16_t off, const void *src, uint32_t count) {
  auto s = static_cast<const uint8_t *>(src);
  if (seg >= kFirstRegionSeg && seg <= kLastRegionSeg) {
    auto d = static_cast<uint8_t *>(near_ptr(seg, off));
    if (!d) fail("far write to a segment that holds nothing");
    std::memmove(d, s, count);
    return;
  }
  uint32_t a = (uint32_t(seg) << 4) + off;
  bool video = false;
  for (uint32_t i = 0; i < count; ++i) {
    *linear(a + i) = s[i];
    video = video || in_video((a + i) & (kSize - 1));
  }
  if (video) touch();
}

}  // namespace kestrivo::machine
