// SPDX-License-Identifier: GPL-2.0-or-later
// The program's heap: what DGROUP has between the end of .bss and the
// stack. First fit over a list of blocks, each headed by its size in bytes
// (header included, even) with bit 0 set while it is in use; neighbouring
// free blocks are merged as the list is walked.
#include "dos/dosint.h"
#include "pc/pc.h"

extern "C" char __heap_start[], __heap_end[];

namespace {
uint16_t *heap_first;
uint16_t *heap_limit;

uint16_t *next_block(uint16_t *b) {
  return reinterpret_cast<uint16_t *>(reinterpret_cast<char *>(b) + (*b & ~1u));
}
}  // namespace

void dos_heap_init(void) {
  heap_first = reinterpret_cast<uint16_t *>(__heap_start);
  heap_limit = reinterpret_cast<uint16_t *>(__heap_end);
  *heap_first = static_cast<uint16_t>(__heap_end - __heap_start) & ~1u;
}

void *pc_malloc(uint16_t size) {
  if (size > 0xFFF0) return nullptr;
  uint16_t need = static_cast<uint16_t>((size + 2 + 1) & ~1u);
  if (need < 4) need = 4;
  for (uint16_t *b = heap_first; b < heap_limit; b = next_block(b)) {
    if (*b & 1) continue;
    for (uint16_t *n = next_block(b); n < heap_limit && !(*n & 1); n = next_block(b))
      *b = static_cast<uint16_t>(*b + *n);
    if (*b < need) continue;
    if (*b - need >= 4) {
      uint16_t *rest = reinterpret_cast<uint16_t *>(reinterpret_cast<char *>(b) + need);
      *rest = static_cast<uint16_t>(*b - need);
      *b = need;
    }
    *b |= 1;
    return b + 1;
  }
  return nullptr;
}

void pc_free(void *block) {
  if (!block) return;
  uint16_t *b = static_cast<uint16_t *>(block) - 1;
  *b &= static_cast<uint16_t>(~1u);
}
