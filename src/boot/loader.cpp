// The KESTRIVO boot loader: started by the boot sector, it runs KESTRIVO.EXE
// straight from the boot disk's FAT file system and gives it the DOS
// services it uses, and no others, over BIOS disk calls (INT 13h),
// read-only. It answers as plain DOS 5.0: no multitasker, no Windows, no
// OS/2. When the program ends, the last screen says that the PC may be
// switched off.
//
// With qemu's debug console or Bochs's port E9h hack (port E9h reads back
// E9h), the loader tells the host what happens: log lines, the program's
// standard output and the program's own screen dumps (the environment
// names KESTRIVO_SCREENS, and the files it creates there go to the port).
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// ---------------------------------------------------------------- the BIOS
struct BiosRegs {
  uint16_t ax, bx, cx, dx, si, di, es, flags;
};
enum { CARRY = 0x0001, ZERO = 0x0040 };

extern "C" {
void bios_int10(BiosRegs *r);
void bios_int12(BiosRegs *r);
void bios_int13(BiosRegs *r);
void bios_int16(BiosRegs *r);
void bios_int1a(BiosRegs *r);
uint32_t run_program(uint32_t psp, uint32_t entry, uint32_t stack);
[[noreturn]] void leave_program(uint32_t status);
void dos_int21_entry(void);
void dos_int20_entry(void);
void dos_iret_entry(void);
extern uint32_t caller_esp;
extern uint16_t caller_ss;
// The first 64 bytes of the boot sector, copied by the start-up code.
uint8_t boot_bpb[64] = {1};
}

namespace {

enum : uint16_t { LOADER_SEG = 0x0060, ENV_SEG = 0x1080, PSP_SEG = 0x1100 };

BiosRegs regs(uint16_t ax) {
  BiosRegs r;
  memset(&r, 0, sizeof r);
  r.ax = ax;
  r.es = LOADER_SEG;
  return r;
}

uint8_t peekb(uint16_t seg, uint16_t off) {
  uint8_t v;
  asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%2), %0" : "=q"(v) : "r"(seg), "r"(uint32_t(off)) : "memory");
  return v;
}
uint16_t peekw(uint16_t seg, uint16_t off) {
  uint16_t v;
  asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"(uint32_t(off)) : "memory");
  return v;
}
uint32_t peekl(uint16_t seg, uint16_t off) {
  uint32_t v;
  asm volatile("mov %w1, %%fs\n\tmovl %%fs:(%2), %0" : "=r"(v) : "r"(seg), "r"(uint32_t(off)) : "memory");
  return v;
}
void pokeb(uint16_t seg, uint16_t off, uint8_t v) {
  asm volatile("mov %w0, %%fs\n\tmovb %b2, %%fs:(%1)" : : "r"(seg), "r"(uint32_t(off)), "q"(v) : "memory");
}
void pokew(uint16_t seg, uint16_t off, uint16_t v) {
  asm volatile("mov %w0, %%fs\n\tmovw %w2, %%fs:(%1)" : : "r"(seg), "r"(uint32_t(off)), "r"(v) : "memory");
}
void far_write(uint16_t seg, uint16_t off, const void *src, uint16_t n) {
  for (uint16_t i = 0; i < n; ++i) pokeb(seg, uint16_t(off + i), static_cast<const uint8_t *>(src)[i]);
}
uint8_t inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}
void outb(uint16_t port, uint8_t v) { asm volatile("outb %0, %1" : : "a"(v), "Nd"(port)); }

uint32_t bios_ticks() { return peekl(0x40, 0x6C); }

// ------------------------------------------------------- the host's port
enum { DEBUG_PORT = 0xE9 };
bool debug_port;

void debug_put(char c) {
  if (debug_port) outb(DEBUG_PORT, static_cast<uint8_t>(c));
}
void debug_text(const char *s) {
  while (*s) debug_put(*s++);
}
void debug_hex(uint8_t b) {
  static const char digits[] = "0123456789abcdef";
  debug_put(digits[b >> 4]);
  debug_put(digits[b & 15]);
}
__attribute__((format(printf, 1, 2))) void debug_log(const char *fmt, ...) {
  if (!debug_port) return;
  char line[120];
  snprintf(line, sizeof line, "kestrivo-boot: t=%lu ", static_cast<unsigned long>(bios_ticks()));
  debug_text(line);
  va_list ap;
  va_start(ap, fmt);
  vsnprintf(line, sizeof line, fmt, ap);
  va_end(ap);
  debug_text(line);
  debug_put('\n');
}

