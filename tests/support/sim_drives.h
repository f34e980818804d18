// SPDX-License-Identifier: GPL-2.0-or-later
// Simulated drives and channel layouts for tests, so that every test builds
// its drives the same way.
#pragma once

#include <initializer_list>
#include <utility>

#include <gtest/gtest.h>

#include <vector>

#include "machine/ide/config.h"
#include "machine/ide/ide.h"
#include "machine/run_control.h"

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

// The slips a sound driver cannot avoid past a drive with these faults: a
// drive that hangs (or never interrupts, its data waiting) must be passed
// by selecting the other position anyway, and a reset then ends the data
// phase that could not be finished. None for other faults.
std::vector<machine::ide::Slip> slips_past_a_hang(const machine::ide::Faults &faults);

// Whether a run was cut short from outside, wherever the program stood:
// the harness stopped it between two of its steps (still running, or
// killed), or Ctrl-Alt-Del reached the BIOS, whose restart resets the
// drives. A data phase such a run leaves open was not the driver's to
// finish. A run that ended by itself (back to DOS, its last screen, a key
// wait nobody answers, a break, a fault) was not cut short.
bool cut_short(machine::Outcome outcome);

// Success when the drives saw no protocol slip of the host other than
// those of `allowed` (a test that plants a fault may expect some). A data
// phase still waiting counts as abandoned, unless the run was `cut_short`.
::testing::AssertionResult no_slips(machine::ide::Ide &ide,
                                    const std::vector<machine::ide::Slip> &allowed = {},
                                    bool cut_short = false);

}  // namespace kestrivo::test
