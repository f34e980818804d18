// SPDX-License-Identifier: GPL-2.0-or-later
// The boot disk's file system: a FAT12 or FAT16 volume, read-only, root
// folder only, read through one read-sector hook; every function answers
// with a FatResult. It uses nothing of the loader's BIOS glue, so the host
// builds and tests it too.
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

// Every function of the reader returns one of these.
enum FatResult : uint8_t {
  FAT_OK,             // done; for a search, an entry was found
  FAT_END,            // no further entry in the folder
  FAT_NOT_FOUND,      // no file of that name
  FAT_READ_ERROR,     // a sector could not be read
  FAT_DAMAGED,        // a cluster chain that does not hold the file's size
  FAT_SECTOR_SIZE,    // mount: sectors are not 512 bytes
  FAT_NO_FILE_SYSTEM, // mount: no FAT12 or FAT16 boot sector
  FAT_FAT32,          // mount: too many clusters for FAT16
};

// Why a volume cannot be mounted, in the loader's words; null for the
// results of the other functions.
const char *fat_why(FatResult r);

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
  // FAT entries looked up since the mount: what a walk of a chain costs,
  // which the cache below hides from the disk.
  uint32_t lookups;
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
// bytes): FAT_OK, FAT_SECTOR_SIZE, FAT_NO_FILE_SYSTEM, FAT_FAT32.
FatResult fat_mount(FatVolume *v, const uint8_t *bpb, FatReadSector read, void *ctx);

// The FAT entry of cluster c into *next, FAT12's widened (FF0h and up to
// FFF0h and up: FFF8h and up end a chain). FAT_OK, FAT_READ_ERROR.
FatResult fat_next(FatVolume *v, uint16_t c, uint16_t *next);

// Entry `index` of the root folder: FAT_OK, FAT_END past the last one,
// FAT_READ_ERROR.
FatResult fat_dir_entry(FatVolume *v, uint16_t index, FatDirEntry *e);

// The next entry from *next on whose name matches the pattern (11
// characters, '?' any: dos_name in pc/dos_name.h) under DOS's rules for
// `attrib`: hidden, system and folder entries only when asked for, the
// volume label never, deleted entries never. *next moves past the entry.
// FAT_OK, FAT_END, FAT_READ_ERROR.
FatResult fat_find(FatVolume *v, const char pattern[11], uint8_t attrib, uint16_t *next, FatDirEntry *e);

struct FatFile {
  uint16_t first, cluster;  // first cluster; the cluster holding `index`
  uint16_t index;           // the number of `cluster` in the chain
  uint32_t size, pos;
};

// Opens the root folder's file (not a folder, not the label) of that exact
// 11-character name, at position 0. Its cluster chain must hold exactly the
// clusters its size needs, each on the volume, and end there: a chain that
// loops back or runs off the volume is FAT_DAMAGED, not read as data.
// FAT_OK, FAT_NOT_FOUND, FAT_READ_ERROR, FAT_DAMAGED.
FatResult fat_open(FatVolume *v, const char name11[11], FatFile *f);

// Moves the position to `pos`, or to the end when the file is shorter.
// FAT_OK.
FatResult fat_seek(FatFile *f, uint32_t pos);

// Reads up to `count` bytes at the position into near memory, or into far
// memory at seg:off (the offset wraps in its segment, as DOS's buffers do);
// *got is the count read (fewer only at the end of the file), the position
// moves past them. FAT_OK, FAT_READ_ERROR.
FatResult fat_read(FatVolume *v, FatFile *f, void *dst, uint32_t count, uint32_t *got);
FatResult fat_read_far(FatVolume *v, FatFile *f, uint16_t seg, uint16_t off, uint32_t count, uint32_t *got);

#endif
