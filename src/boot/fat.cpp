// The boot disk's FAT12/FAT16 volume, read-only.
#include "boot/fat.h"

#include <string.h>

#include "pc/pc.h"

namespace {

// Built byte by byte because BPB words such as those at 0Bh, 11h and 13h lie at odd offsets.
uint16_t le16(const uint8_t *p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t *p) { return le16(p) | static_cast<uint32_t>(le16(p + 2)) << 16; }

// With 100 clusters the valid numbers are 2 to 101. Free entries (0) and the end marks from FFF8h
// up fail here too, since fat_mount keeps the count below 65525.
bool cluster_ok(const FatVolume *v, uint16_t c) { return c >= 2 && c < v->clusters + 2; }

}  // namespace

const char *fat_mount(FatVolume *v, const uint8_t *bpb, FatReadSector read, void *ctx) {
  // Also empties the sector cache, so a new mount never answers from the old volume's sectors.
  memset(v, 0, sizeof *v);
  v->read = read;
  v->ctx = ctx;
  if (le16(bpb + 0x0B) != 512) return "sectors are not 512 bytes";
  v->sectors_per_cluster = bpb[0x0D];
  uint16_t reserved = le16(bpb + 0x0E);
  uint8_t fats = bpb[0x10];
  v->root_entries = le16(bpb + 0x11);
  uint32_t total = le16(bpb + 0x13) ? le16(bpb + 0x13) : le32(bpb + 0x20);
  uint16_t fat_size = le16(bpb + 0x16);
  // The boot sector is the first reserved sector: 0 would put the FAT on it.
  if (!reserved || !v->sectors_per_cluster || !fats || !fat_size || !v->root_entries)
    return "no FAT12 or FAT16 file system";
  v->fat_start = reserved;
  v->root_start = v->fat_start + static_cast<uint32_t>(fats) * fat_size;
  // The root folder takes whole sectors, rounded up. With 1 reserved sector, 2 FATs of 9 and 224
  // entries, the root starts at 19 and the data at 19 + 14 = 33.
  v->data_start = v->root_start + (v->root_entries * 32u + 511) / 512;
  // Must come before the subtraction below, which is unsigned and would wrap.
  if (total <= v->data_start) return "no FAT12 or FAT16 file system";
  v->clusters = (total - v->data_start) / v->sectors_per_cluster;
  // The cluster count alone decides the entry size: 4084 clusters are FAT12, 4085 are FAT16.
  v->fat16 = v->clusters >= 4085;
  if (v->clusters >= 65525) return "FAT32 is not read";
  return nullptr;
}

// Keeps the least recently used order by a counter stamped on each use. The pointer lasts only
// until its slot is refilled, so callers use the bytes before they read on.
const uint8_t *fat_sector(FatVolume *v, uint32_t lba) {
  int victim = 0;
  for (int i = 0; i < FatVolume::CACHED; ++i) {
    if (v->slot[i].valid && v->slot[i].lba == lba) {
      v->slot[i].used = ++v->clock;
      return v->data[i];
    }
    if (!v->slot[i].valid || v->slot[i].used < v->slot[victim].used) victim = i;
  }
  // Marked invalid before the read: a failed one may leave the buffer half overwritten, and it
  // must not pass for the old sector.
  v->slot[victim].valid = false;
  if (!v->read(v->ctx, lba, v->data[victim])) return nullptr;
  v->slot[victim] = {lba, ++v->clock, true};
  return v->data[victim];
}

