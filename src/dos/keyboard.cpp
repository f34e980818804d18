// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard: BIOS INT 16h and the DOS console read. Each read that is
// about to wait gives the screen dumps of the tests their moment.
#include "dos/dosint.h"
#include "pc/pc.h"

namespace {
bool key_waiting(uint16_t *key) {
  DosRegs r = dos_regs(0x0100);
  intcall_16(&r);
  if (r.flags & DOS_FLAG_ZERO) return false;
  if (key) *key = r.ax;
  return true;
}
}  // namespace

int pc_kbd_peek(uint16_t *key) {
  if (key_waiting(key)) return 1;
  dos_dump_if_changed();
  return 0;
}

uint16_t pc_kbd_read(void) {
  if (!key_waiting(nullptr)) dos_dump_if_changed();
  DosRegs r = dos_regs(0x0000);
  intcall_16(&r);
  return r.ax;
}

int pc_getch(void) {
  // A pending scan code of an extended key is in DOS's hands, not the
  // BIOS buffer, and comes back at once.
  if (!key_waiting(nullptr)) dos_dump_if_changed();
  DosRegs r = dos_regs(0x0700);
  intcall_21(&r);
  return r.ax & 0xFF;
}
