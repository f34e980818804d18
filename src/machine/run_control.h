// SPDX-License-Identifier: GPL-2.0-or-later
// How a run of the program on the software PC ends, and how the harness
// (session.h) steers it: whether a run is active, where the program hands
// control back, and what it recorded at its end.
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <string>

namespace kestrivo::machine {

// How a run ended.
enum class Outcome {
  running,           // not ended (or never started)
  exited,            // back to DOS: exit_status() holds AL
  idle_forever,      // the program entered its endless idle (last screen)
  rebooted,          // Ctrl-Alt-Del reached the BIOS
  no_more_keys,      // waited for a key that nothing will ever press
  break_terminated,  // DOS ended the program on Ctrl-C / Ctrl-Break
  fault,             // the program did something that would crash a PC
  killed,            // the harness stopped the run
};
const char *outcome_name(Outcome outcome);

// Thrown through the program's code when its run ends (exit, idle, reboot,
// ...). A run catches it; a test that calls a stage directly through
// MachineScope sees it (see run_stage in tests/support).
class RunEnded : public std::exception {
 public:
  RunEnded(Outcome outcome, std::string message) : outcome_(outcome), message_(std::move(message)) {}
  Outcome outcome() const { return outcome_; }
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  Outcome outcome_;
  std::string message_;
};

class RunControl {
 public:
  // Where the harness takes control back: nowhere of its own accord, at
  // the program's next key wait, or once machine time reaches a target.
  enum class Steer { free, until_key_wait, until_time };

  // A run starts: nothing recorded, active.
  void begin();
  // The first end of a run is the one kept.
  void record_end(Outcome outcome, int status, const std::string &message, bool keyboard_hooked);
  Outcome outcome() const { return outcome_; }
  int exit_status() const { return exit_status_; }
  const std::string &end_message() const { return end_message_; }
  bool ended_with_keyboard_hooked() const { return ended_hooked_; }

  void set_active(bool active) { active_ = active; }
  bool active() const { return active_; }

  void set_steering(Steer mode, uint64_t target_us = 0) { steer_ = mode, target_us_ = target_us; }
  Steer steering() const { return steer_; }
  uint64_t target_us() const { return target_us_; }
  bool steered() const { return active_ && bool(yield_); }

  void set_yield(std::function<void()> yield) { yield_ = std::move(yield); }
  // Hands control to the harness; back when it gives it back. Nothing
  // happens outside an active run or without a harness.
  void yield();
  void request_kill() { kill_ = true; }
  bool kill_requested() const { return kill_; }

  void set_wait_observer(std::function<void()> observer) { wait_observer_ = std::move(observer); }
  const std::function<void()> &wait_observer() const { return wait_observer_; }

 private:
  Outcome outcome_ = Outcome::running;
  int exit_status_ = 0;
  std::string end_message_;
  bool ended_hooked_ = false;
  bool active_ = false;
  Steer steer_ = Steer::free;
  uint64_t target_us_ = 0;
  std::function<void()> yield_;
  std::function<void()> wait_observer_;
  bool kill_ = false;
};

}  // namespace kestrivo::machine