int32_t fat_next(FatVolume *v, uint16_t c) {
  // A FAT12 entry is a byte and a half: its two bytes may lie in two sectors.
  uint32_t off = v->fat16 ? c * 2u : c + c / 2u;
  // FAT12 cluster 341 starts at byte 341 + 170 = 511, so its second byte is byte 0 of the next
  // sector.
  const uint8_t *s = fat_sector(v, v->fat_start + off / 512);
  if (!s) return -1;
  uint8_t lo = s[off % 512];
  ++off;
  s = fat_sector(v, v->fat_start + off / 512);
  if (!s) return -1;
  uint16_t e = static_cast<uint16_t>(lo | s[off % 512] << 8);
  if (v->fat16) return e;
  e = (c & 1) ? static_cast<uint16_t>(e >> 4) : static_cast<uint16_t>(e & 0xFFF);
  // FFFh becomes FFFFh, so callers test for the chain's end alike on both types.
  return e >= 0xFF0 ? static_cast<uint16_t>(e | 0xF000) : e;
}

int fat_dir_entry(FatVolume *v, uint16_t index, FatDirEntry *e) {
  if (index >= v->root_entries) return FAT_END;
  const uint8_t *s = fat_sector(v, v->root_start + index / 16u);
  if (!s) return FAT_READ_ERROR;
  memcpy(e, s + (index % 16u) * 32u, 32);
  // A zero first byte ends the folder early, whatever the entries after it hold.
  return e->name[0] ? FAT_FOUND : FAT_END;
}

