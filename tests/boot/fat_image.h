// SPDX-License-Identifier: GPL-2.0-or-later
// Made-up boot disks for the loader's FAT reader and MZ loader on the host:
// a FAT12 volume in memory, built entry by entry, and the real-mode memory
// the loader writes into, which records every write outside a window.
#ifndef KESTRIVO_TESTS_BOOT_FAT_IMAGE_H
#define KESTRIVO_TESTS_BOOT_FAT_IMAGE_H

#include <stdint.h>

#include <string>
#include <vector>

#include "boot/fat.h"

struct FatImage {
  // A small floppy-like volume: 1 reserved sector, 2 FATs of `fat_sectors`,
  // `root_entries` in the root, one sector a cluster.
  explicit FatImage(uint16_t root_entries = 64, uint16_t fat_sectors = 3, uint16_t total = 720);

  std::vector<uint8_t> bytes;
  uint8_t *bpb() { return bytes.data(); }
  void set16(uint32_t at, uint16_t v);
  void set32(uint32_t at, uint32_t v);

  uint32_t fat_start() const;
  uint32_t root_start() const;
  uint32_t data_start() const;

  // The FAT12 entry of cluster c, in both FATs.
  void set_fat(uint16_t c, uint16_t value);
  // A root entry: name as 11 characters ("KESTRIVOEXE").
  void set_entry(uint16_t index, const char *name11, uint8_t attrib, uint16_t cluster, uint32_t size);
  // A file of `data` over the clusters given, chained in that order.
  void add_file(uint16_t index, const char *name11, const std::vector<uint8_t> &data,
                const std::vector<uint16_t> &clusters, uint8_t attrib = 0);
  // Mounts it; sectors past the image and `bad_sector` fail to read.
  FatResult mount(FatVolume *v);
  int64_t bad_sector = -1;
  int reads = 0;
};

// Real-mode memory, 1 MiB and the wrap above it.
struct FakeMemory {
  static FakeMemory &get();
  std::vector<uint8_t> bytes = std::vector<uint8_t>(0x110000);
  // Writes outside [lo, hi) are counted.
  uint32_t lo = 0, hi = 0x110000;
  int writes_outside = 0, writes = 0;
  uint32_t highest = 0;  // the highest address written
  void reset(uint32_t window_lo, uint32_t window_hi);
  uint16_t word(uint32_t linear) const { return static_cast<uint16_t>(bytes[linear] | bytes[linear + 1] << 8); }
};

#endif
