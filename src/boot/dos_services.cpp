// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's DOS services: one handler a function, found in `services`.
// A new service is a handler and a line of the table.
#include "boot/dos_services.h"

#include <stdio.h>
#include <string.h>

#include "boot/bios.h"
#include "boot/files.h"
#include "pc/pc.h"

extern "C" {
[[noreturn]] void leave_program(uint32_t status);
extern uint32_t caller_esp;
extern uint16_t caller_ss;
}

FatVolume boot_volume;
const char DOS_DUMP_DIR[] = "E9:";

namespace {

// The caller's registers as the entry stub saved them (pushal, then the
// segment registers).
union Reg {
  uint32_t e;
  uint16_t x;
  struct {
    uint8_t l, h;
  } b;
};
struct Frame {
  Reg di, si, bp, sp, bx, dx, cx, ax;
  uint16_t gs, fs, es, ds;
};
#define AX(f) ((f)->ax.x)
#define BX(f) ((f)->bx.x)
#define CX(f) ((f)->cx.x)
#define DX(f) ((f)->dx.x)
#define AL(f) ((f)->ax.b.l)
#define AH(f) ((f)->ax.b.h)

// The caller's FLAGS stay on its stack, above its CS:IP.
void set_carry(bool carry) {
  uint16_t at = static_cast<uint16_t>(caller_esp + 4);
  uint16_t flags = pc_peekw(caller_ss, at);
  flags = static_cast<uint16_t>(carry ? flags | DOS_FLAG_CARRY : flags & ~DOS_FLAG_CARRY);
  pc_far_write(caller_ss, at, &flags, 2);
}
void ok() { set_carry(false); }
void fail(Frame *f, uint16_t error) {
  AX(f) = error;
  set_carry(true);
}

void poke_word(uint16_t seg, uint16_t off, uint16_t v) { pc_far_write(seg, off, &v, 2); }

// The caller's string at seg:off, cut to the buffer.
void far_string(uint16_t seg, uint16_t off, char *text, uint16_t size) {
  uint16_t n = 0;
  for (uint8_t c; n + 1u < size && (c = pc_peekb(seg, static_cast<uint16_t>(off + n))) != 0; ++n)
    text[n] = static_cast<char>(c);
  text[n] = 0;
}

// ------------------------------------------------------------------ files
// Screen dumps of the program, when the host listens on the port: a file it
// creates in DOS_DUMP_DIR goes there, as one line of hexadecimal.
enum { DUMP_HANDLE = BOOT_FIRST_HANDLE + BOOT_FILES };
bool dump_open;

uint16_t dta_seg = PSP_SEG, dta_off = 0x80;
int pending_scan = -1;  // the scan code of an extended key, for the next 07h

// The find record as DOS fills it: the search state first, then what was
// found.
void find_answer(Frame *f, DosError err, const BootFindState &st, const BootFound &found) {
  if (err) return fail(f, err);
  pc_far_write(dta_seg, dta_off, &st, sizeof st);
  pc_pokeb(dta_seg, static_cast<uint16_t>(dta_off + 21), found.attrib);
  poke_word(dta_seg, static_cast<uint16_t>(dta_off + 22), found.time);
  poke_word(dta_seg, static_cast<uint16_t>(dta_off + 24), found.date);
  pc_far_write(dta_seg, static_cast<uint16_t>(dta_off + 26), &found.size, 4);
  pc_far_write(dta_seg, static_cast<uint16_t>(dta_off + 30), found.name,
               static_cast<uint16_t>(strlen(found.name) + 1));
  AX(f) = 0;
  ok();
}

uint8_t from_bcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 15)); }

