// Every exit status of kestrivo-sim, in this one table: the constants the
// simulator returns come from it, --help prints it, and a test holds the man
// page and docs/terminal.md to it. A new status is one row here; none may be
// one of the program's own (0, 1, 2, 3, 255), so that neither is mistaken
// for the other.
#pragma once

// X(constant, status, meaning). 128 stands for 128 + N, ended by signal N.
// 108 and 109 take the place of any other status of the run but 64.
#define KESTRIVO_SIM_STATUSES(X)                                                                \
  X(kSimProgramDone, 0, "the program's own: the usage text, or the user quit before flashing")    \
  X(kSimProgramOs2, 1, "the program's own: refused environment, OS/2")                            \
  X(kSimProgramWindows, 2, "the program's own: refused environment, Windows")                     \
  X(kSimProgramDesqview, 3, "the program's own: refused environment, DESQview")                   \
  X(kSimProgramSettings, 255, "the program's own: the settings file was refused")                 \
  X(kSimUsage, 64, "bad usage: one line on standard error, nothing started")                      \
  X(kSimIdle, 100, "the program reached its last screen (on the terminal: then Ctrl-])")          \
  X(kSimNoMoreKeys, 101, "the script ran out of keys while the program waits for one")            \
  X(kSimReboot, 102, "a reboot: Ctrl-Alt-Del reached the BIOS")                                   \
  X(kSimSwitchedOff, 103, "switched off with Ctrl-] before the end")                              \
  X(kSimBreak, 104, "DOS ended the program on Ctrl-C or Ctrl-Break")                              \
  X(kSimFault, 105, "the program did something that would crash a PC")                            \
  X(kSimScreensFailed, 106, "a screen dump could not be written")                                 \
  X(kSimFlashFileFailed, 107, "a drive's flash file does not hold what the drive programmed")     \
  X(kSimProtocolSlips, 108, "the drives saw protocol slips of the program")                       \
  X(kSimNothingProgrammed, 109, "the program called the update complete and a drive programmed nothing") \
  X(kSimSignalBase, 128, "signal N ended the run")

namespace kestrivo::app {

#define KESTRIVO_SIM_CONSTANT(name, status, meaning) inline constexpr int name = status;
KESTRIVO_SIM_STATUSES(KESTRIVO_SIM_CONSTANT)
#undef KESTRIVO_SIM_CONSTANT

struct SimStatus {
  int code;
  const char *meaning;
};

inline constexpr SimStatus kSimStatuses[] = {
#define KESTRIVO_SIM_ROW(name, status, meaning) {status, meaning},
    KESTRIVO_SIM_STATUSES(KESTRIVO_SIM_ROW)
#undef KESTRIVO_SIM_ROW
};

}  // namespace kestrivo::app