// ------------------------------------------------------------- the screen
void put_char(char c) {
  BiosRegs r = regs(static_cast<uint16_t>(0x0E00 | static_cast<uint8_t>(c)));
  r.bx = static_cast<uint16_t>(peekb(0x40, 0x62) << 8 | 0x07);
  bios_int10(&r);
}
void put_text(const char *s) {
  for (; *s; ++s) {
    if (*s == '\n') put_char('\r');
    put_char(*s);
  }
}

// ---------------------------------------------------------------- the disk
uint8_t drive;
bool use_lba;
uint16_t sectors_per_track, heads;
uint32_t hidden_sectors;

enum { CACHED = 8 };
struct CacheSlot {
  uint32_t lba;
  uint32_t used;
  bool valid;
};
CacheSlot cache[CACHED];
uint8_t cache_data[CACHED][512] __attribute__((aligned(16)));
uint32_t cache_clock;

struct __attribute__((packed)) AddressPacket {
  uint8_t size, zero;
  uint16_t count, off, seg;
  uint32_t lba_low, lba_high;
};

bool bios_read(uint32_t lba, uint8_t *buf) {
  uint32_t abs = lba + hidden_sectors;
  for (int attempt = 0; attempt < 4; ++attempt) {
    BiosRegs r = regs(0);
    if (use_lba) {
      static AddressPacket dap;
      dap = {16, 0, 1, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buf)), LOADER_SEG, abs, 0};
      r.ax = 0x4200;
      r.si = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&dap));
    } else {
      uint32_t track = abs / sectors_per_track;
      uint16_t sector = static_cast<uint16_t>(abs % sectors_per_track + 1);
      uint16_t head = static_cast<uint16_t>(track % heads);
      uint16_t cylinder = static_cast<uint16_t>(track / heads);
      if (cylinder > 1023) return false;
      r.ax = 0x0201;
      r.cx = static_cast<uint16_t>((cylinder & 0xFF) << 8 | (cylinder >> 8) << 6 | sector);
      r.dx = static_cast<uint16_t>(head << 8);
      r.bx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(buf));
    }
    r.dx = static_cast<uint16_t>((r.dx & 0xFF00) | drive);
    bios_int13(&r);
    if (!(r.flags & CARRY)) return true;
    BiosRegs reset = regs(0);
    reset.dx = drive;
    bios_int13(&reset);
  }
  return false;
}

// The sector, from the cache or the disk; null on a read error.
const uint8_t *sector(uint32_t lba) {
  int victim = 0;
  for (int i = 0; i < CACHED; ++i) {
    if (cache[i].valid && cache[i].lba == lba) {
      cache[i].used = ++cache_clock;
      return cache_data[i];
    }
    if (!cache[i].valid || cache[i].used < cache[victim].used) victim = i;
  }
  cache[victim].valid = false;
  if (!bios_read(lba, cache_data[victim])) return nullptr;
  cache[victim] = {lba, ++cache_clock, true};
  return cache_data[victim];
}

// ---------------------------------------------------------- the FAT volume
struct Volume {
  uint16_t sectors_per_cluster;
  uint32_t fat_start, root_start, data_start;
  uint16_t root_entries;
  uint32_t clusters;  // data clusters, numbered from 2
  bool fat16;
} vol;

uint16_t bpb_word(int off) { return static_cast<uint16_t>(boot_bpb[off] | boot_bpb[off + 1] << 8); }
uint32_t bpb_long(int off) { return bpb_word(off) | static_cast<uint32_t>(bpb_word(off + 2)) << 16; }

