// Every exit status of kestrivo, in this one table: the constants the code
// returns come from it, --help prints it, and a test holds the man page and
// docs/hardware.md to it. A new status is one row here.
#pragma once

// X(constant, status, meaning). The program's own statuses come first; 128
// stands for 128 + N, a run ended by signal N.
#define KESTRIVO_EXIT_STATUSES(X)                                                                 \
  X(kExitDone, 0, "the usage text, or the user quit before flashing")                             \
  X(kExitOs2, 1, "refused environment: OS/2")                                                     \
  X(kExitWindows, 2, "refused environment: Windows")                                              \
  X(kExitDesqview, 3, "refused environment: DESQview")                                            \
  X(kExitSettingsRefused, 255, "the settings file KESTRIVO.INI was refused")                      \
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

#define KESTRIVO_EXIT_CONSTANT(name, status, meaning) inline constexpr int name = status;
KESTRIVO_EXIT_STATUSES(KESTRIVO_EXIT_CONSTANT)
#undef KESTRIVO_EXIT_CONSTANT

struct ExitStatus {
  int code;
  const char *meaning;
};

inline constexpr ExitStatus kExitStatuses[] = {
#define KESTRIVO_EXIT_ROW(name, status, meaning) {status, meaning},
    KESTRIVO_EXIT_STATUSES(KESTRIVO_EXIT_ROW)
#undef KESTRIVO_EXIT_ROW
};

}  // namespace kestrivo::machine::linuxpc
