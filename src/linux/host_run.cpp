// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/host_run.h"

#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "flow/kestrivo.h"
#include "linux/inhibit.h"
#include "machine/run_entry.h"
#include "terminal/console.h"
#include "terminal/terminal.h"

namespace kestrivo::machine::linuxpc {

namespace {

void write_stdout(const Machine &m) {
  std::string text = m.dos().stdout_text();
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

// The outcome of one run as an exit status of the process: the program's
// own, or 128 + N for signal N (which may also end the last screen).
int finish(const Machine &m, int stop_signal) {
  write_stdout(m);
  if (m.run().outcome() == Outcome::fault)
    std::fprintf(stderr, "kestrivo: %s\n", m.run().end_message().c_str());
  if (stop_signal) {
    // The screen is gone with the terminal: say how the flash ended, if
    // one was tried.
    if (!m.critical_outcome().empty())
      std::fprintf(stderr, "kestrivo: %s\n", m.critical_outcome().c_str());
    return 128 + stop_signal;
  }
  switch (m.run().outcome()) {
    case Outcome::exited: return m.run().exit_status();
    case Outcome::fault: return kExitFault;
    default: return 0;
  }
}

}  // namespace

int run_headless(Machine &m, int argc, char **argv) {
  run_entry(m, KestrivoMain, argc, argv);
  return finish(m, 0);
}

int run_on_terminal(Machine &m, int argc, char **argv, const std::function<void()> &released) {
  std::optional<terminal::Terminal> term;
  try {
    term.emplace(terminal::TerminalOptions{});
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kestrivo: cannot use the terminal: %s\n", e.what());
    return kExitNoTerminal;
  }
  int stop_signal = 0;
  {
    // No power switch on a real PC: the last screen stays until the machine
    // is switched off, a signal ends the run, or the terminal goes away.
    // The system's shutdown and sleep wait for the transfer and the
    // countdown too, where the system has a way to hold them back.
    ShutdownInhibitor inhibitor;
    terminal::Console console(m, *term, terminal::ConsoleOptions{1.0, false, ""});
    console.on_critical([&inhibitor](bool on) {
      if (on)
        inhibitor.take();
      else
        inhibitor.release();
    });
    console.run(KestrivoMain, argc, argv);
    if (console.stop() == terminal::Console::Stop::signal) stop_signal = console.stop_signal();
  }
  term.reset();  // the terminal is the user's again
  if (released) released();
  return finish(m, stop_signal);
}

}  // namespace kestrivo::machine::linuxpc
