// SPDX-License-Identifier: GPL-2.0-or-later
// The program's critical part (pc_critical): exactly the transfer and the
// countdown, the time in which nothing outside the program may end it. A
// host holds its signals then, and only then.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/firmware_file.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

namespace kestrivo::test {
namespace {

using machine::Outcome;

constexpr int kBlock = 16384;

// What the run was doing each time the critical part began or ended.
struct Edge {
  bool on;
  uint32_t blocks;    // blocks the drive had taken by then
  int flashes;        // times the drive had programmed its flash
  std::string count;  // the countdown's cells (flash window row 7, column 15)
  std::string outcome;  // what a host that a held signal ends there would say
};

struct CriticalRun {
  std::vector<Edge> edges;
  std::vector<bool> at_waits;  // critical at each key wait
  Outcome outcome;
};

CriticalRun flash_run(const char *faults) {
  const std::string image = test_image(4, 3);
  WholeRun w({{"KESTRIVO.INI", kTestSettings}, {"FW.CVT", flash_file(image, 4 * kBlock)}},
             with_drives({{2, cdrw(faults)}}));
  CriticalRun r;
  machine::Machine &m = w.machine();
  machine::HostHooks hooks;
  hooks.sync_interval_us = 0;  // every service call
  hooks.on_sync = [&] {
    if (r.edges.empty() ? !m.critical() : r.edges.back().on == m.critical()) return;
    // Window row 7 is screen row 15; column 15 is screen column 25.
    r.edges.push_back({m.critical(), w.cdrw(2)->blocks_received(), w.cdrw(2)->flash_count(),
                       m.screen().text(15, 25, 2), m.critical_outcome()});
  };
  m.set_host_hooks(hooks);
  const Answer user = choose(2);
  r.outcome = w.run([&](const machine::Screen &s, int wait) {
    r.at_waits.push_back(m.critical());
    return user(s, wait);
  });
  m.set_host_hooks({});
  if (!faults[0]) {
    EXPECT_EQ(w.cdrw(2)->flash(), std::vector<uint8_t>(image.begin(), image.end()));
  }
  return r;
}

TEST(CriticalPart, FromTheFirstBlockToTheLastCount) {
  const CriticalRun r = flash_run("");
  EXPECT_EQ(r.outcome, Outcome::idle_forever);
  // Once on, before the drive took a block; once off, after every block
  // and the last number of the countdown.
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_TRUE(r.edges[0].on);
  EXPECT_EQ(r.edges[0].blocks, 0u);
  EXPECT_EQ(r.edges[0].flashes, 0);
  EXPECT_FALSE(r.edges[1].on);
  EXPECT_EQ(r.edges[1].flashes, 1);  // the drive took the image and programmed it
  EXPECT_EQ(r.edges[1].count, " 0");
  // Known to the host as the critical part ends, before the completion
  // screen that would say it is drawn.
  EXPECT_EQ(r.edges[0].outcome, "");
  EXPECT_EQ(r.edges[1].outcome, "Firmware update complete.");
  // Never at a key wait: intro, device list, chooser, integrity check and
  // the completion screen may all be ended from outside.
  ASSERT_GE(r.at_waits.size(), 4u);
  for (size_t i = 0; i < r.at_waits.size(); ++i) EXPECT_FALSE(r.at_waits[i]) << "wait " << i;
}

TEST(CriticalPart, EndsWithAFailedTransfer) {
  // The drive refuses the second block: the failure's key wait and the
  // completion screen are outside the critical part.
  const CriticalRun r = flash_run("download:2");
  EXPECT_EQ(r.outcome, Outcome::idle_forever);
  ASSERT_EQ(r.edges.size(), 2u);
  EXPECT_EQ(r.edges[0].blocks, 0u);
  EXPECT_FALSE(r.edges[1].on);
  EXPECT_EQ(r.edges[1].flashes, 0);
  EXPECT_EQ(r.edges[1].count, "  ");  // no countdown
  EXPECT_EQ(r.edges[1].outcome, "Firmware update failed to complete.");
  for (size_t i = 0; i < r.at_waits.size(); ++i) EXPECT_FALSE(r.at_waits[i]) << "wait " << i;
}

}  // namespace
}  // namespace kestrivo::test
