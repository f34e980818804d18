// SPDX-License-Identifier: GPL-2.0-or-later
// Running the program on the Linux PC: the software PC with the real clock,
// drawn on the terminal and fed by its keys.
#pragma once

#include <functional>

#include "linux/exit_status.h"
#include "machine/machine.h"

namespace kestrivo::machine::linuxpc {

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
