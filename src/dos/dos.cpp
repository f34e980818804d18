// SPDX-License-Identifier: GPL-2.0-or-later
// DOS services (INT 21h, INT 2Fh): probes, clock, files by handle and as
// streams, directory search, standard output, exit.
#include <string.h>

#include "dos/calendar.h"
#include "dos/dosint.h"
#include "pc/pc.h"

DosRegs dos_regs(uint16_t ax) { return intcall_regs(ax, ks_dgroup); }

namespace {
// A DOS call with DS:DX at a buffer of ours; returns AX, or -1 on carry.
int call21(DosRegs &r) {
  intcall_21(&r);
  return (r.flags & DOS_FLAG_CARRY) ? -1 : r.ax;
}
uint16_t near_off(const void *p) { return pc_far_off(p); }
}  // namespace

// ------------------------------------------------------------------ probes
uint8_t pc_dos_set_date_probe(uint16_t cx, uint16_t dx) {
  DosRegs r = dos_regs(0x2B01);
  r.cx = cx;
  r.dx = dx;
  intcall_21(&r);
  return static_cast<uint8_t>(r.ax);
}

uint16_t pc_dos_version(void) {
  DosRegs r = dos_regs(0x3000);
  intcall_21(&r);
  return r.ax;
}

uint16_t pc_multiplex(uint16_t ax) {
  DosRegs r = dos_regs(ax);
  intcall_2f(&r);
  return r.ax;
}

// ------------------------------------------------------------------- clock
int32_t pc_time_seconds(void) {
  // Read the date on both sides of the time, so a midnight between the two
  // calls cannot pair one day's date with the other day's time.
  for (;;) {
    DosRegs d = dos_regs(0x2A00);
    intcall_21(&d);
    DosRegs t = dos_regs(0x2C00);
    intcall_21(&t);
    DosRegs d2 = dos_regs(0x2A00);
    intcall_21(&d2);
    if (d2.dx != d.dx || d2.cx != d.cx) continue;
    return dos_calendar_seconds(d.cx, d.dx >> 8, d.dx & 0xFF, t.cx >> 8, t.cx & 0xFF, t.dx >> 8);
  }
}

// ------------------------------------------------------- files by handle
int pc_open(const char *name, int mode) {
  DosRegs r = dos_regs(static_cast<uint16_t>(0x3D00 | (mode & 0xFF)));
  r.dx = near_off(name);
  return call21(r);
}

int pc_read(int handle, void *buf, uint16_t count) {
  DosRegs r = dos_regs(0x3F00);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = count;
  r.dx = near_off(buf);
  return call21(r);
}

int pc_close(int handle) {
  DosRegs r = dos_regs(0x3E00);
  r.bx = static_cast<uint16_t>(handle);
  return call21(r) < 0 ? -1 : 0;
}

int dos_create(const char *name) {
  DosRegs r = dos_regs(0x3C00);
  r.dx = near_off(name);
  return call21(r);
}

int dos_write(int handle, const void *buf, uint16_t count) {
  DosRegs r = dos_regs(0x4000);
  r.bx = static_cast<uint16_t>(handle);
  r.cx = count;
  r.dx = near_off(buf);
  return call21(r);
}

// ---------------------------------------------------------------- streams
struct PcFile {
  int handle;      // -1: slot free
  uint8_t text;    // DOS text mode: CR dropped, Ctrl-Z ends the file
  uint8_t eof;     // a read has met the end
  uint8_t error;
  uint16_t pos, len;
  uint8_t buf[512];
};

namespace {
enum { STREAMS = 4 };
PcFile streams[STREAMS];
bool streams_ready = false;

// The next byte of the file as stored, or -1 at the end or on an error.
int raw_byte(PcFile *f) {
  if (f->pos == f->len) {
    if (f->eof || f->error) return -1;
    int n = pc_read(f->handle, f->buf, sizeof f->buf);
    if (n <= 0) {
      if (n < 0) f->error = 1;
      f->eof = 1;
      return -1;
    }
    f->pos = 0;
    f->len = static_cast<uint16_t>(n);
  }
  return f->buf[f->pos++];
}
}  // namespace

PcFile *pc_fopen(const char *name, const char *mode) {
  // The program only reads; nothing is ever written to its disk.
  if (!mode || mode[0] != 'r' || strchr(mode, '+') || strchr(mode, 'w') || strchr(mode, 'a'))
    return nullptr;
  if (!streams_ready) {
    for (int i = 0; i < STREAMS; ++i) streams[i].handle = -1;
    streams_ready = true;
  }
  PcFile *f = nullptr;
  for (int i = 0; i < STREAMS && !f; ++i)
    if (streams[i].handle < 0) f = &streams[i];
  if (!f) return nullptr;
  int h = pc_open(name, PC_O_RDONLY);
  if (h < 0) return nullptr;
  f->handle = h;
  f->text = strchr(mode, 'b') ? 0 : 1;
  f->eof = f->error = 0;
  f->pos = f->len = 0;
  return f;
}

