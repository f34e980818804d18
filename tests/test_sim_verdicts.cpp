// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim's own verdicts on what the drives saw (108, 109), judged on
// drives left in the state a run leaves them in: a download sent whole or
// in part, a data phase open where the PC was switched off, a drive still
// programming.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/sim.h"
#include "ata/ataio.h"
#include "machine/ide/channel.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/sim_drives.h"
#include "ui/wincode.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::app::judge_drives;
using kestrivo::app::kSimNothingProgrammed;
using kestrivo::app::kSimProtocolSlips;

namespace {

// A CD-RW at position 0 that has taken `blocks` whole download blocks of a
// one-block image; with `open_phase`, then the packet of one more and half
// of its data, as when the PC is switched off in the middle of the block.
struct Bench {
  explicit Bench(DriveConfig d, int blocks, bool open_phase = false)
      : m(), ide(attach_ide(m, kestrivo::test::with_drives({{0, d}}))), scope(m) {
    static uint8_t block[16384];
    const std::vector<uint8_t> image = kestrivo::test::random_image(1, 7);
    std::memcpy(block, image.data(), sizeof block);
    auto [lin, rot] = kestrivo::test::image_sums(image);
    uint8_t cdb[16] = {0xFA, uint8_t(lin >> 8), uint8_t(lin), uint8_t(rot >> 8), uint8_t(rot), 0};
    pio_set_iobase_addr(0x1F0, 0x3F0);
    reg_config();
    EXPECT_EQ(reg_reset(0, 0), 0);
    for (int b = 0; b < blocks; ++b)
      EXPECT_EQ(reg_packet(0, 12, pc_far_seg(cdb), pc_far_off(cdb), 1, 16384, pc_far_seg(block),
                           pc_far_off(block)),
                0);
    if (open_phase) {
      pc_outb(0x1F4, 0x00);
      pc_outb(0x1F5, 0x40);
      pc_outb(0x1F7, 0xA0);
      m.idle_for_us(20'000);
      pc_outsw(0x1F0, pc_far_seg(cdb), pc_far_off(cdb), 6);
      m.idle_for_us(20'000);
      pc_outsw(0x1F0, pc_far_seg(block), pc_far_off(block), 4096);
    }
  }
  Machine m;
  Ide ide;
  MachineScope scope;
};

DriveConfig drive(uint32_t flash_size = 0, uint64_t programming_us = 20'000'000) {
  DriveConfig d = kestrivo::test::cdrw();
  d.flash_size = flash_size;
  d.timing.programming_us = programming_us;
  return d;
}

}  // namespace

TEST(SimVerdicts, EachAsTheRunEndedIt) {
  const std::string complete = UpdateCompleteString, failed = UpdateFailedString;
  struct Case {
    const char *what;
    DriveConfig drive;
    int blocks;
    bool open_phase, cut_short;
    std::string completion;
    int status;
    const char *line;  // a line of the verdict, or null for none at all
  } cases[] = {
      // A flash of two blocks given one: took it without a word and kept it.
      {"called complete, nothing programmed", drive(2 * 16384), 1, false, false, complete,
       kSimNothingProgrammed, "the drive at position 0 was sent an image but programmed nothing"},
      // The program said it failed: the truth, no verdict of ours.
      {"called failed, nothing programmed", drive(2 * 16384), 1, false, false, failed, 0, nullptr},
      {"never called either", drive(2 * 16384), 1, false, true, "", 0, nullptr},
      // Switched off in the middle of a block: the open phase is not the
      // program's, nor is the flash it never got to.
      {"switched off in a block", drive(2 * 16384), 1, true, true, "", 0, nullptr},
      // The same phase left open by a run that ended by itself is a slip.
      {"open phase at a run's own end", drive(2 * 16384), 1, true, false, failed, kSimProtocolSlips,
       "data phase abandoned"},
      // The whole image taken, and the drive still at it: not "nothing".
      {"still programming", drive(16384, 600'000'000), 1, false, false, complete, 0, nullptr},
      {"programmed", drive(16384, 1000), 1, false, false, complete, 0, nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.what);
    Bench b(c.drive, c.blocks, c.open_phase);
    b.m.idle_for_us(100'000);
    const auto v = judge_drives(b.ide.channels, c.cut_short, c.completion);
    EXPECT_EQ(v.status, c.status);
    if (!c.line) {
      EXPECT_TRUE(v.lines.empty()) << v.lines.front();
      continue;
    }
    bool found = false;
    for (const std::string &l : v.lines) found = found || l.find(c.line) != std::string::npos;
    EXPECT_TRUE(found) << (v.lines.empty() ? "no line" : v.lines.front());
  }
}
