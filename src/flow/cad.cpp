// SPDX-License-Identifier: GPL-2.0-or-later
// CAD: the reboot-key lock.
//
// From the device choice to the end of the run a warm reboot could cut a
// firmware transfer or the drive's own programming short, so the press of
// Del while Ctrl and Alt are down is swallowed before the BIOS sees it.
// Every other key goes on to the handler that was there before.
//
// While the lock is in place Ctrl-C and Ctrl-Break are ignored too: DOS would
// otherwise end the program through interrupt 23h and leave the keyboard
// vector pointing into memory that is no longer the program's.
#include "flow/kestrivo.h"

KS_STATE PcVector oldkbisr = 0;
KS_STATE static PcVector oldbreakisr = 0;

enum {
  KBD_DATA = 0x60,
  KBD_CONTROL = 0x61,
  PIC_MASTER_COMMAND = 0x20,
  PIC_EOI = 0x20,
  SCAN_DEL_MAKE = 0x53,
  BIOS_DATA_SEG = 0x0040,
  BIOS_KBD_FLAGS = 0x0017,
  BIOS_KBD_FLAGS3 = 0x0096,
  FLAG3_LAST_E0 = 0x02,
  FLAG_CTRL = 0x04,
  FLAG_ALT = 0x08
};

void newkbisr(void) {
  uint8_t kbin = pc_inb(KBD_DATA);
  uint8_t flags = pc_peekb(BIOS_DATA_SEG, BIOS_KBD_FLAGS);
  if (kbin == SCAN_DEL_MAKE && (flags & (FLAG_CTRL | FLAG_ALT)) == (FLAG_CTRL | FLAG_ALT)) {
    // Acknowledge the byte to the keyboard interface by pulsing bit 7.
    uint8_t control = pc_inb(KBD_CONTROL);
    pc_outb(KBD_CONTROL, uint8_t(control | 0x80));
    pc_outb(KBD_CONTROL, control);
    // The grey Del key sends E0 53h, and the E0 has already gone on to the
    // BIOS, which would take the next byte (the release of Ctrl or Alt) for
    // an extended key and leave Ctrl held down for good. Forget the E0.
    uint8_t flags3 = pc_peekb(BIOS_DATA_SEG, BIOS_KBD_FLAGS3);
    if (flags3 & FLAG3_LAST_E0) pc_pokeb(BIOS_DATA_SEG, BIOS_KBD_FLAGS3, uint8_t(flags3 & ~FLAG3_LAST_E0));
    pc_disable();
    pc_outb(PIC_MASTER_COMMAND, PIC_EOI);
    pc_enable();
    return;
  }
  // The previous handler reads the same byte again and acknowledges it.
  pc_call_vector(oldkbisr);
}

// Interrupt 23h: returning from it tells DOS to carry on with the program.
static void IgnoreBreak(void) {}

void DisableCtrlAltDel(void) {
  oldkbisr = pc_getvect(PC_VECTOR_KEYBOARD);
  pc_setvect(PC_VECTOR_KEYBOARD, pc_handler_vector(newkbisr));
  oldbreakisr = pc_getvect(PC_VECTOR_CTRL_BREAK);
  pc_setvect(PC_VECTOR_CTRL_BREAK, pc_handler_vector(IgnoreBreak));
}

void EnableCtrlAltDel(void) {
  pc_setvect(PC_VECTOR_CTRL_BREAK, oldbreakisr);
  pc_setvect(PC_VECTOR_KEYBOARD, oldkbisr);
}
