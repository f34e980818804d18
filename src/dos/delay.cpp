// The busy delay: the BIOS wait (INT 15h 86h, microseconds) where it is
// served, else whole BIOS ticks (about 55 ms each), never shorter than asked.
#include "dos/dosint.h"
#include "pc/pc.h"

void pc_delay_ms(uint16_t ms) {
  if (!ms) return;
  uint32_t us = static_cast<uint32_t>(ms) * 1000;
  DosRegs r = dos_regs(0x8600);
  r.cx = static_cast<uint16_t>(us >> 16);
  r.dx = static_cast<uint16_t>(us);
  dos_int15(&r);
  if (!(r.flags & DOS_FLAG_CARRY)) return;
  // One tick more than the quotient: the first one may be almost over.
  uint32_t ticks = static_cast<uint32_t>(ms) * 91 / 5000 + 2;
  uint32_t start = pc_bios_ticks();
  while (pc_bios_ticks() - start < ticks) {
  }
}
