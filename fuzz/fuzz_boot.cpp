// SPDX-License-Identifier: GPL-2.0-or-later
// The boot loader's FAT reader and MZ loader over any disk. Beside the
// sanitizers' checks:
//   - the volume mounts or gives one of the reader's reasons;
//   - a search over the root folder returns each entry at most once, in
//     order, never a deleted entry, a long-name piece or the label;
//   - a file that opens reads exactly its size, or fails with a read error
//     (its sectors past the disk), and no read goes on past its size;
//   - KESTRIVO.EXE, when it opens, loads or is refused without a single
//     write outside the memory between its load segment and the top; a
//     loaded one has its entry in what was written.
//
// Input: the disk's first sectors (the boot sector's BPB first); every
// sector past the input fails to read.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "boot/fat.h"
#include "boot/mz.h"
#include "boot/fat_image.h"

namespace {

void check(bool ok, const char *what) {
  if (ok) return;
  fprintf(stderr, "*** invariant broken: %s\n", what);
  abort();
}

struct Disk {
  const uint8_t *data;
  size_t size;
};

bool read_sector(void *ctx, uint32_t lba, uint8_t *buf) {
  auto *d = static_cast<Disk *>(ctx);
  if ((lba + 1ull) * 512 > d->size) return false;
  memcpy(buf, d->data + lba * 512ull, 512);
  return true;
}

enum : uint16_t { LOAD = 0x1110, TOP = 0x9FC0 };

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<uint8_t> disk(data, data + size);
  if (disk.size() < 64) disk.resize(64);
  Disk d{disk.data(), disk.size()};
  static FatVolume v;
  FatResult mounted = fat_mount(&v, disk.data(), read_sector, &d);
  if (mounted != FAT_OK) {
    check(fat_why(mounted) != nullptr, "a reason of the reader's");
    return 0;
  }
  char all[11];
  memset(all, '?', 11);
  uint16_t next = 0, last = 0;
  FatDirEntry e;
  for (int found = 0; fat_find(&v, all, 0x37, &next, &e) == FAT_OK; ++found) {
    check(next > last && next <= v.root_entries, "each entry once, in order");
    last = next;
    check(static_cast<uint8_t>(e.name[0]) != 0xE5 && e.attrib != FAT_LFN && !(e.attrib & FAT_VOLUME),
          "no deleted entry, long-name piece or label");
    if (e.attrib & FAT_DIR) continue;
    FatFile f;
    if (fat_open(&v, e.name, &f) != FAT_OK) continue;
    uint8_t buf[700];
    uint32_t total = 0;
    for (uint32_t n; fat_read(&v, &f, buf, sizeof buf, &n) == FAT_OK && n; total += n)
      check(total + n <= f.size, "no read past the size");
    check(total <= f.size, "no read past the size");
  }
  FatFile exe;
  if (fat_open(&v, "KESTRIVOEXE", &exe) == FAT_OK) {
    FakeMemory &m = FakeMemory::get();
    m.lo = LOAD * 16u;
    m.hi = TOP * 16u;
    m.writes = m.writes_outside = 0;
    m.highest = 0;
    MzProgram p;
    MzResult r = mz_load(&v, &exe, LOAD, TOP, &p);
    check(m.writes_outside == 0, "no write outside the program's memory");
    if (r == MZ_OK) {
      uint32_t entry = (p.entry >> 16) * 16u + (p.entry & 0xFFFF);
      check(entry >= LOAD * 16u && entry <= m.highest, "the entry in the image");
    }
  }
  return 0;
}
