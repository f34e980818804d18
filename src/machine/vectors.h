// SPDX-License-Identifier: GPL-2.0-or-later
// The CPU's side of interrupts on the software PC: the interrupt vector
// table at 0000:0000, the code its entries point at, and the interrupt flag.
//
// The BIOS's and DOS's handlers are host functions at far addresses of their
// own (the machine installs them); the program's handlers get addresses in a
// code segment of their own (pc_handler_vector). A vector that points
// anywhere else is a jump into nothing: the run ends as a fault.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "machine/memory.h"
#include "pc/pc.h"

namespace kestrivo::machine {

class Vectors {
 public:
  // Where the firmware's handlers sit: BIOS code in the ROM segment, DOS
  // code low in memory.
  static constexpr uint16_t kBiosSeg = 0xF000, kDosSeg = 0x0070;
  // A call where no handler is: ends the run, does not return.
  using Fault = std::function<void(const std::string &)>;

  // Every vector points at the BIOS's bare interrupt return.
  Vectors(Memory &mem, Fault fault);
  Vectors(const Vectors &) = delete;
  Vectors &operator=(const Vectors &) = delete;

  PcVector get(uint8_t n) const;
  void set(uint8_t n, PcVector value);
  // Points vector `n` at a firmware handler in segment `seg`.
  void install(uint8_t n, uint16_t seg, std::function<void()> handler);

  // The far address the program's handler is called at (pc_handler_vector).
  PcVector program_handler(PcHandler handler);
  // Vector `n` points at a handler of the program.
  bool is_program_handler(uint8_t n) const;

  // pushf, far call: the handler runs with the flags as they are and its
  // interrupt return restores them.
  void call(PcVector value);
  // Interrupt `n` taken (INT n, or the CPU acknowledging an IRQ): IF is
  // clear while the handler runs.
  void run(uint8_t n);

  bool interrupts_enabled() const { return if_; }
  void disable() { if_ = false; }
  void enable() { if_ = true; }

 private:
  void call_value(PcVector value);
  int program_index(PcVector value) const;  // -1: not a program handler

  Memory &mem_;
  Fault fault_;
  bool if_ = true;
  std::map<PcVector, std::function<void()>> firmware_;
  std::vector<PcHandler> program_;
};

}  // namespace kestrivo::machine
