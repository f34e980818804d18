// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal front end of a software PC: the one that `kestrivo-sim` and
// `kestrivo` share. It runs the program's entry on a Machine drawn on a
// Terminal and fed by its keys.
//
// While the program runs, the machine's host hooks come here: whenever the
// program waits (an empty keyboard poll, a key read, a delay) the screen is
// drawn if it changed and the wait is spent blocked on terminal input, so
// typed keys reach the PC's keyboard at once and no core is burnt; during
// long work the screen is drawn at least every 40 ms. A resize redraws.
//
// Signals: SIGINT, SIGQUIT, SIGTERM, SIGHUP and SIGTSTP end the run cleanly
// at once (the hook throws machine::RunEnded and the caller restores the
// terminal and releases what it holds) -- except while the program is in its
// critical part (pc_critical: the transfer and the countdown), when they wait
// until it is over and then end the run. The end of the terminal's input (the
// terminal went away) counts as a SIGHUP. Ctrl-] is the PC's power switch
// where the options allow it. A scripted run without a terminal keeps the
// same signal rules.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "machine/machine.h"
#include "machine/run_entry.h"
#include "terminal/terminal.h"

namespace kestrivo::terminal {

struct ConsoleOptions {
  double speed = 1.0;      // machine time per real time (the machine's clock)
  bool power_key = true;   // Ctrl-] switches the PC off
  std::string idle_status; // the status line once the program idles at its last screen
};

class Console {
 public:
  enum class Stop { none, power_off, signal };

  // Installs the machine's host hooks; the destructor removes them.
  Console(machine::Machine &machine, Terminal &terminal, ConsoleOptions options = {});
  // Without a terminal (a scripted run): only the signal rules, and the run
  // ends at the last screen's idle.
  explicit Console(machine::Machine &machine);
  ~Console();
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // Runs the program's entry to its end. After the endless idle of the last
  // screen the screen stays until the power key, an ending signal or the end
  // of the terminal's input. Returns the run's outcome; stop() says what
  // ended it from outside.
  machine::Outcome run(const machine::Entry &entry, int argc, char **argv);

  // Why the run was stopped from outside (after RunEnded came out of it, or
  // at the last screen).
  Stop stop() const { return stop_; }
  int stop_signal() const { return stop_signal_; }

  // Draws the PC's screen if it changed since the last drawing.
  void draw();

  // Called with true when the program's critical part begins (at its next
  // service call, the ending signals already held) and with false when it
  // ends, or when the console goes while it lasts: for what else the host
  // holds back meanwhile (the system's shutdown and sleep).
  void on_critical(std::function<void(bool)> call) { on_critical_ = std::move(call); }

  // After the run: keeps the last screen until the power key, an ending
  // signal or the end of the terminal's input. Returns what ended it.
  Stop wait_for_power_off();

 private:
  void pass_time(uint64_t us);
  void on_sync();
  void check();
  void take_keys(int timeout_ms);
  [[noreturn]] void end_run(Stop why);

  Console(machine::Machine &machine, Terminal *terminal, ConsoleOptions options);

  machine::Machine &machine_;
  Terminal *terminal_;
  ConsoleOptions options_;
  uint64_t drawn_generation_ = UINT64_MAX;
  std::chrono::steady_clock::time_point last_draw_;
  Stop stop_ = Stop::none;
  int stop_signal_ = 0;
  std::function<void(bool)> on_critical_;
  bool critical_ = false;  // as last told on_critical_
};

}  // namespace kestrivo::terminal
