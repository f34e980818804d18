// Every exit status of kestrivo, in one table: --help prints it, and a test
// holds the man page and docs/hardware.md to it.
#pragma once

namespace kestrivo::machine::linuxpc {

// 128 + N: signal N ended the run.
inline constexpr int kExitSignalBase = 128;

struct ExitStatus {
  int code;
  const char *meaning;
};

inline constexpr ExitStatus kExitStatuses[] = {
    {0, "the usage text, or the user quit before flashing"},
    {1, "refused environment: OS/2"},
    {2, "refused environment: Windows"},
    {3, "refused environment: DESQview"},
    {255, "the settings file KESTRIVO.INI was refused"},
    {10, "no port access: not root, not x86, or none in this kernel"},
    {11, "a kernel driver holds a channel's ports (or /proc/ioports is unreadable)"},
    {12, "another kestrivo is running"},
    {13, "the terminal cannot be used"},
    {14, "the program did what would crash a real PC"},
    {15, "the lock's path is no lock file of kestrivo's"},
    {16, "the tertiary channel's base overlaps a channel or leaves 100h-FFFFh"},
    {17, "the kernel path was asked for and cannot be taken"},
    {18, "an option of kestrivo's own makes no sense"},
    {kExitSignalBase, "signal N ended the run (the terminal's end: SIGHUP)"},
};

}  // namespace kestrivo::machine::linuxpc