int pc_fgetc(PcFile *f) {
  if (!f) return -1;
  for (;;) {
    int c = raw_byte(f);
    if (c < 0 || !f->text) return c;
    if (c == '\r') continue;
    if (c == 0x1A) {
      // Nothing after Ctrl-Z is part of the text.
      f->pos = f->len;
      f->eof = 1;
      return -1;
    }
    return c;
  }
}

size_t pc_fread(void *buf, size_t size, size_t count, PcFile *f) {
  if (!f || size == 0) return 0;
  uint8_t *out = static_cast<uint8_t *>(buf);
  size_t want = size * count, got = 0;
  if (f->text) {
    for (int c; got < want && (c = pc_fgetc(f)) >= 0;) out[got++] = static_cast<uint8_t>(c);
    return got / size;
  }
  // Binary: whole runs from the buffer, and large requests straight from
  // the file (firmware images are read in 16 KB blocks).
  while (got < want) {
    if (f->pos < f->len) {
      size_t n = f->len - f->pos;
      if (n > want - got) n = want - got;
      memcpy(out + got, f->buf + f->pos, n);
      f->pos = static_cast<uint16_t>(f->pos + n);
      got += n;
      continue;
    }
    if (f->eof || f->error) break;
    size_t rest = want - got;
    if (rest >= sizeof f->buf) {
      uint16_t chunk = rest > 0x8000 ? 0x8000 : static_cast<uint16_t>(rest);
      int n = pc_read(f->handle, out + got, chunk);
      if (n <= 0) {
        if (n < 0) f->error = 1;
        f->eof = 1;
        break;
      }
      got += static_cast<size_t>(n);
    } else if (raw_byte(f) >= 0) {
      --f->pos;  // the buffer is filled: take from it above
    }
  }
  return got / size;
}

int pc_feof(PcFile *f) { return f && f->eof; }

int pc_fclose(PcFile *f) {
  if (!f || f->handle < 0) return -1;
  int rc = pc_close(f->handle);
  f->handle = -1;
  return rc;
}

// ------------------------------------------------------ directory search
namespace {
// DOS's find record (the disk transfer area of 4Eh/4Fh), byte-packed.
struct __attribute__((packed)) Dta {
  char reserved[21];
  uint8_t attrib;
  uint16_t time, date;
  uint32_t size;
  char name[13];
};
static_assert(sizeof(Dta) == 43, "DOS find record");
Dta dta;

int find(DosRegs &r, PcFfblk *blk) {
  DosRegs set = dos_regs(0x1A00);
  set.dx = near_off(&dta);
  intcall_21(&set);
  if (call21(r) < 0) return -1;
  memcpy(blk->ff_reserved, dta.reserved, sizeof blk->ff_reserved);
  blk->ff_attrib = dta.attrib;
  blk->ff_ftime = dta.time;
  blk->ff_fdate = dta.date;
  blk->ff_fsize = static_cast<int32_t>(dta.size);
  memcpy(blk->ff_name, dta.name, sizeof blk->ff_name);
  blk->ff_name[12] = 0;
  return 0;
}
}  // namespace

int pc_findfirst(const char *pattern, PcFfblk *blk, int attrib) {
  DosRegs r = dos_regs(0x4E00);
  r.cx = static_cast<uint16_t>(attrib);
  r.dx = near_off(pattern);
  return find(r, blk);
}

int pc_findnext(PcFfblk *blk) {
  memcpy(dta.reserved, blk->ff_reserved, sizeof dta.reserved);
  DosRegs r = dos_regs(0x4F00);
  return find(r, blk);
}

// -------------------------------------------------------- standard output
void pc_stdout_write(const char *text, uint16_t count) {
  // The program ends its lines with LF, as in C; DOS's console and files
  // want CR LF, as the text mode of a DOS C library would write.
  char out[130];
  uint16_t n = 0;
  for (uint16_t i = 0; i < count; ++i) {
    if (text[i] == '\n') out[n++] = '\r';
    out[n++] = text[i];
    if (n >= 128 || i + 1 == count) {
      dos_write(1, out, n);
      n = 0;
    }
  }
}

// Nothing outside the program can end it on DOS once it locked Ctrl-Alt-Del
// and Ctrl-Break.
void pc_critical(int) {}
void pc_critical_outcome(const char *) {}

// -------------------------------------------------------------------- end
void pc_exit(int status) {
  dos_dump_final();
  dos_vectors_restore();
  DosRegs r = dos_regs(static_cast<uint16_t>(0x4C00 | (status & 0xFF)));
  intcall_21(&r);
  for (;;) {
  }
}

void pc_idle_forever(void) {
  dos_dump_final();
  for (;;) asm volatile("sti\n\thlt");
}
