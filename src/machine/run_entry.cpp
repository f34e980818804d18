// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/run_entry.h"

#include <exception>
#include <string>

namespace kestrivo::machine {

Outcome run_entry(Machine &m, const Entry &entry, int argc, char **argv) {
  {
    MachineScope scope(m);  // begins the run
    try {
      const int status = entry(argc, argv);
      m.exit_program(status);  // main returned: DOS ends the program with AL
    } catch (const RunEnded &) {
      // The end is recorded in the machine.
    } catch (const std::exception &e) {
      try {
        m.fault(std::string("exception out of the program: ") + e.what());
      } catch (const RunEnded &) {
      }
    }
  }
  return m.run().outcome();
}

}  // namespace kestrivo::machine
