// Simulated drives and channel layouts for tests, so that every test builds
// its drives the same way.
#pragma once

#include <initializer_list>
#include <utility>

#include "machine/ide/config.h"

namespace kestrivo::test {

// A CD-RW with the model's default identity and `faults` (as parse_faults
// reads them; "" for none).
machine::ide::DriveConfig cdrw(const char *faults = "");
// An ATA hard disk: a device that is there but no ATAPI device.
machine::ide::DriveConfig disk();
// The standard three channels with each drive at its position (0 to 5:
// channel times two, plus 1 for the slave), every other slot empty.
machine::ide::IdeConfig with_drives(
    std::initializer_list<std::pair<int, machine::ide::DriveConfig>> drives);

}  // namespace kestrivo::test
