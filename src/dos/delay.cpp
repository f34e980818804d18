// SPDX-License-Identifier: GPL-2.0-or-later
// The busy delay, timed by channel 0 of the timer chip (8253/8254).
//
// Polling the counter works with interrupts disabled, where a wait on the
// BIOS tick or on INT 15h 86h (which needs the clock interrupt) would never
// end, and it resolves microseconds. The BIOS runs channel 0 as a square
// wave (mode 3) with the full count: the counter steps down by 2 at
// 1.193182 MHz and wraps every 27.5 ms, so readings taken closer together
// than that give the elapsed time exactly; a longer gap (a slow interrupt
// handler between two readings) only makes the delay longer, never shorter.
// Under a BIOS that uses mode 2 the delay is twice as long.
#include "pc/pc.h"

namespace {
enum { PIT_CHANNEL0 = 0x40, PIT_COMMAND = 0x43, LATCH_CHANNEL0 = 0x00 };
// Counter steps per millisecond in mode 3: 2 x 1193.182, rounded up.
enum { STEPS_PER_MS = 2387 };

uint16_t read_counter(void) {
  uint32_t flags;
  asm volatile("pushfl\n\tpopl %0\n\tcli" : "=r"(flags) : : "memory");
  pc_outb(PIT_COMMAND, LATCH_CHANNEL0);
  uint8_t lo = pc_inb(PIT_CHANNEL0);
  uint8_t hi = pc_inb(PIT_CHANNEL0);
  if (flags & 0x200) asm volatile("sti" ::: "memory");
  return static_cast<uint16_t>(hi << 8 | lo);
}
}  // namespace

void pc_delay_ms(uint16_t ms) {
  uint32_t needed = static_cast<uint32_t>(ms) * STEPS_PER_MS;
  uint32_t elapsed = 0;
  uint16_t previous = read_counter();
  while (elapsed < needed) {
    uint16_t now = read_counter();
    elapsed += static_cast<uint16_t>(previous - now);
    previous = now;
  }
}
