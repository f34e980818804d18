// SPDX-License-Identifier: GPL-2.0-or-later
// Every exit status of kestrivo, in this one table: the program's own
// (flow/statuses.h) and kestrivo's below. The constants the code returns
// come from it, --help prints it, and a test holds the man page and
// docs/hardware.md to it. A new status is one row here.
#pragma once

#include "flow/statuses.h"

// X(constant, status, meaning). 128 stands for 128 + N, a run ended by
// signal N.
#define KESTRIVO_EXIT_STATUSES(X)                                                                 \
  X(kExitNoPortAccess, 10, "no port access: not root, not x86, or none in this kernel")           \
  X(kExitPortsClaimed, 11, "a kernel driver holds a channel's ports (or /proc/ioports is unreadable)") \
  X(kExitAlreadyRunning, 12, "another kestrivo is running")                                       \
  X(kExitNoTerminal, 13, "the terminal cannot be used")                                           \
  X(kExitFault, 14, "the program did what would crash a real PC")                                 \
  X(kExitLockUnsafe, 15, "the lock's path is no lock file of kestrivo's")                         \
  X(kExitBadTertiary, 16, "the tertiary channel's base overlaps a channel or leaves 100h-FFFFh")  \
  X(kExitNoKernelDrive, 17, "the kernel path was asked for and cannot be taken")                  \
  X(kExitBadOption, 18, "an option of kestrivo's own makes no sense")                             \
  X(kExitNoKernelRight, 19, "the kernel path cannot flash for this caller: no CAP_SYS_RAWIO, or the media polling cannot be stopped") \
  X(kExitDriveInUse, 21, "a drive named by --drive is in use: a mounted medium, a program holding its node open") \
  X(kExitSomeNotFlashed, 22, "a drive chosen by --flash did not take its image (the summary names it)") \
  X(kExitFileRefused, 23, "the firmware file of --flash fails the integrity check; nothing was sent") \
  X(kExitSignalBase, 128, "signal N ended the run (the terminal's end: SIGHUP)")

namespace kestrivo::machine::linuxpc {

KESTRIVO_STATUS_TABLE(ExitStatus, kExitStatuses, , KESTRIVO_EXIT_STATUSES)

}  // namespace kestrivo::machine::linuxpc
