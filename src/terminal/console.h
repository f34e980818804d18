// A software PC on a terminal: the glue between a Machine and a Terminal.
//
// While the program runs, the machine's host hooks come here: whenever the
// program waits (an empty keyboard poll, a key read, a delay) the screen is
// drawn if it changed and the wait is spent blocked on terminal input, so
// typed keys reach the PC's keyboard at once and no core is burnt; during
// long work the screen is drawn at least every 50 ms.
//
// The reboot-key lock of the program is the signal lock: while the keyboard
// vector points at a program handler, SIGINT, SIGQUIT, SIGTERM, SIGHUP and
// SIGTSTP are ignored; otherwise they end the run (the hook throws
// machine::RunEnded) and the host restores the terminal. Ctrl-] is the PC's
// power switch.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "machine/machine.h"
#include "terminal/terminal.h"

namespace kestrivo::terminal {

struct ConsoleOptions {
  double speed = 1.0;      // machine time per real time (the machine's clock)
  bool power_key = true;   // Ctrl-] switches the PC off
};

class Console {
 public:
  enum class Stop { none, power_off, signal };

  // Installs the machine's host hooks; the destructor removes them.
  Console(machine::Machine &machine, Terminal &terminal, ConsoleOptions options = {});
  ~Console();
  Console(const Console &) = delete;
  Console &operator=(const Console &) = delete;

  // Why the run was stopped from outside (after RunEnded came out of it).
  Stop stop() const { return stop_; }
  int stop_signal() const { return stop_signal_; }

  // Draws the PC's screen if it changed since the last drawing.
  void draw();

  // After the run: keeps the last screen until the power key, an ending
  // signal or the end of the terminal's input. Returns what ended it.
  Stop wait_for_power_off();

 private:
  void pass_time(uint64_t us);
  void on_sync();
  void check();
  void take_keys(int timeout_ms);
  [[noreturn]] void end_run(Stop why);

  machine::Machine &machine_;
  Terminal &terminal_;
  ConsoleOptions options_;
  uint64_t drawn_generation_ = UINT64_MAX;
  std::chrono::steady_clock::time_point last_draw_;
  Stop stop_ = Stop::none;
  int stop_signal_ = 0;
};

}  // namespace kestrivo::terminal
