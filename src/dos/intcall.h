// SPDX-License-Identifier: GPL-2.0-or-later
// The register image of one BIOS or DOS call, shared by the real-mode builds
// (the DOS program and the boot loader), and the routine that makes the
// call: INTCALL in intcall.inc, one instance per interrupt.
#ifndef KESTRIVO_DOS_INTCALL_H
#define KESTRIVO_DOS_INTCALL_H

#include <stdint.h>

// DS and ES are loaded before the call and read back after it, like the
// others; FLAGS comes back only.
struct DosRegs {
  uint16_t ax, bx, cx, dx, si, di, ds, es, flags;
};

enum { DOS_FLAG_CARRY = 0x0001, DOS_FLAG_ZERO = 0x0040 };

// An image of AX, with DS and ES at the caller's data segment.
inline DosRegs intcall_regs(uint16_t ax, uint16_t data_seg) {
  DosRegs r = {};
  r.ax = ax;
  r.ds = data_seg;
  r.es = data_seg;
  return r;
}

// One routine per interrupt: each loads the image, executes the `int`, and
// stores the registers and flags back. Each build's start-up code makes
// those it calls (start.S: 10h 15h 16h 21h 2Fh; the loader's entry.S: 10h
// 12h 13h 16h 1Ah).
extern "C" {
void intcall_10(DosRegs *r);  // video
void intcall_12(DosRegs *r);  // memory size
void intcall_13(DosRegs *r);  // disk
void intcall_15(DosRegs *r);  // system services
void intcall_16(DosRegs *r);  // keyboard
void intcall_1a(DosRegs *r);  // clock
void intcall_21(DosRegs *r);  // DOS
void intcall_2f(DosRegs *r);  // multiplex
}

#endif
