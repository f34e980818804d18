// SPDX-License-Identifier: GPL-2.0-or-later
// The KESTRIVO boot loader: started by the boot sector, it runs KESTRIVO.EXE
// straight from the boot disk's FAT file system and gives it the DOS
// services it uses, and no others, over BIOS disk calls (INT 13h),
// read-only. It answers as plain DOS 5.0: no multitasker, no Windows, no
// OS/2. When the program ends, or cannot start, the last screen says so and
// that the PC may be switched off.
//
// Its parts: fat.cpp (the file system), mz.cpp (the executable) and
// files.cpp (DOS's handles and directory search), which build for the host
// too; dos_services.cpp (INT 21h); bios.cpp (the BIOS, the screen, the
// host's port); entry.S (start-up, the interrupt entries).
//
// With qemu's debug console or Bochs's port E9h hack, the loader tells the
// host what happens: log lines, the program's standard output and the
// program's own screen dumps (the environment names KESTRIVO_SCREENS, and
// the files it creates there go to the port).
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "boot/bios.h"
#include "boot/dos_services.h"
#include "boot/fat.h"
#include "boot/mz.h"
#include "pc/pc.h"

extern "C" {
uint32_t run_program(uint32_t psp, uint32_t entry, uint32_t stack);
void dos_int21_entry(void);
void dos_int20_entry(void);
void dos_iret_entry(void);
// The first 64 bytes of the boot sector, copied by the start-up code.
uint8_t boot_bpb[64] = {1};
}

namespace {

const char PROGRAM[] = "KESTRIVOEXE";
const char COMMAND_FILE[] = "CMDLINE TXT";

// The command line from CMDLINE.TXT: its first line that is neither empty
// nor a comment (';'), as the PSP's command tail (" p160 i12").
void command_tail(char *tail, uint8_t *len) {
  *len = 0;
  FatFile f;
  if (fat_open(&boot_volume, COMMAND_FILE, &f) != FAT_OK) return;
  char text[512];
  uint32_t n;
  if (fat_read(&boot_volume, &f, text, sizeof text - 1, &n) != FAT_OK || !n) return;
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

uint16_t near_off(void (*handler)(void)) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(handler)); }

void set_vector(uint8_t v, void (*handler)(void)) {
  uint16_t vector[2] = {near_off(handler), LOADER_SEG};
  pc_far_write(0, static_cast<uint16_t>(v * 4), vector, 4);
}

// The environment block: KESTRIVO_SCREENS when the host listens, then the
// program's own name after the strings, as DOS 3 and later give it.
void make_environment() {
  uint16_t off = 0;
  auto put = [&](const char *s) {
    do pc_pokeb(ENV_SEG, off++, static_cast<uint8_t>(*s)); while (*s++);
  };
  if (debug_port) {
    char var[40];
    snprintf(var, sizeof var, "KESTRIVO_SCREENS=%s", DOS_DUMP_DIR);
    put(var);
  }
  if (!off) pc_pokeb(ENV_SEG, off++, 0);
  pc_pokeb(ENV_SEG, off++, 0);
  pc_pokeb(ENV_SEG, off++, 1);
  pc_pokeb(ENV_SEG, off++, 0);
  put(boot_drive & 0x80 ? "C:\\KESTRIVO.EXE" : "A:\\KESTRIVO.EXE");
}

// Loads KESTRIVO.EXE; null on success, or the reason it cannot run.
const char *load_program(MzProgram *program, uint16_t top) {
  FatFile f;
  FatResult rc = fat_open(&boot_volume, PROGRAM, &f);
  if (rc == FAT_NOT_FOUND) return "KESTRIVO.EXE is not on this disk.";
  if (rc == FAT_DAMAGED) return "KESTRIVO.EXE is damaged.";
  if (rc != FAT_OK) return "KESTRIVO.EXE cannot be read from this disk.";
  switch (mz_load(&boot_volume, &f, PSP_SEG + 0x10, top, program)) {
    case MZ_OK: return nullptr;
    case MZ_EMPTY: return "KESTRIVO.EXE is empty.";
    case MZ_NOT_EXE: return "KESTRIVO.EXE is not a DOS executable.";
    case MZ_DAMAGED: return "KESTRIVO.EXE is damaged.";
    case MZ_TOO_LARGE: return "This PC has too little memory for KESTRIVO.EXE.";
    case MZ_READ_ERROR: break;
  }
  return "KESTRIVO.EXE cannot be read from this disk.";
}

void make_psp(uint16_t top, const char *tail, uint8_t len) {
  uint8_t psp[256];
  memset(psp, 0, sizeof psp);
  auto word = [&](int at, uint16_t v) {
    psp[at] = static_cast<uint8_t>(v);
    psp[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  word(0x00, 0x20CD);  // INT 20h
  word(0x02, top);
  word(0x0A, near_off(dos_int20_entry));
  word(0x0C, LOADER_SEG);
  word(0x2C, ENV_SEG);
  psp[0x50] = 0xCD;  // INT 21h, RETF
  psp[0x51] = 0x21;
  psp[0x52] = 0xCB;
  psp[0x80] = len;
  memcpy(psp + 0x81, tail, len);
  psp[0x81 + len] = '\r';
  pc_far_write(PSP_SEG, 0, psp, sizeof psp);
}

// The loader's last words, below what the screen shows (the program's
// usage text stays readable), and a copy of the screen for the host.
[[noreturn]] void final_screen(const char *why, int status) {
  uint8_t mode = pc_peekb(0x40, 0x49);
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
  DosRegs r = bios_regs(0x0100);
  r.cx = 0x2000;  // no cursor
  intcall_10(&r);
  if (debug_port) {
    char head[48];
    snprintf(head, sizeof head, "kestrivo-screen end t=%lu ", static_cast<unsigned long>(pc_bios_ticks()));
    debug_text(head);
    uint16_t seg = mode == 7 ? 0xB000 : 0xB800;
    for (uint16_t i = 0; i < 4000; ++i) debug_hex(pc_peekb(seg, i));
    debug_put('\n');
  }
  for (;;) asm volatile("sti\n\thlt");
}

}  // namespace

extern "C" [[noreturn]] void loader_main(uint32_t drive) {
  debug_port = pc_inb(0xE9) == 0xE9;
  debug_log("loader started from drive %02Xh", static_cast<uint8_t>(drive));
  disk_init(static_cast<uint8_t>(drive), boot_bpb);
  FatResult mounted = fat_mount(&boot_volume, boot_bpb, disk_read, nullptr);
  if (mounted != FAT_OK) final_screen(fat_why(mounted), 0);

  DosRegs mem = bios_regs(0);
  intcall_12(&mem);
  uint16_t top = static_cast<uint16_t>(mem.ax * 64u);

  char tail[128];
  uint8_t len;
  command_tail(tail, &len);
  MzProgram program;
  if (const char *why = load_program(&program, top)) final_screen(why, 0);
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
  uint32_t status = run_program(PSP_SEG, program.entry, program.stack);
  final_screen(nullptr, static_cast<int>(status & 0xFF));
}
