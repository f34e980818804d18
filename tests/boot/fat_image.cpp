// SPDX-License-Identifier: GPL-2.0-or-later
#include "fat_image.h"

#include <string.h>

#include "pc/pc.h"

FatImage::FatImage(uint16_t root_entries, uint16_t fat_sectors, uint16_t total) : bytes(total * 512u) {
  bytes[0] = 0xEB;
  set16(0x0B, 512);
  bytes[0x0D] = 1;     // sectors per cluster
  set16(0x0E, 1);      // reserved
  bytes[0x10] = 2;     // FATs
  set16(0x11, root_entries);
  set16(0x13, total);
  bytes[0x15] = 0xF9;
  set16(0x16, fat_sectors);
  set16(0x18, 9);
  set16(0x1A, 2);
  // Entries 0 and 1 belong to no cluster. They are written last because set_fat() finds the FATs
  // through the fields set above.
  set_fat(0, 0xFF9);
  set_fat(1, 0xFFF);
}

void FatImage::set16(uint32_t at, uint16_t v) {
  bytes[at] = static_cast<uint8_t>(v);
  bytes[at + 1] = static_cast<uint8_t>(v >> 8);
}
void FatImage::set32(uint32_t at, uint32_t v) {
  set16(at, static_cast<uint16_t>(v));
  set16(at + 2, static_cast<uint16_t>(v >> 16));
}

static uint16_t get16(const std::vector<uint8_t> &b, uint32_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}
uint32_t FatImage::fat_start() const { return get16(bytes, 0x0E); }
uint32_t FatImage::root_start() const { return fat_start() + bytes[0x10] * get16(bytes, 0x16); }
// The root is rounded up to whole sectors: 64 entries of 32 bytes are 2048 bytes, so 4 sectors,
// and the data starts at 1 + 2 * 3 + 4 = 11.
uint32_t FatImage::data_start() const { return root_start() + (get16(bytes, 0x11) * 32u + 511) / 512; }

void FatImage::set_fat(uint16_t c, uint16_t value) {
  for (int copy = 0; copy < bytes[0x10]; ++copy) {
    uint8_t *fat = bytes.data() + (fat_start() + copy * get16(bytes, 0x16)) * 512;
    // Two entries share three bytes. Cluster 3 starts at byte 4: for 0x123 the 3 goes into the
    // high nibble there and 0x12 into byte 5, while cluster 2 keeps its low nibble of byte 4.
    uint8_t *p = fat + c * 3 / 2;
    if (c % 2 == 0) {  // the low byte, and the low nibble of the next
      p[0] = static_cast<uint8_t>(value);
      p[1] = static_cast<uint8_t>((p[1] & 0xF0) | (value >> 8 & 0x0F));
    } else {  // the high nibble of the first byte, and the next byte
      p[0] = static_cast<uint8_t>((p[0] & 0x0F) | (value & 0x0F) << 4);
      p[1] = static_cast<uint8_t>(value >> 4);
    }
  }
}

void FatImage::set_entry(uint16_t index, const char *name11, uint8_t attrib, uint16_t cluster, uint32_t size) {
  uint8_t *e = bytes.data() + root_start() * 512 + index * 32u;
  memcpy(e, name11, 11);
  e[11] = attrib;
  set16(static_cast<uint32_t>(e - bytes.data()) + 26, cluster);
  set32(static_cast<uint32_t>(e - bytes.data()) + 28, size);
}

void FatImage::add_file(uint16_t index, const char *name11, const std::vector<uint8_t> &data,
                        const std::vector<uint16_t> &clusters, uint8_t attrib) {
  // Neither the size nor the number of clusters is checked against the other. Clusters beyond the
  // data are chained but get no bytes, and a file without clusters starts at 0.
  set_entry(index, name11, attrib, clusters.empty() ? 0 : clusters[0], static_cast<uint32_t>(data.size()));
  for (size_t i = 0; i < clusters.size(); ++i) {
    set_fat(clusters[i], i + 1 < clusters.size() ? clusters[i + 1] : 0xFFF);
    size_t from = i * 512, n = data.size() - from < 512 ? data.size() - from : 512;
    if (from < data.size()) memcpy(bytes.data() + (data_start() + clusters[i] - 2) * 512, data.data() + from, n);
  }
}

FatResult FatImage::mount(FatVolume *v) {
  auto read = [](void *ctx, uint32_t lba, uint8_t *buf) {
    auto *img = static_cast<FatImage *>(ctx);
    ++img->reads;
    if (lba == img->bad_sector || (lba + 1) * 512ull > img->bytes.size()) return false;
    memcpy(buf, img->bytes.data() + lba * 512, 512);
    return true;
  };
  return fat_mount(v, bytes.data(), read, this);
}

FakeMemory &FakeMemory::get() {
  static FakeMemory m;
  return m;
}

void FakeMemory::reset(uint32_t window_lo, uint32_t window_hi) {
  // A byte that was not written since the reset reads as 0xCC, so it is not mistaken for a written
  // zero.
  std::fill(bytes.begin(), bytes.end(), 0xCC);
  lo = window_lo;
  hi = window_hi;
  writes_outside = writes = 0;
  highest = 0;
}

// The far memory the FAT reader and the MZ loader use (pc.h).
uint16_t pc_peekw(uint16_t seg, uint16_t off) { return FakeMemory::get().word(seg * 16u + off); }

void pc_far_write(uint16_t seg, uint16_t off, const void *src, uint16_t count) {
  FakeMemory &m = FakeMemory::get();
  for (uint16_t i = 0; i < count; ++i) {
    // The offset wraps at 16 bits as on the real machine: 2000h:FF00h plus 100h is linear 20000h,
    // not 30000h. A write outside the window is counted and still stored.
    uint32_t at = seg * 16u + static_cast<uint16_t>(off + i);
    ++m.writes;
    if (at < m.lo || at >= m.hi) ++m.writes_outside;
    if (at > m.highest) m.highest = at;
    m.bytes[at] = static_cast<const uint8_t *>(src)[i];
  }
}
