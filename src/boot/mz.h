// SPDX-License-Identifier: GPL-2.0-or-later
// The MZ loader: a DOS executable from the boot disk into memory, its
// relocations applied, every part of it checked before it is used, so that
// a damaged file is refused and never runs or writes outside its memory.
#ifndef KESTRIVO_BOOT_MZ_H
#define KESTRIVO_BOOT_MZ_H

#include <stdint.h>

#include "boot/fat.h"

enum MzResult { MZ_OK, MZ_EMPTY, MZ_NOT_EXE, MZ_DAMAGED, MZ_TOO_LARGE, MZ_READ_ERROR };

struct MzProgram {
  uint32_t entry, stack;  // segment:offset, the segment in the high word
};

// Loads the open file f at segment `load` (its PSP's plus 10h), in the
// memory below segment `top`.
MzResult mz_load(FatVolume *v, FatFile *f, uint16_t load, uint16_t top, MzProgram *out);

#endif
