// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's DOS files: handles over the boot volume and the directory
// search, apart from INT 21h's registers (dos_services.cpp), so that the
// host builds and tests them too. Names follow DOS's rule (pc/dos_name.h).
#ifndef KESTRIVO_BOOT_FILES_H
#define KESTRIVO_BOOT_FILES_H

#include <stdint.h>

#include "boot/fat.h"

// The DOS error codes these services answer with.
enum DosError : uint16_t {
  DOS_OK = 0, DOS_E_FUNCTION = 1, DOS_E_NOT_FOUND = 2, DOS_E_PATH = 3, DOS_E_TOO_MANY = 4,
  DOS_E_DENIED = 5, DOS_E_HANDLE = 6, DOS_E_NO_MORE = 18, DOS_E_READ_FAULT = 30
};

// Handles 0-4 are DOS's standard devices; the files take the next ones.
enum : uint16_t { BOOT_FIRST_HANDLE = 5, BOOT_FILES = 8 };

// 3Dh: opens the file `text` names for reading (`mode` 0: nothing is ever
// written) into *handle. name11 gets the name as looked up, for the log.
DosError boot_open(FatVolume *v, const char *text, uint8_t mode, uint16_t *handle, char name11[11]);
// 3Eh: closes a file's handle, which the next open may take again.
DosError boot_close(uint16_t handle);
// Whether the handle is an open file's.
bool boot_is_open(uint16_t handle);
// 3Fh: up to `count` bytes into far memory at seg:off; *got the count read.
DosError boot_read(FatVolume *v, uint16_t handle, uint16_t seg, uint16_t off, uint16_t count, uint16_t *got);

// The search state, kept in the first bytes of the caller's find record as
// DOS keeps its own there.
struct __attribute__((packed)) BootFindState {
  uint8_t attrib;
  char pattern[11];
  uint16_t next;
  uint8_t magic;
};
// What a search found, for the rest of the find record.
struct BootFound {
  char name[13];  // as DOS shows it: "FW110.CVT"
  uint8_t attrib;
  uint16_t time, date;
  uint32_t size;
};
// 4Eh: the first entry matching `text` under DOS's rules for `attrib`.
DosError boot_find_first(FatVolume *v, const char *text, uint8_t attrib, BootFindState *st, BootFound *out);
// 4Fh: the next one, from the state a search left in the record (a record
// no search made ends with DOS_E_NO_MORE).
DosError boot_find_next(FatVolume *v, BootFindState *st, BootFound *out);

#endif
