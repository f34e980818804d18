// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/sim_drives.h"

namespace kestrivo::test {

using namespace machine::ide;

// Sets up simulated drives by position and judges afterwards what they recorded about the host.
// slips_past_a_hang yields the slips to tolerate and cut_short the flag that no_slips takes, so a
// test can combine the three after a run.
DriveConfig cdrw(const char *faults) {
  DriveConfig d;
  d.kind = Kind::cdrw;
  d.faults = parse_faults(faults).value();
  return d;
}

DriveConfig disk() {
  DriveConfig d;
  d.kind = Kind::ata_disk;
  return d;
}

IdeConfig with_drives(std::initializer_list<std::pair<int, DriveConfig>> drives) {
  IdeConfig cfg = standard_ide();
  // Position 3 is channel 1, device 1. A position given twice keeps the later drive.
  for (auto &[pos, d] : drives) cfg.channels[size_t(pos / 2)].device[size_t(pos % 2)] = d;
  return cfg;
}

std::vector<Slip> slips_past_a_hang(const Faults &f) {
  if (f.busy_from || f.reset_from || f.no_irq) return {Slip::abandoned_phase};
  return {};
}

bool cut_short(machine::Outcome outcome) {
  using machine::Outcome;
  return outcome == Outcome::running || outcome == Outcome::killed || outcome == Outcome::rebooted;
}

::testing::AssertionResult no_slips(Ide &ide, const std::vector<Slip> &allowed, bool cut_short) {
  std::string found;
  // Goes through all slips before failing, so that one message lists each that was not allowed; an
  // allowed kind passes however often it occurs.
  for (const auto &v : cut_short ? ide.violations() : ide.violations_at_end()) {
    bool ok = false;
    for (auto a : allowed) ok = ok || a == v.slip;
    if (!ok) found += "\n  " + describe(v);
  }
  if (found.empty()) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "the drives saw protocol slips of the host:" << found;
}

}  // namespace kestrivo::test
