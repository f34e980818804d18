// The loader's DOS services: one handler a function, found in `services`.
// A new service is a handler and a line of the table.
#include "boot/dos_services.h"

#include <stdio.h>
#include <string.h>

#include "boot/bios.h"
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

enum Err : uint16_t {
  E_FUNCTION = 1, E_NOT_FOUND = 2, E_PATH = 3, E_TOO_MANY = 4, E_DENIED = 5, E_HANDLE = 6,
  E_NO_MORE = 18, E_READ_FAULT = 30
};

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
enum { FIRST_HANDLE = 5, FILES = 8 };
struct Handle {
  bool used;
  FatFile file;
} files[FILES];

// Screen dumps of the program, when the host listens on the port: a file it
// creates in DOS_DUMP_DIR goes there, as one line of hexadecimal.
enum { DUMP_HANDLE = FIRST_HANDLE + FILES };
bool dump_open;

Handle *handle(uint16_t h) {
  if (h < FIRST_HANDLE || h >= FIRST_HANDLE + FILES || !files[h - FIRST_HANDLE].used) return nullptr;
  return &files[h - FIRST_HANDLE];
}

uint16_t dta_seg = PSP_SEG, dta_off = 0x80;
int pending_scan = -1;  // the scan code of an extended key, for the next 07h

// The search state in the first bytes of the find record.
struct __attribute__((packed)) FindState {
  uint8_t attrib;
  char pattern[11];
  uint16_t next;
  uint8_t magic;
};
enum { FIND_MAGIC = 0x4B };

void find_step(Frame *f, FindState *st) {
  FatDirEntry e;
  uint16_t next = st->next;
  int rc = fat_find(&boot_volume, st->pattern, st->attrib, &next, &e);
  st->next = next;
  if (rc == FAT_READ_ERROR) return fail(f, E_READ_FAULT);
  if (rc != FAT_FOUND) return fail(f, E_NO_MORE);
  char name[13];
  int n = 0;
  for (int i = 0; i < 8 && e.name[i] != ' '; ++i) name[n++] = e.name[i];
  if (e.name[8] != ' ') {
    name[n++] = '.';
    for (int i = 8; i < 11 && e.name[i] != ' '; ++i) name[n++] = e.name[i];
  }
  name[n] = 0;
  pc_far_write(dta_seg, dta_off, st, sizeof *st);
  pc_pokeb(dta_seg, static_cast<uint16_t>(dta_off + 21), e.attrib);
  poke_word(dta_seg, static_cast<uint16_t>(dta_off + 22), e.time);
  poke_word(dta_seg, static_cast<uint16_t>(dta_off + 24), e.date);
  uint32_t size = e.size;
  pc_far_write(dta_seg, static_cast<uint16_t>(dta_off + 26), &size, 4);
  pc_far_write(dta_seg, static_cast<uint16_t>(dta_off + 30), name, static_cast<uint16_t>(n + 1));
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
  fail(f, E_DENIED);
}

// 3Dh: open, for reading only.
void open_file(Frame *f) {
  char text[80], name[11];
  far_string(f->ds, DX(f), text, sizeof text);
  int rc = fat_name(text, name);
  if ((AL(f) & 7) != 0) return fail(f, E_DENIED);
  if (rc < 0) return fail(f, E_PATH);
  if (rc == 0) return fail(f, E_NOT_FOUND);
  FatFile file;
  int opened = fat_open(&boot_volume, name, &file);
  int h = 0;
  while (h < FILES && files[h].used) ++h;
  // A damaged chain is refused as a read fault: reading it would give
  // another file's data.
  int err = opened == FAT_NOT_FOUND ? E_NOT_FOUND : opened != FAT_FOUND ? E_READ_FAULT : h == FILES ? E_TOO_MANY : 0;
  debug_log("open %.11s: %d", name, err ? -err : FIRST_HANDLE + h);
  if (err) return fail(f, static_cast<uint16_t>(err));
  files[h] = {true, file};
  AX(f) = static_cast<uint16_t>(FIRST_HANDLE + h);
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
  Handle *file = handle(h);
  if (!file) return fail(f, E_HANDLE);
  file->used = false;
  debug_log("close %u", h);
  ok();
}

// 3Fh: read.
void read_file(Frame *f) {
  Handle *file = handle(BX(f));
  if (!file) return fail(f, E_HANDLE);
  int32_t n = fat_read_far(&boot_volume, &file->file, f->ds, DX(f), CX(f));
  if (n < 0) return fail(f, E_READ_FAULT);
  AX(f) = static_cast<uint16_t>(n);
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
    return fail(f, handle(h) ? E_DENIED : E_HANDLE);
  }
  AX(f) = n;
  ok();
}

// 4Ch: end the program.
void end(Frame *f) { leave_program(AL(f)); }

// 4Eh: find first.
void find_first(Frame *f) {
  FindState st;
  st.attrib = static_cast<uint8_t>(CX(f));
  st.next = 0;
  st.magic = FIND_MAGIC;
  char text[80];
  far_string(f->ds, DX(f), text, sizeof text);
  int rc = fat_name(text, st.pattern);
  if (rc < 0) return fail(f, E_PATH);
  if (rc == 0) return fail(f, E_NO_MORE);
  find_step(f, &st);
}

// 4Fh: find next.
void find_next(Frame *f) {
  FindState st;
  pc_far_read(dta_seg, dta_off, &st, sizeof st);
  if (st.magic != FIND_MAGIC) return fail(f, E_NO_MORE);
  find_step(f, &st);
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
  fail(f, E_FUNCTION);
}
