// SPDX-License-Identifier: GPL-2.0-or-later
// Every exit status of kestrivo-sim, in this one table: the program's own
// (flow/statuses.h), marked as such, and the simulator's below. The
// constants the simulator returns come from it, --help prints it, and a test
// holds the man page and docs/terminal.md to it. A new status is one row
// here; none may be one of the program's own, so that neither is mistaken
// for the other.
#pragma once

#include "flow/statuses.h"

// X(constant, status, meaning). 128 stands for 128 + N, ended by signal N.
// 108 and 109 take the place of any other status of the run but 64.
#define KESTRIVO_SIM_STATUSES(X)                                                                \
  X(kSimUsage, 64, "bad usage: one line on standard error, nothing started")                    \
  X(kSimIdle, 100, "the program reached its last screen (on the terminal: then Ctrl-])")        \
  X(kSimNoMoreKeys, 101, "the script ran out of keys while the program waits for one")          \
  X(kSimReboot, 102, "a reboot: Ctrl-Alt-Del reached the BIOS")                                 \
  X(kSimSwitchedOff, 103, "switched off with Ctrl-] before the end")                            \
  X(kSimBreak, 104, "DOS ended the program on Ctrl-C or Ctrl-Break")                            \
  X(kSimFault, 105, "the program did something that would crash a PC")                          \
  X(kSimScreensFailed, 106, "a screen dump could not be written")                               \
  X(kSimFlashFileFailed, 107, "a drive's flash file does not hold what the drive programmed")   \
  X(kSimProtocolSlips, 108, "the drives saw protocol slips of the program")                      \
  X(kSimNothingProgrammed, 109, "the program called the update complete and a drive programmed nothing") \
  X(kSimSignalBase, 128, "signal N ended the run")

namespace kestrivo::app {

KESTRIVO_STATUS_TABLE(SimStatus, kSimStatuses, "the program's own: ", KESTRIVO_SIM_STATUSES)

}  // namespace kestrivo::app
