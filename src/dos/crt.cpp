// SPDX-License-Identifier: GPL-2.0-or-later
// The C side of the start-up: heap, handlers, the environment, the
// command line from the PSP, static constructors, then main and the exit.
#include <string.h>

#include "dos/dosint.h"
#include "pc/pc.h"

int main(int ac, char *av[]);

extern "C" {
uint16_t ks_psp;
uint16_t ks_dgroup;
typedef void (*Constructor)(void);
extern Constructor __init_array_start[], __init_array_end[];
}

namespace {
enum { MAX_ARGS = 16 };
char command_tail[128];
char program_path[80];
char *argv[MAX_ARGS + 1];

uint16_t environment_segment(void) { return pc_peekw(ks_psp, 0x2C); }

// The offset of the byte after the environment's strings (its empty
// string), or 0xFFFF when there is no environment.
uint16_t environment_end(uint16_t env) {
  if (!env) return 0xFFFF;
  uint16_t off = 0;
  while (pc_peekb(env, off)) {
    while (pc_peekb(env, off)) ++off;
    ++off;
    if (off > 0x7FF0) return 0xFFFF;
  }
  return static_cast<uint16_t>(off + 1);
}

int split_command_line(void) {
  uint8_t len = pc_peekb(ks_psp, 0x80);
  if (len > 126) len = 126;
  pc_far_read(ks_psp, 0x81, command_tail, len);
  command_tail[len] = 0;
  char *cr = strchr(command_tail, '\r');
  if (cr) *cr = 0;

  // DOS 3 and later put the program's full name after the environment.
  strcpy(program_path, "KESTRIVO.EXE");
  uint16_t env = environment_segment();
  uint16_t end = environment_end(env);
  if (end != 0xFFFF && pc_peekw(env, end) >= 1) {
    uint16_t off = static_cast<uint16_t>(end + 2);
    uint16_t i = 0;
    for (uint8_t c; i + 1u < sizeof program_path && (c = pc_peekb(env, off + i)) != 0; ++i)
      program_path[i] = static_cast<char>(c);
    if (i) program_path[i] = 0;
  }

  int ac = 0;
  argv[ac++] = program_path;
  for (char *p = command_tail; *p && ac < MAX_ARGS;) {
    while (*p == ' ' || *p == '\t') *p++ = 0;
    if (!*p) break;
    argv[ac++] = p;
    while (*p && *p != ' ' && *p != '\t') ++p;
  }
  argv[ac] = nullptr;
  return ac;
}
}  // namespace

int dos_getenv(const char *name, char *buf, uint16_t size) {
  uint16_t env = environment_segment();
  if (!env || !size) return 0;
  size_t n = strlen(name);
  uint16_t off = 0;
  while (pc_peekb(env, off) && off < 0x7FF0) {
    size_t i = 0;
    while (i < n && pc_peekb(env, static_cast<uint16_t>(off + i)) == static_cast<uint8_t>(name[i])) ++i;
    if (i == n && pc_peekb(env, static_cast<uint16_t>(off + n)) == '=') {
      uint16_t v = static_cast<uint16_t>(off + n + 1);
      uint16_t k = 0;
      for (uint8_t c; k + 1 < size && (c = pc_peekb(env, static_cast<uint16_t>(v + k))) != 0; ++k)
        buf[k] = static_cast<char>(c);
      buf[k] = 0;
      return 1;
    }
    while (pc_peekb(env, off)) ++off;
    ++off;
  }
  return 0;
}

extern "C" [[noreturn]] void ks_dos_start(void) {
  dos_heap_init();
  dos_vectors_init();
  dos_dump_init();
  int ac = split_command_line();
  for (Constructor *c = __init_array_start; c < __init_array_end; ++c) (*c)();
  pc_exit(main(ac, argv));
}