const char *mount() {
  if (bpb_word(0x0B) != 512) return "sectors are not 512 bytes";
  vol.sectors_per_cluster = boot_bpb[0x0D];
  uint16_t reserved = bpb_word(0x0E);
  uint8_t fats = boot_bpb[0x10];
  vol.root_entries = bpb_word(0x11);
  uint32_t total = bpb_word(0x13) ? bpb_word(0x13) : bpb_long(0x20);
  uint16_t fat_size = bpb_word(0x16);
  sectors_per_track = bpb_word(0x18);
  heads = bpb_word(0x1A);
  hidden_sectors = bpb_long(0x1C);  // as the boot sector reads it: 0 on a floppy
  if (!vol.sectors_per_cluster || !fats || !fat_size || !vol.root_entries || !sectors_per_track || !heads)
    return "no FAT12 or FAT16 file system";
  vol.fat_start = reserved;
  vol.root_start = vol.fat_start + static_cast<uint32_t>(fats) * fat_size;
  vol.data_start = vol.root_start + (vol.root_entries * 32u + 511) / 512;
  if (total <= vol.data_start) return "no FAT12 or FAT16 file system";
  vol.clusters = (total - vol.data_start) / vol.sectors_per_cluster;
  vol.fat16 = vol.clusters >= 4085;
  if (vol.clusters >= 65525) return "FAT32 is not read";
  return nullptr;
}

// The FAT entry of cluster c: the next cluster, or 0 on a read error.
uint16_t fat_next(uint16_t c) {
  uint32_t off = vol.fat16 ? c * 2u : c + c / 2u;
  const uint8_t *s = sector(vol.fat_start + off / 512);
  if (!s) return 0;
  uint8_t lo = s[off % 512];
  ++off;
  s = sector(vol.fat_start + off / 512);
  if (!s) return 0;
  uint16_t v = static_cast<uint16_t>(lo | s[off % 512] << 8);
  if (vol.fat16) return v;
  v = (c & 1) ? static_cast<uint16_t>(v >> 4) : static_cast<uint16_t>(v & 0xFFF);
  return v >= 0xFF0 ? static_cast<uint16_t>(v | 0xF000) : v;
}
bool cluster_ok(uint16_t c) { return c >= 2 && c < vol.clusters + 2; }

// A root directory entry.
struct __attribute__((packed)) DirEntry {
  char name[11];
  uint8_t attrib;
  uint8_t reserved[10];
  uint16_t time, date, cluster;
  uint32_t size;
};
static_assert(sizeof(DirEntry) == 32, "directory entry");
enum { A_READONLY = 0x01, A_HIDDEN = 0x02, A_SYSTEM = 0x04, A_VOLUME = 0x08, A_DIR = 0x10,
       A_LFN = 0x0F };

// Entry `index` of the root directory: 1 found, 0 at the end, -1 on a read error.
int dir_entry(uint16_t index, DirEntry *e) {
  if (index >= vol.root_entries) return 0;
  const uint8_t *s = sector(vol.root_start + index / 16u);
  if (!s) return -1;
  memcpy(e, s + (index % 16u) * 32u, 32);
  return e->name[0] ? 1 : 0;
}

