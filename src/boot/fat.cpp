// SPDX-License-Identifier: GPL-2.0-or-later
// The boot disk's FAT12/FAT16 volume, read-only.
#include "boot/fat.h"

#include <string.h>

#include "pc/dos_name.h"
#include "pc/pc.h"

namespace {

// Built byte by byte because BPB words such as those at 0Bh, 11h and 13h lie at odd offsets.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

// With 100 clusters the valid numbers are 2 to 101. Free entries (0) and the end marks from FFF8h
// up fail here too, since fat_mount keeps the count below 65525.
bool cluster_ok(const FatVolume *v, uint16_t c) { return c >= 2 && c < v->clusters + 2; }

// The sector, from the cache or the hook; null on a read error.
const uint8_t *sector(FatVolume *v, uint32_t lba) {
  int victim = 0;
  for (int i = 0; i < FatVolume::CACHED; ++i) {
    if (v->slot[i].valid && v->slot[i].lba == lba) {
      v->slot[i].used = ++v->clock;
      return v->data[i];
    }
    if (!v->slot[i].valid || v->slot[i].used < v->slot[victim].used) victim = i;
  }
  v->slot[victim].valid = false;
  if (!v->read(v->ctx, lba, v->data[victim])) return nullptr;
  v->slot[victim] = {lba, ++v->clock, true};
  return v->data[victim];
}

// Up to `max` bytes of the file at its position, within one sector (a
// pointer into the cache), the position moved past them; *n = 0 at the end.
// Null on a read error.
const uint8_t *span(FatVolume *v, FatFile *f, uint32_t max, uint16_t *n) {
  *n = 0;
  if (f->pos >= f->size || !max) return reinterpret_cast<const uint8_t *>("");
  uint32_t cluster_bytes = v->sectors_per_cluster * 512u;
  uint32_t want = f->pos / cluster_bytes;
  if (want < f->index) {
    f->cluster = f->first;
    f->index = 0;
  }
  while (f->index < want) {
    if (fat_next(v, f->cluster, &f->cluster) != FAT_OK) return nullptr;
    ++f->index;
  }
  if (!cluster_ok(v, f->cluster)) return nullptr;
  uint32_t in_cluster = f->pos % cluster_bytes;
  const uint8_t *s = sector(v, v->data_start + (f->cluster - 2u) * v->sectors_per_cluster + in_cluster / 512);
  if (!s) return nullptr;
  uint32_t len = 512 - f->pos % 512;
  if (len > max) len = max;
  if (len > f->size - f->pos) len = f->size - f->pos;
  s += f->pos % 512;
  f->pos += len;
  *n = static_cast<uint16_t>(len);
  return s;
}

// Where a read lands: near memory, or far memory at seg:off.
struct Destination {
  uint8_t *near;
  uint16_t seg, off;
};

// The one read loop, span by span.
FatResult read_to(FatVolume *v, FatFile *f, Destination to, uint32_t count, uint32_t *got) {
  *got = 0;
  for (uint16_t n;; *got += n) {
    const uint8_t *s = span(v, f, count - *got, &n);
    if (!s) return FAT_READ_ERROR;
    if (!n) return FAT_OK;
    if (to.near) {
      memcpy(to.near + *got, s, n);
      continue;
    }
    // A span never crosses a sector; it may cross the segment's end, where
    // DOS wraps the offset.
    uint16_t at = static_cast<uint16_t>(to.off + *got);
    uint16_t first = static_cast<uint16_t>(0x10000u - at < n ? 0x10000u - at : n);
    pc_far_write(to.seg, at, s, first);
    if (first < n) pc_far_write(to.seg, 0, s + first, static_cast<uint16_t>(n - first));
  }
}

}  // namespace

const char *fat_why(FatResult r) {
  switch (r) {
    case FAT_SECTOR_SIZE: return "sectors are not 512 bytes";
    case FAT_NO_FILE_SYSTEM: return "no FAT12 or FAT16 file system";
    case FAT_FAT32: return "FAT32 is not read";
    default: return nullptr;
  }
}

FatResult fat_mount(FatVolume *v, const uint8_t *bpb, FatReadSector read, void *ctx) {
  memset(v, 0, sizeof *v);
  v->read = read;
  v->ctx = ctx;
  if (le16(bpb + 0x0B) != 512) return FAT_SECTOR_SIZE;
  v->sectors_per_cluster = bpb[0x0D];
  uint16_t reserved = le16(bpb + 0x0E);
  uint8_t fats = bpb[0x10];
  v->root_entries = le16(bpb + 0x11);
  uint32_t total = le16(bpb + 0x13) ? le16(bpb + 0x13) : le32(bpb + 0x20);
  uint16_t fat_size = le16(bpb + 0x16);
  // The boot sector is the first reserved sector: 0 would put the FAT on it.
  if (!reserved || !v->sectors_per_cluster || !fats || !fat_size || !v->root_entries) return FAT_NO_FILE_SYSTEM;
  v->fat_start = reserved;
  v->root_start = v->fat_start + static_cast<uint32_t>(fats) * fat_size;
  v->data_start = v->root_start + (v->root_entries * 32u + 511) / 512;
  if (total <= v->data_start) return FAT_NO_FILE_SYSTEM;
  v->clusters = (total - v->data_start) / v->sectors_per_cluster;
  v->fat16 = v->clusters >= 4085;
  if (v->clusters >= 65525) return FAT_FAT32;
  return FAT_OK;
}

