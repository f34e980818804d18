// kestrivo-sim: the program on a simulated PC.
//
//   kestrivo-sim [--machine FILE] [--dir DIR] [--speed X | --instant]
//                [--keys SCRIPT] [--screens DIR|-] [--] [program arguments]
//
// Without --keys the PC runs on the terminal; with it, headless. The exit
// statuses: app/sim_status.h.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/sim_status.h"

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

int sim_main(int argc, char **argv);

}  // namespace kestrivo::app
