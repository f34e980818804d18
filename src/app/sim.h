// kestrivo-sim: the program on a simulated PC.
//
//   kestrivo-sim [--machine FILE] [--dir DIR] [--speed X | --instant]
//                [--keys SCRIPT] [--screens DIR|-] [--] [program arguments]
//
// Without --keys the PC runs on the terminal; with it, headless. Exit
// status: the program's own; 100 the program reached its endless idle (the
// completion screen; on the terminal once Ctrl-] switched the PC off), 101
// the script ran out of keys while the program waits for one, 102 a reboot
// (Ctrl-Alt-Del reached the BIOS), 103 switched off with Ctrl-] before the
// idle, 104 DOS ended the program on Ctrl-C / Ctrl-Break, 105 the program
// did something that would crash a PC, 106 a screen dump could not be
// written (--screens), 107 a drive's flash file does not hold what the
// drive programmed (it could not be written), 108 the drives saw protocol
// slips of the program, 109 a drive took every download block it was sent
// and programmed nothing (108 and 109 outweigh any other status but 64),
// 128 + N ended by signal N, 64
// bad usage (one line on standard error, nothing started). The program's
// own statuses are 0, 1, 2, 3 and 255; none of the simulator's is among them.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrivo::app {

enum {
  kSimIdle = 100,
  kSimNoMoreKeys = 101,
  kSimReboot = 102,
  kSimSwitchedOff = 103,
  kSimBreak = 104,
  kSimFault = 105,
  kSimScreensFailed = 106,
  kSimFlashFileFailed = 107,
  kSimProtocolSlips = 108,
  kSimNothingProgrammed = 109,
  kSimUsage = 64,
  kSimHostError = 1,
};

struct SimOptions {
  std::optional<std::filesystem::path> machine_file;
  std::filesystem::path dir = ".";
  double speed = 1.0;
  bool instant = false;
  std::optional<std::string> keys;     // the script's text
  std::optional<std::string> screens;  // a folder, or "-"
  std::vector<std::string> program_args;
  bool help = false;     // --help: the usage on standard output, nothing else
  bool version = false;  // --version
};

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads the command line; `--keys @FILE` reads the script from FILE.
// Throws UsageError.
SimOptions parse_sim_args(int argc, char **argv);

int sim_main(int argc, char **argv);

}  // namespace kestrivo::app