// A DOS name ("KESTRIVO.INI", "A:\*.CVT") as the 11 characters of a
// directory entry, '*' spread into '?'. 0 for a bad name, -1 for a path
// into a folder (the loader reads only the root).
int dos_name(uint16_t seg, uint16_t off, char out[11]) {
  char text[80];
  uint16_t n = 0;
  for (uint8_t c; n + 1u < sizeof text && (c = peekb(seg, static_cast<uint16_t>(off + n))) != 0; ++n)
    text[n] = static_cast<char>(c);
  text[n] = 0;
  const char *p = text;
  if (p[0] && p[1] == ':') p += 2;
  if (*p == '\\' || *p == '/') ++p;
  if (strchr(p, '\\') || strchr(p, '/')) return -1;
  memset(out, ' ', 11);
  int i = 0, limit = 8;
  for (; *p; ++p) {
    char c = *p;
    if (c == '.') {
      if (limit == 11) return 0;
      i = 8;
      limit = 11;
      continue;
    }
    if (c == '*') {
      while (i < limit) out[i++] = '?';
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (static_cast<uint8_t>(c) <= ' ' || strchr("\"+,;=[]|<>", c)) return 0;
    if (i >= limit) continue;  // DOS cuts a long name to 8.3
    out[i++] = c;
  }
  return out[0] != ' ' ? 1 : 0;
}

bool name_matches(const char *pattern, const char *name) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// ------------------------------------------------------------------ files
struct OpenFile {
  bool used;
  uint16_t first, cluster;  // first cluster; the cluster holding `index`
  uint16_t index;           // the number of `cluster` in the chain
  uint32_t size, pos;
};
enum { FIRST_HANDLE = 5, FILES = 8 };
OpenFile files[FILES];

// Screen dumps of the program, when the host listens on the port: files it
// creates in DUMP_DIR go there, as hexadecimal lines.
const char DUMP_DIR[] = "E9:";
enum { DUMP_HANDLE = FIRST_HANDLE + FILES };
bool dump_open;

enum Err : uint16_t {
  E_FUNCTION = 1, E_NOT_FOUND = 2, E_PATH = 3, E_TOO_MANY = 4, E_DENIED = 5, E_HANDLE = 6,
  E_NO_MORE = 18, E_READ_FAULT = 30
};

int find_file(const char *name11, DirEntry *e) {
  for (uint16_t i = 0;; ++i) {
    int rc = dir_entry(i, e);
    if (rc <= 0) return rc;
    if (static_cast<uint8_t>(e->name[0]) == 0xE5 || e->attrib == A_LFN) continue;
    if (e->attrib & (A_VOLUME | A_DIR)) continue;
    if (!memcmp(e->name, name11, 11)) return 1;
  }
}

// Reads up to `count` bytes of f at its position to seg:off; the count, or -1.
int32_t file_read(OpenFile *f, uint16_t seg, uint16_t off, uint16_t count) {
  uint32_t cluster_bytes = vol.sectors_per_cluster * 512u;
  uint32_t done = 0;
  while (done < count && f->pos < f->size) {
    uint16_t want = static_cast<uint16_t>(f->pos / cluster_bytes);
    if (want < f->index) {
      f->cluster = f->first;
      f->index = 0;
    }
    while (f->index < want) {
      f->cluster = fat_next(f->cluster);
      if (!cluster_ok(f->cluster)) return -1;
      ++f->index;
    }
    if (!cluster_ok(f->cluster)) return -1;
    uint32_t in_cluster = f->pos % cluster_bytes;
    const uint8_t *s = sector(vol.data_start + (f->cluster - 2u) * vol.sectors_per_cluster + in_cluster / 512);
    if (!s) return -1;
    uint32_t n = 512 - f->pos % 512;
    if (n > count - done) n = count - done;
    if (n > f->size - f->pos) n = f->size - f->pos;
    far_write(seg, static_cast<uint16_t>(off + done), s + f->pos % 512, static_cast<uint16_t>(n));
    done += n;
    f->pos += n;
  }
  return static_cast<int32_t>(done);
}

int open_file(const char *name11, OpenFile **out) {
  DirEntry e;
  int rc = find_file(name11, &e);
  if (rc < 0) return -E_READ_FAULT;
  if (rc == 0) return -E_NOT_FOUND;
  for (int h = 0; h < FILES; ++h)
    if (!files[h].used) {
      files[h] = {true, e.cluster, e.cluster, 0, e.size, 0};
      *out = &files[h];
      return FIRST_HANDLE + h;
    }
  return -E_TOO_MANY;
}

// ------------------------------------------------------------- the DOS calls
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

void set_carry(bool carry) {
  uint16_t at = static_cast<uint16_t>(caller_esp + 4);
  uint16_t flags = peekw(caller_ss, at);
  pokew(caller_ss, at, static_cast<uint16_t>(carry ? flags | CARRY : flags & ~CARRY));
}
void ok() { set_carry(false); }
void fail(Frame *f, uint16_t error) {
  AX(f) = error;
  set_carry(true);
}

uint8_t from_bcd(uint8_t b) { return static_cast<uint8_t>((b >> 4) * 10 + (b & 15)); }

bool leap(uint16_t y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void find_step(Frame *f, FindState *st) {
  DirEntry e;
  for (;;) {
    int rc = dir_entry(st->next, &e);
    if (rc < 0) return fail(f, E_READ_FAULT);
    if (rc == 0) return fail(f, E_NO_MORE);
    ++st->next;
    if (static_cast<uint8_t>(e.name[0]) == 0xE5 || e.attrib == A_LFN) continue;
    // Hidden, system and folder entries only when asked for; never the label.
    if (e.attrib & A_VOLUME) continue;
    if (e.attrib & (A_HIDDEN | A_SYSTEM | A_DIR) & ~st->attrib) continue;
    if (!name_matches(st->pattern, e.name)) continue;
    char name[13];
    int n = 0;
    for (int i = 0; i < 8 && e.name[i] != ' '; ++i) name[n++] = e.name[i];
    if (e.name[8] != ' ') {
      name[n++] = '.';
      for (int i = 8; i < 11 && e.name[i] != ' '; ++i) name[n++] = e.name[i];
    }
    name[n] = 0;
    far_write(dta_seg, dta_off, st, sizeof *st);
    pokeb(dta_seg, static_cast<uint16_t>(dta_off + 21), e.attrib);
    pokew(dta_seg, static_cast<uint16_t>(dta_off + 22), e.time);
    pokew(dta_seg, static_cast<uint16_t>(dta_off + 24), e.date);
    pokew(dta_seg, static_cast<uint16_t>(dta_off + 26), static_cast<uint16_t>(e.size));
    pokew(dta_seg, static_cast<uint16_t>(dta_off + 28), static_cast<uint16_t>(e.size >> 16));
    far_write(dta_seg, static_cast<uint16_t>(dta_off + 30), name, static_cast<uint16_t>(n + 1));
    AX(f) = 0;
    return ok();
  }
}

void write_out(Frame *f) {
  uint16_t h = BX(f), n = CX(f);
  if (h == DUMP_HANDLE && dump_open) {
    for (uint16_t i = 0; i < n; ++i) debug_hex(peekb(f->ds, static_cast<uint16_t>(DX(f) + i)));
  } else if (h == 1 || h == 2) {
    if (debug_port) debug_text("kestrivo-stdout ");
    for (uint16_t i = 0; i < n; ++i) {
      uint8_t c = peekb(f->ds, static_cast<uint16_t>(DX(f) + i));
      put_char(static_cast<char>(c));
      debug_hex(c);
    }
    debug_put('\n');
  } else if (h >= FIRST_HANDLE && h < FIRST_HANDLE + FILES && files[h - FIRST_HANDLE].used) {
    return fail(f, E_DENIED);  // nothing is ever written to the disk
  } else {
    return fail(f, E_HANDLE);
  }
  AX(f) = n;
  ok();
}

}  // namespace

extern "C" void dos_dispatch(Frame *f) {
  uint8_t fn = AH(f);
  switch (fn) {
    case 0x07: {  // console input without echo; an extended key as 0, then its scan code
      if (pending_scan >= 0) {
        AL(f) = static_cast<uint8_t>(pending_scan);
        pending_scan = -1;
        return;
      }
      BiosRegs r = regs(0x0000);
      bios_int16(&r);
      uint8_t c = static_cast<uint8_t>(r.ax);
      if ((c == 0 || c == 0xE0) && (r.ax >> 8)) {
        pending_scan = r.ax >> 8;
        c = 0;
      }
      AL(f) = c;
      return;
    }
    case 0x1A:  // set the find record's address
      dta_seg = f->ds;
      dta_off = DX(f);
      return;
    case 0x25:  // set an interrupt vector
      debug_log("set vector %02Xh to %04X:%04X", AL(f), f->ds, DX(f));
      asm volatile("cli");
      pokew(0, static_cast<uint16_t>(AL(f) * 4), DX(f));
      pokew(0, static_cast<uint16_t>(AL(f) * 4 + 2), f->ds);
      asm volatile("sti");
      return;
    case 0x2A: {  // get date, from the real-time clock
      BiosRegs r = regs(0x0400);
      bios_int1a(&r);
      uint16_t year = 1980;
      uint8_t month = 1, day = 1;
      if (!(r.flags & CARRY)) {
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
      return;
    }
    case 0x2B:  // set date: this DOS keeps no clock of its own to set, so
                // every date is refused, as DOS refuses an invalid one
      AL(f) = 0xFF;
      return;
    case 0x2C: {  // get time, from the real-time clock, else the tick count
      BiosRegs r = regs(0x0200);
      bios_int1a(&r);
      if (!(r.flags & CARRY)) {
        CX(f) = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(r.cx >> 8)) << 8 |
                                      from_bcd(static_cast<uint8_t>(r.cx)));
        DX(f) = static_cast<uint16_t>(from_bcd(static_cast<uint8_t>(r.dx >> 8)) << 8);
      } else {
        uint32_t s = bios_ticks() * 5 / 91;
        CX(f) = static_cast<uint16_t>((s / 3600) << 8 | (s / 60 % 60));
        DX(f) = static_cast<uint16_t>((s % 60) << 8);
      }
      return;
    }
    case 0x30:  // DOS version: 5.0, the PC's own DOS
      AX(f) = 0x0005;
      BX(f) = 0;
      CX(f) = 0;
      return;
    case 0x35:  // get an interrupt vector
      BX(f) = peekw(0, static_cast<uint16_t>(AL(f) * 4));
      f->es = peekw(0, static_cast<uint16_t>(AL(f) * 4 + 2));
      debug_log("get vector %02Xh", AL(f));
      return;
    case 0x3C: {  // create: only the screen dumps, which go to the host
      char text[16];
      uint16_t n = 0;
      for (uint8_t c; n + 1u < sizeof text && (c = peekb(f->ds, static_cast<uint16_t>(DX(f) + n))) != 0; ++n)
        text[n] = static_cast<char>(c);
      text[n] = 0;
      size_t dir = strlen(DUMP_DIR);
      if (debug_port && !dump_open && !strncmp(text, DUMP_DIR, dir) && text[dir] == '\\') {
        char *dot = strchr(text + dir + 1, '.');
        if (dot) *dot = 0;
        char head[48];
        snprintf(head, sizeof head, "kestrivo-screen %s t=%lu ", text + dir + 1,
                 static_cast<unsigned long>(bios_ticks()));
        debug_text(head);
        dump_open = true;
        AX(f) = DUMP_HANDLE;
        return ok();
      }
      return fail(f, E_DENIED);
    }
    case 0x3D: {  // open, for reading only
      char name[11];
      int rc = dos_name(f->ds, DX(f), name);
      if ((AL(f) & 7) != 0) return fail(f, E_DENIED);
      if (rc < 0) return fail(f, E_PATH);
      if (rc == 0) return fail(f, E_NOT_FOUND);
      OpenFile *of;
      int h = open_file(name, &of);
      debug_log("open %.11s: %d", name, h);
      if (h < 0) return fail(f, static_cast<uint16_t>(-h));
      AX(f) = static_cast<uint16_t>(h);
      return ok();
    }
    case 0x3E: {  // close
      uint16_t h = BX(f);
      if (h == DUMP_HANDLE && dump_open) {
        debug_put('\n');
        dump_open = false;
        return ok();
      }
      if (h < FIRST_HANDLE || h >= FIRST_HANDLE + FILES || !files[h - FIRST_HANDLE].used)
        return fail(f, E_HANDLE);
      files[h - FIRST_HANDLE].used = false;
      debug_log("close %u", h);
      return ok();
    }
    case 0x3F: {  // read
      uint16_t h = BX(f);
      if (h < FIRST_HANDLE || h >= FIRST_HANDLE + FILES || !files[h - FIRST_HANDLE].used)
        return fail(f, E_HANDLE);
      int32_t n = file_read(&files[h - FIRST_HANDLE], f->ds, DX(f), CX(f));
      if (n < 0) return fail(f, E_READ_FAULT);
      AX(f) = static_cast<uint16_t>(n);
      return ok();
    }
    case 0x40:  // write: standard output and error to the screen
      return write_out(f);
    case 0x4C:  // end the program
      leave_program(AL(f));
    case 0x4E: {  // find first
      FindState st;
      st.attrib = static_cast<uint8_t>(CX(f));
      st.next = 0;
      st.magic = FIND_MAGIC;
      int rc = dos_name(f->ds, DX(f), st.pattern);
      if (rc < 0) return fail(f, E_PATH);
      if (rc == 0) return fail(f, E_NO_MORE);
      return find_step(f, &st);
    }
    case 0x4F: {  // find next
      FindState st;
      for (unsigned i = 0; i < sizeof st; ++i)
        reinterpret_cast<uint8_t *>(&st)[i] = peekb(dta_seg, static_cast<uint16_t>(dta_off + i));
      if (st.magic != FIND_MAGIC) return fail(f, E_NO_MORE);
      return find_step(f, &st);
    }
    default:
      debug_log("unsupported DOS function %02Xh (AX=%04Xh)", fn, AX(f));
      return fail(f, E_FUNCTION);
  }
}

