// SPDX-License-Identifier: GPL-2.0-or-later
// PROBE.EXE: proves the DOS PC services in a real DOS, one line per check
// on standard output ("ok NAME" or "FAIL NAME: detail"), then "done".
// The DOSBox test runs it with its output redirected and reads the lines.
#include <stdio.h>
#include <string.h>

#include "dos/calendar.h"
#include "pc/pc.h"

namespace {
int failures;

void report(const char *name, bool ok, const char *detail = "") {
  char line[160];
  int n = snprintf(line, sizeof line, ok ? "ok %s\n" : "FAIL %s: %s\n", name, detail);
  pc_stdout_write(line, static_cast<uint16_t>(n));
  if (!ok) ++failures;
}

void check_format() {
  char b[64];
  snprintf(b, sizeof b, "[%5d|%-5d|%05d|%x|%X|%ld|%u|%c|%.3s|%%|%-4s|%3X]", -42, 7, -3, 0xbeefu,
           0x1f0u, -100000L, 65535u, 'z', "abcdef", "ab", 0xA);
  report("snprintf", strcmp(b, "[  -42|7    |-0003|beef|1F0|-100000|65535|z|abc|%|ab  |  A]") == 0, b);
  int n = snprintf(b, 5, "%s", "truncated");
  report("snprintf-truncates", n == 9 && strcmp(b, "trun") == 0, b);
}

void check_strings() {
  char b[16] = "abcdefgh";
  memmove(b + 2, b, 6);
  bool up = strcmp(b, "ababcdef") == 0;
  memmove(b, b + 2, 7);
  report("memmove-overlap", up && strcmp(b, "abcdef") == 0, b);
  report("strstr", strstr("No atapi device found", "device") != nullptr &&
                       strstr("abc", "abd") == nullptr && strchr("abc", 0) != nullptr);
  report("strncmp", strncmp("ABCD", "ABCE", 3) == 0 && strncmp("a", "b", 1) < 0 &&
                        strcmp("x", "x") == 0 && memcmp("\x80", "\x01", 1) > 0);
}

void check_heap() {
  // Allocate until full, free all, and the same amount fits again: freed
  // blocks merge back.
  void *blocks[40];
  int n = 0;
  while (n < 40 && (blocks[n] = pc_malloc(4000)) != nullptr) ++n;
  bool distinct = true;
  for (int i = 1; i < n; ++i)
    if (static_cast<char *>(blocks[i]) - static_cast<char *>(blocks[i - 1]) < 4000) distinct = false;
  for (int i = 0; i < n; ++i) pc_free(blocks[i]);
  void *big = pc_malloc(static_cast<uint16_t>(n * 4000));
  char detail[40];
  snprintf(detail, sizeof detail, "%d blocks", n);
  report("heap", n >= 4 && n < 40 && distinct && big != nullptr, detail);
  pc_free(big);
}

void check_far() {
  static char near_buf[8] = "near";
  report("far-near", pc_near(pc_far_seg(near_buf), pc_far_off(near_buf)) == near_buf &&
                         pc_near(static_cast<uint16_t>(pc_far_seg(near_buf) + 1),
                                 static_cast<uint16_t>(pc_far_off(near_buf) - 16)) == near_buf);
  // Video memory row 25 of page 0, put back afterwards.
  uint8_t saved[8], cells[8] = {'D', 0x1E, 'O', 0x1E, 'S', 0x1E, '!', 0x1E}, back[8];
  pc_far_read(0xB800, 3840, saved, 8);
  pc_far_write(0xB800, 3840, cells, 8);
  pc_far_read(0xB800, 3840, back, 8);
  bool peek = pc_peekb(0xB800, 3842) == 'O' && pc_peekw(0xB800, 3844) == 0x1E53;
  pc_pokeb(0xB800, 3846, '?');
  bool poke = pc_peekb(0xB800, 3846) == '?';
  pc_far_write(0xB800, 3840, saved, 8);
  report("far-video", memcmp(back, cells, 8) == 0 && peek && poke);
  report("bios-data", pc_peekw(0x40, 0x4A) == 80);  // columns of the text mode

  // No IDE controller in DOSBox: the data register floats at FFFFh. The
  // string forms move exactly `words` words to and from seg:off.
  static uint8_t port_buf[12];
  memset(port_buf, 0, sizeof port_buf);
  pc_insw(0x1F0, pc_far_seg(port_buf), pc_far_off(port_buf + 2), 4);
  bool in_ok = port_buf[0] == 0 && port_buf[1] == 0 && port_buf[10] == 0 && port_buf[11] == 0;
  for (int i = 2; i < 10; ++i) in_ok = in_ok && port_buf[i] == 0xFF;
  pc_outsw(0x1F0, pc_far_seg(port_buf), pc_far_off(port_buf), 6);
  report("port-strings", in_ok && pc_inb(0x1F7) == 0xFF && pc_inw(0x1F0) == 0xFFFF);
}

void check_dos() {
  uint16_t v = pc_dos_version();
  char d[40];
  snprintf(d, sizeof d, "%u.%02u", v & 0xFF, v >> 8);
  report("dos-version", (v & 0xFF) >= 3, d);
  report("desqview-probe", pc_dos_set_date_probe(0x4445, 0x5351) == 0xFF);
  uint16_t w = pc_multiplex(0x160A);
  snprintf(d, sizeof d, "%04X", w);
  report("windows-probe", w != 0, d);
  int32_t t = pc_time_seconds();
  report("clock", t > dos_calendar_seconds(1982, 1, 1, 0, 0, 0), "");  // after 1982
}

void check_files() {
  char b[64];
  // DATA.DAT holds "ab\r\ncd\r\n\x1Atail", OTHER.DAT anything.
  int h = pc_open("DATA.DAT", PC_O_RDONLY);
  int n = h < 0 ? -1 : pc_read(h, b, sizeof b);
  report("open-read", h >= 0 && n == 13 && memcmp(b, "ab\r\ncd\r\n\x1Atail", 13) == 0);
  report("close", pc_close(h) == 0 && pc_close(h) == -1);
  report("open-missing", pc_open("NOSUCH.TXT", PC_O_RDONLY) == -1);

  PcFile *f = pc_fopen("DATA.DAT", "rt");
  int i = 0;
  for (int c; (c = pc_fgetc(f)) >= 0 && i < 60;) b[i++] = static_cast<char>(c);
  b[i] = 0;
  report("stream-text", f && strcmp(b, "ab\ncd\n") == 0 && pc_feof(f), b);
  pc_fclose(f);
  f = pc_fopen("DATA.DAT", "rb");
  size_t got = pc_fread(b, 1, 40, f);
  report("stream-binary", f && got == 13 && b[8] == 0x1A && pc_feof(f));
  pc_fclose(f);
  f = pc_fopen("DATA.DAT", "rb");
  got = pc_fread(b, 5, 3, f);  // whole items only
  report("stream-items", got == 2 && pc_feof(f));
  pc_fclose(f);
  // A large binary read goes around the buffer; reads after it still follow on.
  f = pc_fopen("BIG.BIN", "rb");
  static uint8_t big[3000];
  bool first = f && pc_fgetc(f) == 0 && pc_fread(big, 1, sizeof big, f) == sizeof big;
  bool in_order = true;
  for (int k = 0; k < 3000; ++k)
    if (big[k] != static_cast<uint8_t>((k + 1) * 7)) in_order = false;
  size_t tail = pc_fread(big, 1, sizeof big, f);
  report("stream-large", first && in_order && tail == 1999 && big[0] == static_cast<uint8_t>(3001 * 7) &&
                             pc_feof(f));
  pc_fclose(f);

  PcFfblk blk;
  int found = 0;
  bool data_ok = false;
  for (int r = pc_findfirst("*.DAT", &blk, PC_FA_NORMAL); r == 0; r = pc_findnext(&blk)) {
    ++found;
    if (strcmp(blk.ff_name, "DATA.DAT") == 0)
      data_ok = blk.ff_fsize == 13 && (blk.ff_fdate >> 9) + 1980 >= 2000;
  }
  snprintf(b, sizeof b, "%d found", found);
  report("find", found == 2 && data_ok, b);
  report("find-none", pc_findfirst("*.XYZ", &blk, PC_FA_NORMAL) == -1);
}

// An interrupt handler of ours on the timer, chaining to the BIOS.
KS_STATE PcVector old_timer;
KS_STATE volatile uint16_t timer_hits;
void timer_handler(void) {
  timer_hits = static_cast<uint16_t>(timer_hits + 1);
  pc_call_vector(old_timer);
}

KS_STATE volatile uint16_t soft_hits;
void soft_handler(void) { soft_hits = static_cast<uint16_t>(soft_hits + 1); }

void check_interrupts() {
  PcVector before = pc_getvect(0x61);
  pc_setvect(0x61, 0x12345678);
  bool roundtrip = pc_getvect(0x61) == 0x12345678;
  pc_setvect(0x61, before);
  report("vectors", roundtrip && pc_getvect(0x61) == before);

  PcVector soft = pc_handler_vector(soft_handler);
  report("handler-same-slot", pc_handler_vector(soft_handler) == soft);
  pc_call_vector(soft);
  pc_call_vector(soft);
  report("call-vector", soft_hits == 2);

  old_timer = pc_getvect(0x08);
  pc_setvect(0x08, pc_handler_vector(timer_handler));
  uint32_t t0 = pc_bios_ticks();
  // DOS work while the timer interrupts it on DOS's own stack.
  for (int i = 0; i < 40; ++i) {
    PcFfblk blk;
    pc_findfirst("*.DAT", &blk, PC_FA_NORMAL);
    pc_delay_ms(10);
  }
  pc_delay_ms(300);
  uint32_t t1 = pc_bios_ticks();
  pc_setvect(0x08, old_timer);
  char d[48];
  snprintf(d, sizeof d, "hits %u ticks %lu", timer_hits, static_cast<unsigned long>(t1 - t0));
  // The BIOS still counted every tick our handler passed on.
  report("timer-chain", timer_hits >= 10 && t1 - t0 + 1 >= timer_hits && t1 - t0 <= timer_hits + 1u,
         d);
}

void check_delay() {
  uint32_t t0 = pc_bios_ticks();
  pc_delay_ms(550);  // ten ticks
  uint32_t dt = pc_bios_ticks() - t0;
  char d[24];
  snprintf(d, sizeof d, "%lu ticks", static_cast<unsigned long>(dt));
  report("delay", dt >= 9 && dt <= 12, d);
  // With interrupts off no tick comes; the delay must end all the same.
  pc_disable();
  pc_delay_ms(300);
  pc_enable();
  t0 = pc_bios_ticks();
  for (int i = 0; i < 100; ++i) pc_delay_ms(1);
  dt = pc_bios_ticks() - t0;
  snprintf(d, sizeof d, "%lu ticks", static_cast<unsigned long>(dt));
  report("delay-1ms", dt >= 1 && dt <= 3, d);  // 100 ms
}
}  // namespace

int main(int ac, char *av[]) {
  char line[100];
  int n = snprintf(line, sizeof line, "args %d [%s] [%s]\n", ac, ac > 1 ? av[1] : "",
                   ac > 2 ? av[2] : "");
  pc_stdout_write(line, static_cast<uint16_t>(n));
  check_format();
  check_strings();
  check_heap();
  check_far();
  check_dos();
  check_files();
  check_interrupts();
  check_delay();
  pc_stdout_write("done\n", 5);
  return failures ? 1 : 42;
}
