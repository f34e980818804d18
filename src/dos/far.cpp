// SPDX-License-Identifier: GPL-2.0-or-later
// Far memory of the DOS build. gcc addresses only DGROUP (DS = ES = SS), so
// every other segment (video memory, the BIOS data area, the PSP) is reached
// through FS, or through ES put back at once.
#include "dos/dosint.h"
#include "pc/pc.h"

uint16_t pc_far_seg(const void *) { return ks_dgroup; }

uint16_t pc_far_off(const void *near_ptr) {
  return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(near_ptr));
}

// A far address that names a byte of DGROUP under any segment:offset split.
void *pc_near(uint16_t seg, uint16_t off) {
  uint32_t linear = static_cast<uint32_t>(seg) * 16 + off;
  uint32_t base = static_cast<uint32_t>(ks_dgroup) * 16;
  if (linear < base || linear - base > 0xFFFF) return nullptr;
  return reinterpret_cast<void *>(static_cast<uintptr_t>(linear - base));
}

uint8_t pc_peekb(uint16_t seg, uint16_t off) {
  uint8_t v;
  asm volatile("mov %w1, %%fs\n\tmovb %%fs:(%2), %0"
               : "=q"(v)
               : "r"(seg), "r"(static_cast<uint32_t>(off))
               : "memory");
  return v;
}

uint16_t pc_peekw(uint16_t seg, uint16_t off) {
  uint16_t v;
  asm volatile("mov %w1, %%fs\n\tmovw %%fs:(%2), %0"
               : "=r"(v)
               : "r"(seg), "r"(static_cast<uint32_t>(off))
               : "memory");
  return v;
}

void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value) {
  asm volatile("mov %w0, %%fs\n\tmovb %b2, %%fs:(%1)"
               :
               : "r"(seg), "r"(static_cast<uint32_t>(off)), "q"(value)
               : "memory");
}

void pc_far_read(uint16_t seg, uint16_t off, void *dst, uint16_t count) {
  uint32_t si = off, n = count;
  asm volatile("mov %w3, %%fs\n\trep movsb %%fs:(%%esi), %%es:(%%edi)"
               : "+S"(si), "+D"(dst), "+c"(n)
               : "r"(seg)
               : "memory");
}

void pc_far_write(uint16_t seg, uint16_t off, const void *src, uint16_t count) {
  uint32_t di = off, n = count;
  asm volatile("pushw %%es\n\tmov %w3, %%es\n\trep movsb\n\tpopw %%es"
               : "+S"(src), "+D"(di), "+c"(n)
               : "r"(seg)
               : "memory");
}

uint32_t pc_bios_ticks(void) {
  uint32_t v;
  // One 32-bit read, so the timer interrupt cannot split it.
  asm volatile("mov %w1, %%fs\n\tmovl %%fs:0x6C, %0" : "=r"(v) : "r"(0x40) : "memory");
  return v;
}