namespace {

// ------------------------------------------------------------ the program
const char PROGRAM[] = "KESTRIVOEXE";
const char COMMAND_FILE[] = "CMDLINE TXT";

// The command line from CMDLINE.TXT: its first line that is neither empty
// nor a comment (';'), as the PSP's command tail (" p160 i12").
void command_tail(char *tail, uint8_t *len) {
  *len = 0;
  OpenFile *f;
  int h = open_file(COMMAND_FILE, &f);
  if (h < 0) return;
  char text[512];
  int32_t n = file_read(f, LOADER_SEG, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text)),
                        sizeof text - 1);
  f->used = false;
  if (n <= 0) return;
  text[n] = 0;
  for (char *line = text; *line;) {
    char *end = line;
    while (*end && *end != '\r' && *end != '\n' && *end != 0x1A) ++end;
    char *p = line;
    while (p < end && (*p == ' ' || *p == '\t')) ++p;
    if (p < end && *p != ';') {
      tail[(*len)++] = ' ';
      while (p < end && *len < 126) tail[(*len)++] = *p++;
      while (*len > 1 && (tail[*len - 1] == ' ' || tail[*len - 1] == '\t')) --*len;
      return;
    }
    if (!*end || *end == 0x1A) return;
    line = end + 1;
  }
}

