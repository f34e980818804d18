// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's BIOS glue.
#include "boot/bios.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "pc/pc.h"

// The data segment of the far-memory layer (src/dos/far.cpp): the loader's.
extern "C" {
uint16_t ks_dgroup = LOADER_SEG;
}

DosRegs bios_regs(uint16_t ax) { return intcall_regs(ax, LOADER_SEG); }

// ------------------------------------------------------------- the screen
void put_char(char c) {
  // Without the inner cast, a signed char of 80h or above would sign-extend and overwrite AH,
  // which must hold 0Eh (teletype output).
  DosRegs r = bios_regs(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
  // BH takes the active page from the BIOS data area at 0040:0062; BL is the colour, used in
  // graphics modes.
  r.bx = static_cast<uint16_t>(pc_peekb(0x40, 0x62) << 8 | 0x07);
  intcall_10(&r);
}

void put_text(const char *s) {
  for (; *s; ++s) {
    if (*s == '\n') put_char('\r');
    put_char(*s);
  }
}

// ------------------------------------------------------- the host's port
enum { DEBUG_PORT = 0xE9 };
bool debug_port;

void debug_put(char c) {
  if (debug_port) pc_outb(DEBUG_PORT, static_cast<uint8_t>(c));
}

void debug_text(const char *s) {
  while (*s) debug_put(*s++);
}

void debug_hex(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  debug_put(digits[b >> 4]);
  debug_put(digits[b & 15]);
}

void debug_log(const char *fmt, ...) {
  if (!debug_port) return;
  // The prefix and the message each go through this buffer in turn, so each is cut at 119
  // characters; the newline is sent separately and survives a cut.
  char line[120];
  snprintf(line, sizeof line, "kestrivo-boot: t=%lu ", static_cast<unsigned long>(pc_bios_ticks()));
  debug_text(line);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  debug_text(line);
  debug_put('\n');
}

// ---------------------------------------------------------------- the disk
uint8_t boot_drive;

namespace {

bool use_lba;
uint16_t sectors_per_track, heads;
uint32_t hidden_sectors;

struct __attribute__((packed)) AddressPacket {
  uint8_t size, zero;
  uint16_t count, off, seg;
  uint32_t lba_low, lba_high;
};

uint16_t near_off(const void *p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

void disk_init(uint8_t drive, const uint8_t *bpb) {
  boot_drive = drive;
  if (drive & 0x80) {
    DosRegs r = bios_regs(0x4100);
    r.bx = 0x55AA;
    r.dx = drive;
    intcall_13(&r);
    // The extensions count as present only if carry is clear, BX came back swapped and CX bit 0
    // reports packet access.
    use_lba = !(r.flags & DOS_FLAG_CARRY) && r.bx == 0xAA55 && (r.cx & 1);
  }
  sectors_per_track = static_cast<uint16_t>(bpb[0x18] | bpb[0x19] << 8);
  heads = static_cast<uint16_t>(bpb[0x1A] | bpb[0x1B] << 8);
  // As the boot sector reads it: 0 on a floppy.
  hidden_sectors = bpb[0x1C] | bpb[0x1D] << 8 | static_cast<uint32_t>(bpb[0x1E] | bpb[0x1F] << 8) << 16;
}

bool disk_read(void *, uint32_t lba, uint8_t *buf) {
  uint32_t abs = lba + hidden_sectors;
  for (int attempt = 0; attempt < 4; ++attempt) {
    DosRegs r = bios_regs(0);
    if (use_lba) {
      static AddressPacket dap;
      // Packet of 16 bytes, one sector, buffer as offset then segment; buf must therefore lie in
      // the loader's segment.
      dap = {16, 0, 1, near_off(buf), LOADER_SEG, abs, 0};
      r.ax = 0x4200;
      r.si = near_off(&dap);
    } else {
      // The boot sector refuses a zero geometry before the loader runs.
      if (!sectors_per_track || !heads) return false;
      // With 18 sectors and 2 heads, sector 2879 gives track 159, sector 18, head 1, cylinder 79,
      // so CX is 4F12h and DH is 1.
      uint32_t track = abs / sectors_per_track;
      uint16_t sector = static_cast<uint16_t>(abs % sectors_per_track + 1);
      uint16_t head = static_cast<uint16_t>(track % heads);
      uint16_t cylinder = static_cast<uint16_t>(track / heads);
      // INT 13h has ten bits for the cylinder: the low eight go in CH, the top two in bits 6 and 7
      // of CL.
      if (cylinder > 1023) return false;
      r.ax = 0x0201;
      r.cx = static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 8) << 6 | sector);
      r.dx = static_cast<uint16_t>(head << 8);
      r.bx = near_off(buf);
    }
    // Only DL is replaced, as DH already holds the head for a geometry read.
    r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | boot_drive);
    intcall_13(&r);
    if (!(r.flags & DOS_FLAG_CARRY)) return true;
    // AH 0 resets the drive before the next try; the request registers are rebuilt each time
    // round.
    DosRegs reset = bios_regs(0);
    reset.dx = boot_drive;
    intcall_13(&reset);
  }
  return false;
}
