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

#endif