void set_vector(uint8_t v, void (*handler)(void)) {
  pokew(0, static_cast<uint16_t>(v * 4), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)));
  pokew(0, static_cast<uint16_t>(v * 4 + 2), LOADER_SEG);
}

// The environment block: KESTRIVO_SCREENS when the host listens, then the
// program's own name after the strings, as DOS 3 and later give it.
void make_environment() {
  uint16_t off = 0;
  auto put = [&](const char *s) {
    do pokeb(ENV_SEG, off++, static_cast<uint8_t>(*s)); while (*s++);
  };
  if (debug_port) {
    char var[40];
    snprintf(var, sizeof var, "KESTRIVO_SCREENS=%s", DUMP_DIR);
    put(var);
  }
  if (!off) pokeb(ENV_SEG, off++, 0);
  pokeb(ENV_SEG, off++, 0);
  pokew(ENV_SEG, off, 1);
  off = static_cast<uint16_t>(off + 2);
  put(drive & 0x80 ? "C:\\KESTRIVO.EXE" : "A:\\KESTRIVO.EXE");
}

// Loads the MZ executable; 0 on success, or the reason it cannot run.
const char *load_program(uint32_t *entry, uint32_t *stack, uint16_t top) {
  OpenFile *f;
  int h = open_file(PROGRAM, &f);
  if (h == -E_NOT_FOUND) return "KESTRIVO.EXE is not on this disk.";
  if (h < 0) return "KESTRIVO.EXE cannot be read from this disk.";
  uint8_t hdr[28];
  if (file_read(f, LOADER_SEG, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(hdr)), 28) != 28)
    return "KESTRIVO.EXE cannot be read from this disk.";
  auto w = [&](int i) { return static_cast<uint16_t>(hdr[i] | hdr[i + 1] << 8); };
  if (!((hdr[0] == 'M' && hdr[1] == 'Z') || (hdr[0] == 'Z' && hdr[1] == 'M')))
    return "KESTRIVO.EXE is not a DOS executable.";
  uint32_t file_bytes = w(4) * 512u - (w(2) ? 512u - w(2) : 0);
  uint32_t header = w(8) * 16u;
  if (file_bytes > f->size || file_bytes < header) return "KESTRIVO.EXE is damaged.";
  uint32_t image = file_bytes - header;
  uint16_t load = PSP_SEG + 0x10;
  uint32_t paras = (image + 15) / 16 + w(0x0A);
  if (load + paras > top) return "This PC has too little memory for KESTRIVO.EXE.";
  f->pos = header;
  for (uint32_t done = 0; done < image;) {
    uint32_t chunk = image - done > 0x8000 ? 0x8000 : image - done;
    uint16_t seg = static_cast<uint16_t>(load + done / 16);
    if (file_read(f, seg, 0, static_cast<uint16_t>(chunk)) != static_cast<int32_t>(chunk))
      return "KESTRIVO.EXE cannot be read from this disk.";
    done += chunk;
  }
  // Relocations: a segment word at each (offset, segment) of the table.
  uint16_t count = w(6);
  f->pos = w(0x18);
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t item[4];
    if (file_read(f, LOADER_SEG, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(item)), 4) != 4)
      return "KESTRIVO.EXE is damaged.";
    uint16_t seg = static_cast<uint16_t>(load + (item[2] | item[3] << 8));
    uint16_t off = static_cast<uint16_t>(item[0] | item[1] << 8);
    pokew(seg, off, static_cast<uint16_t>(peekw(seg, off) + load));
  }
  f->used = false;
  *stack = static_cast<uint32_t>(load + w(0x0E)) << 16 | w(0x10);
  *entry = static_cast<uint32_t>(load + w(0x16)) << 16 | w(0x14);
  return nullptr;
}

