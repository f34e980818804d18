// SPDX-License-Identifier: GPL-2.0-or-later
// Interrupt vectors and the program's interrupt handlers.
//
// A handler of the program is a plain C function. pc_handler_vector gives it
// one of the assembler entry stubs of start.S, which save the interrupted
// state, set up DGROUP and a stack, call the function and iret.
#include "dos/dosint.h"
#include "pc/pc.h"

enum { ISR_SLOTS = 8, ISR_LEVELS = 4, ISR_LEVEL = 1024 };

extern "C" {
// Used by the stubs.
PcHandler ks_isr_handlers[ISR_SLOTS];
uint16_t ks_isr_sp;     // top of the next free level of the interrupt stack
uint16_t ks_isr_floor;  // lowest top a level may have
extern const uint32_t ks_isr_stubs[ISR_SLOTS];
void ks_call_vector(PcVector value);
}

namespace {

uint8_t isr_stack[ISR_LEVELS * ISR_LEVEL] __attribute__((aligned(16)));

// The vectors the program changed, with what they held first, so that an
// exit cannot leave one pointing into memory DOS takes back.
struct SavedVector {
  uint8_t used;
  uint8_t vector;
  PcVector original;
};
SavedVector saved[16];

bool is_our_stub(PcVector v) {
  if ((v >> 16) != dos_code_seg()) return false;
  for (int i = 0; i < ISR_SLOTS; ++i)
    if ((v & 0xFFFF) == ks_isr_stubs[i]) return true;
  return false;
}

}  // namespace

uint16_t dos_code_seg(void) {
  uint16_t cs;
  asm("mov %%cs, %0" : "=r"(cs));
  return cs;
}

void dos_vectors_init(void) {
  ks_isr_sp = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(isr_stack + sizeof isr_stack) - 4);
  ks_isr_floor = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(isr_stack) + ISR_LEVEL);
}

PcVector pc_getvect(uint8_t vector) {
  DosRegs r = dos_regs(static_cast<uint16_t>(0x3500 | vector));
  intcall_21(&r);
  return static_cast<PcVector>(r.es) << 16 | r.bx;
}

void pc_setvect(uint8_t vector, PcVector value) {
  int slot = -1;
  for (int i = 0; i < 16; ++i) {
    if (saved[i].used && saved[i].vector == vector) {
      slot = -2;
      break;
    }
    if (!saved[i].used && slot == -1) slot = i;
  }
  if (slot >= 0) {
    saved[slot].original = pc_getvect(vector);
    saved[slot].vector = vector;
    saved[slot].used = 1;
  }
  DosRegs r = dos_regs(static_cast<uint16_t>(0x2500 | vector));
  r.ds = static_cast<uint16_t>(value >> 16);
  r.dx = static_cast<uint16_t>(value);
  intcall_21(&r);
}

void dos_vectors_restore(void) {
  for (int i = 0; i < 16; ++i)
    if (saved[i].used && is_our_stub(pc_getvect(saved[i].vector))) {
      DosRegs r = dos_regs(static_cast<uint16_t>(0x2500 | saved[i].vector));
      r.ds = static_cast<uint16_t>(saved[i].original >> 16);
      r.dx = static_cast<uint16_t>(saved[i].original);
      intcall_21(&r);
    }
}

PcVector pc_handler_vector(PcHandler handler) {
  int slot = -1;
  for (int i = 0; i < ISR_SLOTS && slot < 0; ++i)
    if (ks_isr_handlers[i] == handler) slot = i;
  for (int i = 0; i < ISR_SLOTS && slot < 0; ++i)
    if (!ks_isr_handlers[i]) slot = i;
  // Eight handlers are more than the program ever installs; a null vector
  // is the honest answer to a ninth.
  if (slot < 0) return 0;
  ks_isr_handlers[slot] = handler;
  return static_cast<PcVector>(dos_code_seg()) << 16 | ks_isr_stubs[slot];
}

void pc_call_vector(PcVector value) { ks_call_vector(value); }
