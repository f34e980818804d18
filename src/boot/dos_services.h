// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS services the loader gives KESTRIVO.EXE, and no others: INT 21h
// through dos_int21_entry (entry.S) into dos_dispatch. The files are those
// of the boot disk's root folder, read-only (files.h).
#ifndef KESTRIVO_BOOT_DOS_SERVICES_H
#define KESTRIVO_BOOT_DOS_SERVICES_H

#include "boot/fat.h"

// The boot disk, mounted by loader_main before the program runs.
extern FatVolume boot_volume;

// Where the program's screen dumps go when the host listens on the port: the
// files it creates in this folder (the environment names it).
extern const char DOS_DUMP_DIR[];

#endif