void make_psp(uint16_t top, const char *tail, uint8_t len) {
  for (uint16_t i = 0; i < 256; ++i) pokeb(PSP_SEG, i, 0);
  pokew(PSP_SEG, 0x00, 0x20CD);  // INT 20h
  pokew(PSP_SEG, 0x02, top);
  pokew(PSP_SEG, 0x0A, static_cast<uint16_t>(reinterpret_cast<uintptr_t>(dos_int20_entry)));
  pokew(PSP_SEG, 0x0C, LOADER_SEG);
  pokew(PSP_SEG, 0x2C, ENV_SEG);
  pokeb(PSP_SEG, 0x50, 0xCD);  // INT 21h, RETF
  pokeb(PSP_SEG, 0x51, 0x21);
  pokeb(PSP_SEG, 0x52, 0xCB);
  pokeb(PSP_SEG, 0x80, len);
  far_write(PSP_SEG, 0x81, tail, len);
  pokeb(PSP_SEG, static_cast<uint16_t>(0x81 + len), '\r');
}

// The loader's last words, below what the screen shows (the program's
// usage text stays readable), and a copy of the screen for the host.
[[noreturn]] void final_screen(const char *why, int status) {
  uint8_t mode = peekb(0x40, 0x49);
  BiosRegs r;
  char text[160];
  if (why) {
    snprintf(text, sizeof text, "\n KESTRIVO could not be started: %s\n", why);
    debug_log("not started: %s", why);
  } else {
    snprintf(text, sizeof text, "\n KESTRIVO has ended (exit status %d).\n", status);
    debug_log("exit status %u", static_cast<unsigned>(status));
  }
  put_text(text);
  put_text("\n It is now safe to switch the PC off.\n");
  r = regs(0x0100);
  r.cx = 0x2000;  // no cursor
  bios_int10(&r);
  if (debug_port) {
    char head[48];
    snprintf(head, sizeof head, "kestrivo-screen end t=%lu ", static_cast<unsigned long>(bios_ticks()));
    debug_text(head);
    uint16_t seg = mode == 7 ? 0xB000 : 0xB800;
    for (uint16_t i = 0; i < 4000; ++i) debug_hex(peekb(seg, i));
    debug_put('\n');
  }
  for (;;) asm volatile("sti\n\thlt");
}

}  // namespace