FatResult fat_next(FatVolume *v, uint16_t c, uint16_t *next) {
  ++v->lookups;
  // A FAT12 entry is a byte and a half: its two bytes may lie in two sectors.
  uint32_t off = v->fat16 ? c * 2u : c + c / 2u;
  const uint8_t *s = sector(v, v->fat_start + off / 512);
  if (!s) return FAT_READ_ERROR;
  uint8_t lo = s[off % 512];
  ++off;
  s = sector(v, v->fat_start + off / 512);
  if (!s) return FAT_READ_ERROR;
  uint16_t e = static_cast<uint16_t>(lo | s[off % 512] << 8);
  if (!v->fat16) {
    e = (c & 1) ? static_cast<uint16_t>(e >> 4) : static_cast<uint16_t>(e & 0xFFF);
    if (e >= 0xFF0) e = static_cast<uint16_t>(e | 0xF000);
  }
  *next = e;
  return FAT_OK;
}

FatResult fat_dir_entry(FatVolume *v, uint16_t index, FatDirEntry *e) {
  if (index >= v->root_entries) return FAT_END;
  const uint8_t *s = sector(v, v->root_start + index / 16u);
  if (!s) return FAT_READ_ERROR;
  memcpy(e, s + (index % 16u) * 32u, 32);
  return e->name[0] ? FAT_OK : FAT_END;
}

FatResult fat_find(FatVolume *v, const char pattern[11], uint8_t attrib, uint16_t *next, FatDirEntry *e) {
  for (;;) {
    FatResult rc = fat_dir_entry(v, *next, e);
    if (rc != FAT_OK) return rc;
    ++*next;
    if (static_cast<uint8_t>(e->name[0]) == 0xE5 || e->attrib == FAT_LFN) continue;
    if (e->attrib & FAT_VOLUME) continue;
    if (e->attrib & (FAT_HIDDEN | FAT_SYSTEM | FAT_DIR) & ~attrib) continue;
    if (dos_name_matches(pattern, e->name)) return FAT_OK;
  }
}

FatResult fat_open(FatVolume *v, const char name11[11], FatFile *f) {
  FatDirEntry e;
  for (uint16_t i = 0;; ++i) {
    FatResult rc = fat_dir_entry(v, i, &e);
    if (rc == FAT_READ_ERROR) return rc;
    if (rc == FAT_END) return FAT_NOT_FOUND;
    if (static_cast<uint8_t>(e.name[0]) == 0xE5 || e.attrib == FAT_LFN) continue;
    if (e.attrib & (FAT_VOLUME | FAT_DIR)) continue;
    if (!memcmp(e.name, name11, 11)) break;
  }
  *f = {e.cluster, e.cluster, 0, e.size, 0};
  if (!e.size) return FAT_OK;
  // Walked once here, so that reading never follows a loop: every loop
  // within the file shows as an entry that does not end the chain where the
  // size does.
  uint32_t cluster_bytes = v->sectors_per_cluster * 512u;
  uint32_t count = (e.size - 1) / cluster_bytes + 1;
  if (count > v->clusters) return FAT_DAMAGED;  // and no walk longer than the volume
  uint16_t c = e.cluster;
  for (uint32_t i = 0;; ++i) {
    if (!cluster_ok(v, c)) return FAT_DAMAGED;
    uint16_t n;
    if (fat_next(v, c, &n) != FAT_OK) return FAT_READ_ERROR;
    if (i + 1 == count) return n >= 0xFFF8 ? FAT_OK : FAT_DAMAGED;
    c = n;
  }
}

FatResult fat_seek(FatFile *f, uint32_t pos) {
  f->pos = pos < f->size ? pos : f->size;
  return FAT_OK;
}

FatResult fat_read(FatVolume *v, FatFile *f, void *dst, uint32_t count, uint32_t *got) {
  return read_to(v, f, {static_cast<uint8_t *>(dst), 0, 0}, count, got);
}

FatResult fat_read_far(FatVolume *v, FatFile *f, uint16_t seg, uint16_t off, uint32_t count, uint32_t *got) {
  return read_to(v, f, {nullptr, seg, off}, count, got);
}
