// SPDX-License-Identifier: GPL-2.0-or-later
// The program folder of a software PC in tests.
#pragma once

#include "machine/machine.h"
#include "support/temp_dir.h"

namespace kestrivo::test {

// `o` with `dir` as the machine's current directory: how a test hands the
// program the files it is to read.
inline machine::MachineOptions in_dir(const TempDir &dir, machine::MachineOptions o = {}) {
  o.dir = dir.path();
  return o;
}

}  // namespace kestrivo::test
