// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS PC's own plumbing: software-interrupt calls, the program's data
// segment, and the hooks the services share. Not part of pc.h.
#ifndef KESTRIVO_DOS_DOSINT_H
#define KESTRIVO_DOS_DOSINT_H

#include <stdint.h>

#include "dos/intcall.h"

extern "C" {
// Set by the start-up code.
extern uint16_t ks_psp;     // the program segment prefix
extern uint16_t ks_dgroup;  // data segment = stack segment
}

// A register image with DS and ES at the program's data segment.
DosRegs dos_regs(uint16_t ax);

// Screen dumps for the DOSBox tests (dump.cpp): enabled by the environment.
void dos_dump_init(void);
void dos_dump_if_changed(void);  // before the program waits for a key
void dos_dump_final(void);       // once, at the end

// Files by handle for the DOS layer itself (dump files).
int dos_create(const char *name);
int dos_write(int handle, const void *buf, uint16_t count);

// The value of a DOS environment variable, copied into buf; 0 if absent.
int dos_getenv(const char *name, char *buf, uint16_t size);

// The code segment (CS).
uint16_t dos_code_seg(void);

// Set up once at start, before main.
void dos_heap_init(void);
void dos_vectors_init(void);
// At exit: vectors the program changed and still points at its own
// handlers go back to what they held, so no interrupt runs in freed memory.
void dos_vectors_restore(void);

#endif
