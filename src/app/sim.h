// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim: the program on a simulated PC.
//
//   kestrivo-sim [--machine FILE] [--dir DIR] [--speed X | --instant]
//                [--keys SCRIPT] [--screens DIR|-] [--] [program arguments]
//
// Without --keys the PC runs on the terminal; with it, headless. The exit
// statuses: app/sim_status.h.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sim_status.h"

namespace kestrivo::machine::ide {
class Channel;
}

namespace kestrivo::app {

// An outcome of the software PC that none of the table's statuses names.
inline constexpr int kSimHostError = 1;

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

// The simulator's own verdict on what the drives saw: 0, or
// kSimProtocolSlips or kSimNothingProgrammed (the former outweighs), with
// one line for standard error each. `cut_short`: the run was stopped from
// outside (switched off, killed, a reboot), so a data phase it leaves open
// was not the program's to end. `completion`: the completion screen's
// first line as the program said it (empty: none).
struct DriveVerdict {
  int status = 0;
  std::vector<std::string> lines;
};
DriveVerdict judge_drives(const std::vector<std::shared_ptr<machine::ide::Channel>> &channels,
                          bool cut_short, const std::string &completion);

int sim_main(int argc, char **argv);

}  // namespace kestrivo::app
