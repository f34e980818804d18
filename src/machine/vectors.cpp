// SPDX-License-Identifier: GPL-2.0-or-later
// The vector table and the calls through it (see vectors.h).
#include "machine/vectors.h"

#include <cstdio>

namespace kestrivo::machine {
namespace {

// Keeps the interrupt vector table in the machine's memory and turns a far address back into a
// host function to run. install and program_handler give out the addresses; run reads one from the
// table and hands it to call_value, which tries the firmware map, then the program's handlers,
// then faults. call takes the address directly.
constexpr uint16_t kBiosIret = 0xFF53;
constexpr uint16_t kProgramCodeSeg = 0x0F00, kProgramHandlerBase = 0x0100;

constexpr PcVector far(uint16_t seg, uint16_t off) { return PcVector(seg) << 16 | off; }

// Interrupt state across a handler call: cleared while it runs, as the CPU
// does, and given back by its interrupt return, even when the run ends
// inside it.
class InterruptFrame {
 public:
  // The flag is saved before it is cleared. The destructor writes through the reference, so an
  // enable() or disable() inside the handler does not outlast the call.
  InterruptFrame(bool &flag, bool clear) : flag_(flag), saved_(flag) {
    if (clear) flag_ = false;
  }
  ~InterruptFrame() { flag_ = saved_; }

 private:
  bool &flag_;
  bool saved_;
};

}  // namespace

Vectors::Vectors(Memory &mem, Fault fault) : mem_(mem), fault_(std::move(fault)) {
  firmware_[far(kBiosSeg, kBiosIret)] = [] {};
  for (int n = 0; n < 256; ++n) set(uint8_t(n), far(kBiosSeg, kBiosIret));
}

PcVector Vectors::get(uint8_t n) const {
  return PcVector(mem_.peek16(0, uint16_t(n * 4 + 2))) << 16 | mem_.peek16(0, uint16_t(n * 4));
}

void Vectors::set(uint8_t n, PcVector value) {
  mem_.poke16(0, uint16_t(n * 4), uint16_t(value));
  mem_.poke16(0, uint16_t(n * 4 + 2), uint16_t(value >> 16));
}

void Vectors::install(uint8_t n, uint16_t seg, std::function<void()> handler) {
  // The offset depends on the vector number alone, so a second install in the same segment
  // replaces the first handler; n = 255 gives E7F8h.
  PcVector at = far(seg, uint16_t(0xE000 + n * 8));
  firmware_[at] = std::move(handler);
  set(n, at);
}

int Vectors::program_index(PcVector value) const {
  uint16_t seg = uint16_t(value >> 16), off = uint16_t(value);
  // Accepts just the 4-byte steps program_handler gives out: 0F00:0108 is index 2, 0F00:0102 is
  // refused.
  if (seg != kProgramCodeSeg || off < kProgramHandlerBase || (off - kProgramHandlerBase) % 4 != 0)
    return -1;
  size_t i = size_t((off - kProgramHandlerBase) / 4);
  return i < program_.size() ? int(i) : -1;
}

bool Vectors::is_program_handler(uint8_t n) const { return program_index(get(n)) >= 0; }

PcVector Vectors::program_handler(PcHandler handler) {
  if (!handler) fault_("pc_handler_vector of a null handler");
  // A known handler keeps its index and new ones are appended, so addresses already given out stay
  // valid.
  size_t i = 0;
  while (i < program_.size() && program_[i] != handler) ++i;
  if (i == program_.size()) program_.push_back(handler);
  return far(kProgramCodeSeg, uint16_t(kProgramHandlerBase + i * 4));
}

void Vectors::call_value(PcVector value) {
  auto firmware = firmware_.find(value);
  if (firmware != firmware_.end()) {
    firmware->second();
    return;
  }
  int i = program_index(value);
  if (i >= 0) {
    program_[size_t(i)]();
    return;
  }
  char text[80];
  std::snprintf(text, sizeof text, "call to %04X:%04X, where no handler is", unsigned(value >> 16),
                unsigned(value & 0xFFFF));
  fault_(text);
}

void Vectors::call(PcVector value) {
  InterruptFrame frame(if_, false);
  call_value(value);
}

void Vectors::run(uint8_t n) {
  InterruptFrame frame(if_, true);
  call_value(get(n));
}

}  // namespace kestrivo::machine
