// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's BIOS glue: its memory map, the BIOS calls, the screen, the
// host's port and the boot disk as the FAT reader's read-sector hook.
#ifndef KESTRIVO_BOOT_BIOS_H
#define KESTRIVO_BOOT_BIOS_H

#include <stdint.h>

#include "dos/intcall.h"

// The loader's one segment (code, data, stacks), the program's environment
// and its PSP, which the program follows.
enum : uint16_t { LOADER_SEG = 0x0060, ENV_SEG = 0x1080, PSP_SEG = 0x1100 };

// A register image with DS and ES at the loader's segment.
DosRegs bios_regs(uint16_t ax);

void put_char(char c);
void put_text(const char *s);  // '\n' as CR LF

// qemu's debug console or Bochs's port E9h hack: set when port E9h reads
// back E9h. Log lines, the program's standard output and screen dumps go
// there; nothing does without it.
extern bool debug_port;
void debug_put(char c);
void debug_text(const char *s);
void debug_hex(uint8_t b);
__attribute__((format(printf, 1, 2))) void debug_log(const char *fmt, ...);

// The boot disk: the BIOS drive and how it is read.
extern uint8_t boot_drive;
// LBA when the BIOS has the extensions for a hard disk; the geometry and
// the volume's start from the BPB.
void disk_init(uint8_t drive, const uint8_t *bpb);
// The FAT reader's hook: sector `lba` of the volume, four tries.
bool disk_read(void *ctx, uint32_t lba, uint8_t *buf);

#endif
