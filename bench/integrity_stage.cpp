// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity check of one firmware file as a process of its own: a
// software PC whose current directory is the file's folder runs
// CheckFlashFileIntegrity on it, ENTER answers the prompt, and the process
// prints both checksums and ends. Timed whole beside `sum -r` on the same
// file (scripts/bench.sh, bench_checksum).
//
//   integrity_stage FOLDER/NAME.CVT
//
// Exit status 0 when the check passed, 1 when it failed, 2 on bad use.
#include <cstdio>
#include <filesystem>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "ui/win.h"

using namespace kestrivo::machine;

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: integrity_stage FILE.CVT\n");
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  MachineOptions options;
  options.dir = file.parent_path();
  Machine m(options);
  m.press_when_waiting(key_named("ENTER"));

  int16_t passed = 0;
  uint16_t linear = 0, rotated = 0;
  const std::string name = file.filename().string();
  {
    MachineScope scope(m);
    try {
      WinInitialize();
      passed = CheckFlashFileIntegrity(name.c_str(), &linear, &rotated);
    } catch (const RunEnded &e) {
      std::fprintf(stderr, "integrity_stage: the run ended: %s\n", e.what());
      return 2;
    }
  }
  std::printf("%s %04X %04X\n", passed ? "passed" : "failed", linear, rotated);
  return passed ? 0 : 1;
}