int fat_name(const char *p, char out[11]) {
  if (p[0] && p[1] == ':') p += 2;
  if (*p == '\\' || *p == '/') ++p;
  if (strchr(p, '\\') || strchr(p, '/')) return -1;
  memset(out, ' ', 11);
  int i = 0, limit = 8;
  for (; *p; ++p) {
    char c = *p;
    if (c == '.') {
      if (limit == 11) return 0;
      // "A.TXT" jumps from 1 to 8, and the spaces set above pad the gap. A second dot finds the
      // limit already 11 and is refused.
      i = 8;
      limit = 11;
      continue;
    }
    if (c == '*') {
      while (i < limit) out[i++] = '?';
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (static_cast<uint8_t>(c) <= ' ' || strchr("\"+,;=[]|<>", c)) return 0;
    if (i >= limit) continue;  // DOS cuts a long name to 8.3
    out[i++] = c;
  }
  return out[0] != ' ' ? 1 : 0;
}

int fat_find(FatVolume *v, const char pattern[11], uint8_t attrib, uint16_t *next, FatDirEntry *e) {
  for (;;) {
    int rc = fat_dir_entry(v, *next, e);
    if (rc != FAT_FOUND) return rc;
    // Moved on before the tests, so that a search resumed from *next starts after the match.
    ++*next;
    if (static_cast<uint8_t>(e->name[0]) == 0xE5 || e->attrib == FAT_LFN) continue;
    if (e->attrib & FAT_VOLUME) continue;
    // Keeps the bits the entry has but the caller did not ask for: a hidden folder (12h) searched
    // with 10h leaves 02h and is skipped.
    if (e->attrib & (FAT_HIDDEN | FAT_SYSTEM | FAT_DIR) & ~attrib) continue;
    bool match = true;
    for (int i = 0; i < 11; ++i)
      if (pattern[i] != '?' && pattern[i] != e->name[i]) match = false;
    if (match) return FAT_FOUND;
  }
}

int fat_open(FatVolume *v, const char name11[11], FatFile *f) {
  FatDirEntry e;
  for (uint16_t i = 0;; ++i) {
    int rc = fat_dir_entry(v, i, &e);
    if (rc == FAT_READ_ERROR) return rc;
    if (rc == FAT_END) return FAT_NOT_FOUND;
    if (static_cast<uint8_t>(e.name[0]) == 0xE5 || e.attrib == FAT_LFN) continue;
    if (e.attrib & (FAT_VOLUME | FAT_DIR)) continue;
    if (!memcmp(e.name, name11, 11)) break;
  }
  *f = {e.cluster, e.cluster, 0, e.size, 0};
  // An empty file has no chain to check, and fat_span never follows its cluster number.
  if (!e.size) return FAT_FOUND;
  // Walked once here, so that reading never follows a loop: every loop
  // within the file shows as an entry that does not end the chain where the
  // size does.
  uint32_t cluster_bytes = v->sectors_per_cluster * 512u;
  // Rounds up without overflow: with 1024-byte clusters, 1024 bytes need 1 and 1025 need 2.
  uint32_t count = (e.size - 1) / cluster_bytes + 1;
  if (count > v->clusters) return FAT_DAMAGED;  // and no walk longer than the volume
  uint16_t c = e.cluster;
  for (uint32_t i = 0;; ++i) {
    // Also catches a chain that ends too early: its end mark becomes c and is no valid cluster.
    if (!cluster_ok(v, c)) return FAT_DAMAGED;
    int32_t n = fat_next(v, c);
    if (n < 0) return FAT_READ_ERROR;
    if (i + 1 == count) return n >= 0xFFF8 ? FAT_FOUND : FAT_DAMAGED;
    c = static_cast<uint16_t>(n);
  }
}

const uint8_t *fat_span(FatVolume *v, FatFile *f, uint32_t max, uint16_t *n) {
  *n = 0;
  // Not null, as null means failure; *n = 0 tells the end.
  if (f->pos >= f->size || !max) return reinterpret_cast<const uint8_t *>("");
  uint32_t cluster_bytes = v->sectors_per_cluster * 512u;
  uint32_t want = f->pos / cluster_bytes;
  // The chain links only forward, so a position set back, as mz_load does for the relocation
  // table, restarts from the first cluster.
  if (want < f->index) {
    f->cluster = f->first;
    f->index = 0;
  }
  while (f->index < want) {
    int32_t n = fat_next(v, f->cluster);
    if (n < 0) return nullptr;
    f->cluster = static_cast<uint16_t>(n);
    ++f->index;
  }
  if (!cluster_ok(v, f->cluster)) return nullptr;
  uint32_t in_cluster = f->pos % cluster_bytes;
  const uint8_t *s = fat_sector(v, v->data_start + (f->cluster - 2u) * v->sectors_per_cluster + in_cluster / 512);
  if (!s) return nullptr;
  // The shortest of three limits: at position 700 of 1000 the sector has 324 bytes left but the
  // file 300, so a large `max` gets 300.
  uint32_t len = 512 - f->pos % 512;
  if (len > max) len = max;
  if (len > f->size - f->pos) len = f->size - f->pos;
  s += f->pos % 512;
  f->pos += len;
  *n = static_cast<uint16_t>(len);
  return s;
}

int32_t fat_read(FatVolume *v, FatFile *f, void *dst, uint32_t count) {
  uint32_t done = 0;
  for (uint16_t n;; done += n) {
    const uint8_t *s = fat_span(v, f, count - done, &n);
    if (!s) return -1;
    // Zero comes both when `count` is reached and at the file's end, so a short count is no error.
    // After a failure, the bytes already copied stay and the position has moved.
    if (!n) return static_cast<int32_t>(done);
    memcpy(static_cast<uint8_t *>(dst) + done, s, n);
  }
}

int32_t fat_read_far(FatVolume *v, FatFile *f, uint16_t seg, uint16_t off, uint32_t count) {
  uint32_t done = 0;
  for (uint16_t n;; done += n) {
    const uint8_t *s = fat_span(v, f, count - done, &n);
    if (!s) return -1;
    if (!n) return static_cast<int32_t>(done);
    // A span never crosses a sector; it may cross the segment's end, where
    // DOS wraps the offset.
    uint16_t at = static_cast<uint16_t>(off + done);
    // At offset FFF0h a span of 512 bytes puts 16 there and the other 496 at offset 0.
    uint16_t first = static_cast<uint16_t>(0x10000u - at < n ? 0x10000u - at : n);
    pc_far_write(seg, at, s, first);
    if (first < n) pc_far_write(seg, 0, s + first, static_cast<uint16_t>(n - first));
  }
}
