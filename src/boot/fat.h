// The boot disk's file system: a FAT12 or FAT16 volume, read-only, root
// folder only, read through one read-sector hook. It uses nothing of the
// loader's BIOS glue, so the host builds and tests it too.
#ifndef KESTRIVO_BOOT_FAT_H
#define KESTRIVO_BOOT_FAT_H

#include <stdint.h>

struct __attribute__((packed)) FatDirEntry {
  char name[11];
  uint8_t attrib;
  uint8_t reserved[10];
  uint16_t time, date, cluster;
  uint32_t size;
};
static_assert(sizeof(FatDirEntry) == 32, "directory entry");

enum : uint8_t {
  FAT_READONLY = 0x01, FAT_HIDDEN = 0x02, FAT_SYSTEM = 0x04, FAT_VOLUME = 0x08, FAT_DIR = 0x10,
  FAT_LFN = 0x0F
};

// Reads sector `lba` (counted from the volume's boot sector) into buf.
typedef bool (*FatReadSector)(void *ctx, uint32_t lba, uint8_t *buf);

struct FatVolume {
  FatReadSector read;
  void *ctx;
  uint16_t sectors_per_cluster;
  uint32_t fat_start, root_start, data_start;
  uint16_t root_entries;
  uint32_t clusters;  // data clusters, numbered from 2
  bool fat16;
  // A few sectors kept: the FAT's and the root folder's are read again and
  // again, and a BIOS call is slow.
  enum { CACHED = 8 };
  struct Slot {
    uint32_t lba, used;
    bool valid;
  } slot[CACHED];
  uint32_t clock;
  uint8_t data[CACHED][512] __attribute__((aligned(16)));
};

// Mounts the volume whose boot sector begins with `bpb` (its first 64
// bytes); null, or why it cannot be read.
const char *fat_mount(FatVolume *v, const uint8_t *bpb, FatReadSector read, void *ctx);

// The sector, from the cache or the hook; null on a read error.
const uint8_t *fat_sector(FatVolume *v, uint32_t lba);

// The FAT entry of cluster c, FAT12's widened (FF0h and up to FFF0h and
// up: FFF8h and up end a chain); -1 on a read error.
int32_t fat_next(FatVolume *v, uint16_t c);

enum { FAT_FOUND = 1, FAT_END = 0, FAT_READ_ERROR = -1, FAT_DAMAGED = -2, FAT_NOT_FOUND = -3 };

// Entry `index` of the root folder: FAT_FOUND, FAT_END past the last one,
// FAT_READ_ERROR.
int fat_dir_entry(FatVolume *v, uint16_t index, FatDirEntry *e);

// A DOS name ("KESTRIVO.INI", "A:\*.CVT") as the 11 characters of a folder
// entry, '*' spread into '?'. 1, 0 for a bad name, -1 for a path into a
// folder (only the root is read).
int fat_name(const char *text, char out[11]);

// The next entry from *next on that matches the pattern ('?' any
// character) under DOS's rules for `attrib`: hidden, system and folder
// entries only when asked for, the volume label never, deleted entries never.
// *next moves past the entry. FAT_FOUND, FAT_END, FAT_READ_ERROR.
int fat_find(FatVolume *v, const char pattern[11], uint8_t attrib, uint16_t *next, FatDirEntry *e);

struct FatFile {
  uint16_t first, cluster;  // first cluster; the cluster holding `index`
  uint16_t index;           // the number of `cluster` in the chain
  uint32_t size, pos;
};

// Opens the root folder's file (not a folder, not the label) of that exact
// 11-character name. Its cluster chain must hold exactly the clusters its
// size needs, each on the volume, and end there: a chain that loops back or
// runs off the volume is FAT_DAMAGED, not read as data. FAT_FOUND,
// FAT_NOT_FOUND, FAT_READ_ERROR, FAT_DAMAGED.
int fat_open(FatVolume *v, const char name11[11], FatFile *f);

// Up to `max` bytes of the file at its position, within one sector (a
// pointer into the cache), the position moved past them; *n = 0 at the end.
// Null on a read error.
const uint8_t *fat_span(FatVolume *v, FatFile *f, uint32_t max, uint16_t *n);

// Reads up to `count` bytes at the position into near memory, or into far
// memory at seg:off (the offset wraps in its segment, as DOS's buffers do);
// the count read, or -1 on a read error.
int32_t fat_read(FatVolume *v, FatFile *f, void *dst, uint32_t count);
int32_t fat_read_far(FatVolume *v, FatFile *f, uint16_t seg, uint16_t off, uint32_t count);

#endif
