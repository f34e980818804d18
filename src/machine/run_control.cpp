// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/run_control.h"

namespace kestrivo::machine {

// Keeps the record of one run: begin clears it and marks the run active, record_end fills it in
// once, and yield passes control to the harness's callback while the run is active.
const char *outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::running: return "running";
    case Outcome::exited: return "exited";
    case Outcome::idle_forever: return "idle_forever";
    case Outcome::rebooted: return "rebooted";
    case Outcome::no_more_keys: return "no_more_keys";
    case Outcome::break_terminated: return "break_terminated";
    case Outcome::fault: return "fault";
    case Outcome::killed: return "killed";
  }
  return "?";
}

// Steering and both callbacks stay as they were set.
void RunControl::begin() {
  outcome_ = Outcome::running;
  exit_status_ = 0;
  end_message_.clear();
  ended_hooked_ = false;
  kill_ = false;
  active_ = true;
}

void RunControl::record_end(Outcome outcome, int status, const std::string &message,
                            bool keyboard_hooked) {
  if (outcome_ != Outcome::running) return;
  outcome_ = outcome;
  exit_status_ = status;
  end_message_ = message;
  ended_hooked_ = keyboard_hooked;
}

void RunControl::yield() {
  // Calling an empty std::function would throw, hence the second test.
  if (active_ && yield_) yield_();
}

}  // namespace kestrivo::machine
