// SPDX-License-Identifier: GPL-2.0-or-later
// Running one stage of the program directly on a machine, as a test does
// without a Session: the machine is current and the program's state fresh
// for the call, and an end of the run (exit, idle, reboot, no more keys)
// comes back as the outcome instead of an exception.
#pragma once

#include <functional>

#include "machine/machine.h"

namespace kestrivo::test {

// Calls `stage` on the machine that is current already, keeping the state a
// test has set up, with the end of the run caught as for run_stage.
inline machine::Outcome outcome_of(const std::function<void()> &stage) {
  try {
    stage();
  } catch (const machine::RunEnded &e) {
    return e.outcome();
  }
  return machine::Outcome::running;
}

inline machine::Outcome run_stage(machine::Machine &m, const std::function<void()> &stage) {
  machine::MachineScope scope(m);
  return outcome_of(stage);
}

}  // namespace kestrivo::test