bool leap(uint16_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// ------------------------------------------------------------- the services
// 07h: console input without echo; an extended key as 0, then its scan code.
void console_input(Frame *f) {
  if (pending_scan >= 0) {
    AL(f) = static_cast<uint8_t>(pending_scan);
    pending_scan = -1;
    return;
  }
  DosRegs r = bios_regs(0x0000);
  intcall_16(&r);
  uint8_t c = static_cast<uint8_t>(r.ax);
  if ((c == 0 || c == 0xE0) && (r.ax >> 8)) {
    pending_scan = r.ax >> 8;
    c = 0;
  }
  AL(f) = c;
}

// 1Ah: set the find record's address.
void set_dta(Frame *f) {
  dta_seg = f->ds;
  dta_off = DX(f);
}

// 25h: set an interrupt vector.
void set_vector(Frame *f) {
  debug_log("set vector %02Xh to %04X:%04X", AL(f), f->ds, DX(f));
  uint16_t vector[2] = {DX(f), f->ds};
  asm volatile("cli");
  pc_far_write(0, static_cast<uint16_t>(AL(f) * 4), vector, 4);
  asm volatile("sti");
}

// 2Ah: get date, from the real-time clock.
void get_date(Frame *f) {
  DosRegs r = bios_regs(0x0400);
  intcall_1a(&r);
  uint16_t year = 1980;
  uint8_t month = 1, day = 1;
  if (!(r.flags & DOS_FLAG_CARRY)) {
    year = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(r.cx >> 8)) * 100 +
                                 from_bcd(static_cast<uint8_t>(r.cx)));
    month = from_bcd(static_cast<uint8_t>(r.dx >> 8));
    day = from_bcd(static_cast<uint8_t>(r.dx));
  }
  static const uint16_t before[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  uint32_t days = 0;
  for (uint16_t y = 1980; y < year; ++y) days += leap(y) ? 366 : 365;
  if (month >= 1 && month <= 12) days += before[month - 1] + (month > 2 && leap(year) ? 1 : 0);
  days += day - 1u;
  CX(f) = year;
  DX(f) = static_cast<uint16_t>(month << 8 | day);
  AL(f) = static_cast<uint8_t>((days + 2) % 7);  // 1980-01-01 was a Tuesday
}

// 2Bh: set date. This DOS keeps no clock of its own to set, so every date
// is refused, as DOS refuses an invalid one.
void set_date(Frame *f) { AL(f) = 0xFF; }

// 2Ch: get time, from the real-time clock, else the tick count.
void get_time(Frame *f) {
  DosRegs r = bios_regs(0x0200);
  intcall_1a(&r);
  if (!(r.flags & DOS_FLAG_CARRY)) {
    CX(f) = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(r.cx >> 8)) << 8 |
                                  from_bcd(static_cast<uint8_t>(r.cx)));
    DX(f) = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(r.dx >> 8)) << 8);
  } else {
    uint32_t s = pc_bios_ticks() * 5 / 91;
    CX(f) = static_cast<uint16_t>((s / 3600) << 8 | (s / 60 % 60));
    DX(f) = static_cast<uint16_t>((s % 60) << 8);
  }
}

// 30h: DOS version: 5.0, the PC's own DOS.
void version(Frame *f) {
  AX(f) = 0x0005;
  BX(f) = 0;
  CX(f) = 0;
}

// 35h: get an interrupt vector.
void get_vector(Frame *f) {
  BX(f) = pc_peekw(0, static_cast<uint16_t>(AL(f) * 4));
  f->es = pc_peekw(0, static_cast<uint16_t>(AL(f) * 4 + 2));
  debug_log("get vector %02Xh", AL(f));
}

// 3Ch: create: only the screen dumps, which go to the host.
void create(Frame *f) {
  char text[16];
  far_string(f->ds, DX(f), text, sizeof text);
  size_t dir = strlen(DOS_DUMP_DIR);
  if (debug_port && !dump_open && !strncmp(text, DOS_DUMP_DIR, dir) && text[dir] == '\\') {
    char *dot = strchr(text + dir + 1, '.');
    if (dot) *dot = 0;
    char head[48];
    snprintf(head, sizeof head, "kestrivo-screen %s t=%lu ", text + dir + 1,
             static_cast<unsigned long>(pc_bios_ticks()));
    debug_text(head);
    dump_open = true;
    AX(f) = DUMP_HANDLE;
    return ok();
  }
  fail(f, DOS_E_DENIED);
}

