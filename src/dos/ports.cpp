// SPDX-License-Identifier: GPL-2.0-or-later
// Port I/O and the interrupt flag.
#include "pc/pc.h"

uint8_t pc_inb(uint16_t port) {
  uint8_t v;
  asm volatile("inb %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

uint16_t pc_inw(uint16_t port) {
  uint16_t v;
  asm volatile("inw %1, %0" : "=a"(v) : "Nd"(port));
  return v;
}

void pc_outb(uint16_t port, uint8_t value) { asm volatile("outb %0, %1" : : "a"(value), "Nd"(port)); }

void pc_outw(uint16_t port, uint16_t value) { asm volatile("outw %0, %1" : : "a"(value), "Nd"(port)); }

void pc_insw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words) {
  uint32_t di = off, n = words;
  asm volatile("pushw %%es\n\tmov %w3, %%es\n\trep insw\n\tpopw %%es"
               : "+D"(di), "+c"(n)
               : "d"(port), "r"(seg)
               : "memory");
}

void pc_outsw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words) {
  uint32_t si = off, n = words;
  // DS is the source segment of outs; nothing else touches memory meanwhile.
  asm volatile("pushw %%ds\n\tmov %w3, %%ds\n\trep outsw\n\tpopw %%ds"
               : "+S"(si), "+c"(n)
               : "d"(port), "r"(seg)
               : "memory");
}

void pc_disable(void) { asm volatile("cli" ::: "memory"); }
void pc_enable(void) { asm volatile("sti" ::: "memory"); }

// Real DOS: IRQ 8-15 come through the slave controller.
int pc_device_irqs(void) { return 1; }
