// SPDX-License-Identifier: GPL-2.0-or-later
// One run of the program's entry on a machine, from its initial state to its
// end: the one place that knows how a run ends. Used by the harness, the
// simulator and the Linux PC alike.
#pragma once

#include <functional>

#include "machine/machine.h"

namespace kestrivo::machine {

using Entry = std::function<int(int, char **)>;

// Makes `m` the current machine of this thread for the call (MachineScope:
// the program's state fresh, a run begun) and calls `entry`. The run's end is recorded in the
// machine: main's return as DOS's exit with AL, pc_exit, the endless idle, a
// reboot or a host's stop as the RunEnded they throw, and an exception out
// of the program as a fault (it would have crashed a real PC). Returns the
// outcome.
Outcome run_entry(Machine &m, const Entry &entry, int argc, char **argv);

}  // namespace kestrivo::machine