// 3Dh: open, for reading only.
void open_file(Frame *f) {
  char text[80], name[11];
  far_string(f->ds, DX(f), text, sizeof text);
  uint16_t h = 0;
  DosError err = boot_open(&boot_volume, text, AL(f), &h, name);
  if (err != DOS_E_DENIED && err != DOS_E_PATH)  // a name was looked up
    debug_log("open %.11s: %d", name, err ? -err : h);
  if (err) return fail(f, err);
  AX(f) = h;
  ok();
}

// 3Eh: close.
void close_file(Frame *f) {
  uint16_t h = BX(f);
  if (h == DUMP_HANDLE && dump_open) {
    debug_put('\n');
    dump_open = false;
    return ok();
  }
  if (DosError err = boot_close(h)) return fail(f, err);
  debug_log("close %u", h);
  ok();
}

// 3Fh: read.
void read_file(Frame *f) {
  uint16_t n = 0;
  if (DosError err = boot_read(&boot_volume, BX(f), f->ds, DX(f), CX(f), &n)) return fail(f, err);
  AX(f) = n;
  ok();
}

// 40h: write: standard output and error to the screen (and the host); the
// dumps to the host; nothing ever to the disk.
void write_file(Frame *f) {
  uint16_t h = BX(f), n = CX(f);
  if (h == DUMP_HANDLE && dump_open) {
    for (uint16_t i = 0; i < n; ++i) debug_hex(pc_peekb(f->ds, static_cast<uint16_t>(DX(f) + i)));
  } else if (h == 1 || h == 2) {
    if (debug_port) debug_text("kestrivo-stdout ");
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t c = pc_peekb(f->ds, static_cast<uint16_t>(DX(f) + i));
      put_char(static_cast<char>(c));
      debug_hex(c);
    }
    debug_put('\n');
  } else {
    return fail(f, boot_is_open(h) ? DOS_E_DENIED : DOS_E_HANDLE);
  }
  AX(f) = n;
  ok();
}

// 4Ch: end the program.
void end(Frame *f) { leave_program(AL(f)); }

// 4Eh: find first.
void find_first(Frame *f) {
  char text[80];
  far_string(f->ds, DX(f), text, sizeof text);
  BootFindState st;
  BootFound found;
  DosError err = boot_find_first(&boot_volume, text, static_cast<uint8_t>(CX(f)), &st, &found);
  find_answer(f, err, st, found);
}

// 4Fh: find next.
void find_next(Frame *f) {
  BootFindState st;
  BootFound found;
  pc_far_read(dta_seg, dta_off, &st, sizeof st);
  DosError err = boot_find_next(&boot_volume, &st, &found);
  find_answer(f, err, st, found);
}

const struct {
  uint8_t function;
  void (*run)(Frame *f);
} services[] = {
    {0x07, console_input}, {0x1A, set_dta},    {0x25, set_vector}, {0x2A, get_date},
    {0x2B, set_date},      {0x2C, get_time},   {0x30, version},    {0x35, get_vector},
    {0x3C, create},        {0x3D, open_file},  {0x3E, close_file}, {0x3F, read_file},
    {0x40, write_file},         {0x4C, end},        {0x4E, find_first}, {0x4F, find_next},
};

}  // namespace

extern "C" void dos_dispatch(Frame *f) {
  for (const auto &s : services)
    if (s.function == AH(f)) return s.run(f);
  debug_log("unsupported DOS function %02Xh (AX=%04Xh)", AH(f), AX(f));
  fail(f, DOS_E_FUNCTION);
}
