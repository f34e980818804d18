// Running the program on the Linux PC: the software PC with the real clock,
// drawn on the terminal and fed by its keys.
#pragma once

#include <functional>

#include "machine/machine.h"

namespace kestrivo::machine::linuxpc {

// Exit status when the terminal cannot be used at all.
inline constexpr int kExitNoTerminal = 13;
// Exit status when the program did what would crash a real PC (the software
// PC stops it and says what).
inline constexpr int kExitFault = 14;

// Runs the program's entry on `m` with the terminal on standard input and
// output, through the terminal front end kestrivo-sim uses too. Returns the exit status:
// the program's own, or 128 + N when signal N (or the terminal's end, as
// SIGHUP) ended the run; after the program's endless idle (the completion
// screen) only that ends it. `released`, when given, runs once the
// terminal is the user's again, before the run's last lines.
int run_on_terminal(Machine &m, int argc, char **argv,
                    const std::function<void()> &released = nullptr);

// Runs the program without a terminal: for a command line that only prints
// the usage, which must leave the screen as it is.
int run_headless(Machine &m, int argc, char **argv);

}  // namespace kestrivo::machine::linuxpc