extern "C" [[noreturn]] void loader_main(uint32_t boot_drive) {
  drive = static_cast<uint8_t>(boot_drive);
  debug_port = inb(DEBUG_PORT) == DEBUG_PORT;
  debug_log("loader started from drive %02Xh", drive);
  if (drive & 0x80) {
    BiosRegs r = regs(0x4100);
    r.bx = 0x55AA;
    r.dx = drive;
    bios_int13(&r);
    use_lba = !(r.flags & CARRY) && r.bx == 0xAA55 && (r.cx & 1);
  }
  if (const char *why = mount()) final_screen(why, 0);

  BiosRegs mem = regs(0);
  bios_int12(&mem);
  uint16_t top = static_cast<uint16_t>(mem.ax * 64u);

  char tail[128];
  uint8_t len;
  command_tail(tail, &len);
  uint32_t entry, stack;
  if (const char *why = load_program(&entry, &stack, top)) final_screen(why, 0);
  make_environment();
  make_psp(top, tail, len);
  asm volatile("cli");
  set_vector(0x20, dos_int20_entry);
  set_vector(0x21, dos_int21_entry);
  set_vector(0x22, dos_int20_entry);
  set_vector(0x23, dos_iret_entry);
  set_vector(0x24, dos_iret_entry);
  set_vector(0x2F, dos_iret_entry);
  asm volatile("sti");
  tail[len] = 0;
  debug_log("running KESTRIVO.EXE with command tail \"%s\"", tail);
  uint32_t status = run_program(PSP_SEG, entry, stack);
  final_screen(nullptr, static_cast<int>(status & 0xFF));
}
