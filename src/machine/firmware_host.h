// SPDX-License-Identifier: GPL-2.0-or-later
// What the software PC's firmware (the keyboard BIOS, DOS) asks of the
// machine it runs in: the port bus, the time a service call costs, the
// interrupts that are due, a wait for a key, the end of a run. The machine
// serves it, as it serves IrqLines to its devices; a part written against it
// knows nothing else of the machine.
#pragma once

#include <cstdint>
#include <string>

#include "machine/run_control.h"

namespace kestrivo::machine {

class FirmwareHost {
 public:
  // Virtual time each kind of wait costs the program.
  static constexpr uint64_t kPortAccessUs = 1;    // one in/out, or one word of rep ins/outs
  static constexpr uint64_t kServiceUs = 1;       // any other service call
  static constexpr uint64_t kEmptyPollUs = 1000;  // INT 16h 01h that finds no key
  static constexpr uint64_t kCalendarReadUs = 100;
  static constexpr uint64_t kTickReadUs = 10;

  virtual ~FirmwareHost() = default;

  virtual uint8_t port_in8(uint16_t port) = 0;
  virtual void port_out8(uint16_t port, uint8_t value) = 0;
  // Every service call starts here: `cost_us` of machine time passes, the
  // harness may stop the program, then due interrupts are delivered.
  virtual void sync(uint64_t cost_us) = 0;
  // Delivers the interrupts that are due, as between two instructions;
  // `force_enabled`: as if IF were set (the BIOS does sti inside INT 16h).
  virtual void deliver_events(bool force_enabled) = 0;
  // The program found the BIOS buffer empty (INT 16h; `blocking`: 00h):
  // the harness gets control, or time passes until the next key can come.
  virtual void wait_for_key(bool blocking) = 0;
  // Ends the run (a reboot, a fault): recorded, then thrown as RunEnded
  // through the program.
  [[noreturn]] virtual void stop_run(Outcome outcome, const std::string &message) = 0;
};

}  // namespace kestrivo::machine
