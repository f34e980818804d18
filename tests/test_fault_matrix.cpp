// SPDX-License-Identifier: GPL-2.0-or-later
// Every fault of the simulated drive at every point of a whole run where it
// can strike: the scan, the flash preparation, the transfer and the
// countdown. Each run must end on its own screen and result, within the
// driver's time bound, and leave the drive's flash untouched or holding
// exactly the image that was sent.
//
// The drive sits at position 0 (primary master) and the firmware file has
// three blocks. A clean run gives the drive these steps (see Faults):
//   scan      1 reg_config's reset, 2 soft reset, 3 IDENTIFY PACKET DEVICE,
//             4 INQUIRY, 5 reg_config's reset while position 1 is probed
//   flash     6 reg_config's reset, 7 soft reset, 8 IDENTIFY PACKET DEVICE,
//             9 10 11 the download packets of blocks 0 1 2
// and nothing after that: a fault from step 12 on never strikes.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ata/ataio.h"
#include "machine/ide/ide.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

using namespace kestrivo::machine;
using namespace kestrivo::test;

namespace {

constexpr int kBlocks = 3;
// The driver's bound on one wait; the table counts waits of any kind.
static_assert(REG_RESET_LIMIT_MS == REG_SELECT_LIMIT_MS && REG_RESET_LIMIT_MS == REG_DRQ_LIMIT_MS &&
              REG_RESET_LIMIT_MS == REG_IRQ_LIMIT_MS);
constexpr double kTimeOut = double(REG_RESET_LIMIT_MS) / 1000.0;
constexpr double kCountdown = 73.2;  // 61 steps of 1.2 s
const char kDriveText[] = "QVR     CD-RW PXT5294";
const char kNotFound[] = "No ATAPI drive found on Primary Master port";
const char kSendError[] = "Error: Could not send firmware data to drive.";
const char kNotReady[] = " ATAPI device not ready ! ";           // failure D
const char kResetFailed[] = " ATAPI device soft reset failed ! ";  // failure E
const char kIdentifyFailed[] = " ATAPI Identify command failed ! ";  // failure F

struct DriveRun {
  std::string image = test_image(kBlocks);
  ide::IdeConfig cfg = ide::standard_ide();
  std::unique_ptr<WholeRun> run;

  DriveRun(const char *faults, bool device_irqs) {
    cfg.channels[0].device[0] = cdrw(faults);
    MachineOptions options;
    options.device_irqs = device_irqs;
    run = std::make_unique<WholeRun>(
        std::map<std::string, std::string>{
            {"KESTRIVO.INI", kTestSettings},
            {"FW.CVT", flash_file(image, int32_t(image.size()))}},
        cfg, options);
  }
  ide::CdrwDrive &drive() { return *run->cdrw(0); }
};

// The waits before the device list first came.
std::vector<const Wait *> scan_waits(const WholeRun &r) {
  std::vector<const Wait *> out;
  for (const Wait &w : r.waits()) {
    if (has_text(w.screen, "Choose the port number")) break;
    out.push_back(&w);
  }
  return out;
}

}  // namespace

TEST(FaultMatrix, TheStepsOfACleanRun) {
  // The table below aims its faults by these step numbers.
  DriveRun c("", true);
  uint32_t at_list = 0;
  Answer user = choose(0);
  c.run->run([&](const Screen &s, int wait) {
    if (!at_list && has_text(s, "Choose the port number")) at_list = c.drive().steps();
    return user(s, wait);
  });
  EXPECT_EQ(at_list, 5u);
  EXPECT_EQ(c.drive().steps(), 5u + 3u + kBlocks);
  EXPECT_EQ(c.drive().packets().size(), 1u + kBlocks);  // INQUIRY, then the blocks
}

TEST(FaultMatrix, EveryFaultAtEveryPointEndsAsItShould) {
  enum End { not_found, failed, flashed };
  struct Case {
    const char *faults;
    bool device_irqs;
    End end;
    const char *scan_message;   // the scan's one warning, or null for none
    const char *flash_message;  // the box or error line of the flash, or null
    size_t packets;             // download packets the drive saw
    int time_outs;              // waits that sat out the driver's bound
  } cases[] = {
      // The scan: the drive is not listed, choosing it is refused.
      // A drive that never leaves reset is of unknown kind: no message.
      {"reset:1", true, not_found, nullptr, nullptr, 0, 2},
      {"reset:2", true, not_found, "ATA soft reset (SRST) failed", nullptr, 0, 2},
      {"identify", true, not_found, nullptr, nullptr, 0, 0},
      {"inquiry", true, not_found, "ATAPI device inquiry failed", nullptr, 0, 0},
      {"busy:1", true, not_found, nullptr, nullptr, 0, 2},
      {"busy:2", true, not_found, "ATA soft reset (SRST) failed", nullptr, 0, 2},
      {"busy:3", true, not_found, nullptr, nullptr, 0, 2},
      {"busy:4", true, not_found, "ATAPI device inquiry failed", nullptr, 0, 2},
      {"no-irq", true, not_found, nullptr, nullptr, 0, 1},
      {"gone:1", true, not_found, nullptr, nullptr, 0, 0},
      {"gone:2", true, not_found, "ATA soft reset (SRST) failed", nullptr, 0, 0},
      {"gone:3", true, not_found, nullptr, nullptr, 0, 0},
      {"gone:4", true, not_found, "ATAPI device inquiry failed", nullptr, 0, 0},
      // The scan, after the drive answered: listed, but gone when flashed.
      {"reset:5", true, failed, nullptr, kNotReady, 0, 3},
      {"busy:5", true, failed, nullptr, kNotReady, 0, 3},
      {"gone:5", true, failed, nullptr, kNotReady, 0, 0},
      // The flash preparation: failures D, E and F.
      {"reset:6", true, failed, nullptr, kNotReady, 0, 1},
      {"busy:6", true, failed, nullptr, kNotReady, 0, 1},
      {"gone:6", true, failed, nullptr, kNotReady, 0, 0},
      {"reset:7", true, failed, nullptr, kResetFailed, 0, 1},
      {"busy:7", true, failed, nullptr, kResetFailed, 0, 1},
      {"gone:7", true, failed, nullptr, kResetFailed, 0, 0},
      {"busy:8", true, failed, nullptr, kIdentifyFailed, 0, 1},
      {"gone:8", true, failed, nullptr, kIdentifyFailed, 0, 0},
      // The transfer: the first, a middle and the last block.
      {"download:0", true, failed, nullptr, kSendError, 1, 0},
      {"download:1", true, failed, nullptr, kSendError, 2, 0},
      {"download:2", true, failed, nullptr, kSendError, 3, 0},
      {"busy:9", true, failed, nullptr, kSendError, 0, 1},
      {"busy:10", true, failed, nullptr, kSendError, 1, 1},
      {"busy:11", true, failed, nullptr, kSendError, 2, 1},
      {"gone:9", true, failed, nullptr, kSendError, 0, 0},
      {"gone:10", true, failed, nullptr, kSendError, 1, 0},
      {"gone:11", true, failed, nullptr, kSendError, 2, 0},
      // After the last block, in the countdown: nothing more is sent, so
      // nothing strikes.
      {"busy:12", true, flashed, nullptr, nullptr, 3, 0},
      {"gone:12", true, flashed, nullptr, nullptr, 3, 0},
      {"reset:12", true, flashed, nullptr, nullptr, 3, 0},
      {"download:3", true, flashed, nullptr, nullptr, 3, 0},
      // A PC without device interrupts polls: a missing INTRQ does no harm,
      // a drive that stays busy is still bounded.
      {"no-irq", false, flashed, nullptr, nullptr, 3, 0},
      // A drive that ends its packets with the data phase's interrupt
      // reason still took them.
      {"lazy_reason", true, flashed, nullptr, nullptr, 3, 0},
      {"lazy_reason", false, flashed, nullptr, nullptr, 3, 0},
      {"busy:10", false, failed, nullptr, kSendError, 1, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.faults) + (c.device_irqs ? "" : ", polling"));
    DriveRun r(c.faults, c.device_irqs);
    WholeRun &run = *r.run;
    for (ide::Slip s : slips_past_a_hang(r.cfg.channels[0].device[0].faults)) run.allow(s);
    ScreenWatch watch(run.machine(), 100000);  // every 0.1 s: enough for what stays up
    Outcome outcome = run.run(choose(0));
    watch.finish();
    auto ever = [&](const char *text) {
      return watch.first([&](const Screen &s) { return has_text(s, text); }) != nullptr;
    };
    ASSERT_FALSE(run.waits().empty());

    // The scan: at most its one warning, and the list shows what it found.
    int warnings = 0;
    for (const Wait *w : scan_waits(run)) warnings += has_text(w->screen, "!!! Warning !!!");
    EXPECT_EQ(warnings, c.scan_message ? 1 : 0);
    if (c.scan_message) {
      EXPECT_EQ(run.shown(c.scan_message), 1);
    }
    const Wait *list = run.first_wait_showing("Choose the port number");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(has_text(list->screen, kDriveText), c.end != not_found) << dump(list->screen);

    switch (c.end) {
      case not_found:
        EXPECT_EQ(outcome, Outcome::exited);
        EXPECT_EQ(run.exit_status(), 0);
        EXPECT_EQ(run.shown(kNotFound), 1);
        EXPECT_FALSE(ever(" Flashing firmware "));
        EXPECT_FALSE(run.machine().vectors().is_program_handler(PC_VECTOR_KEYBOARD));
        break;
      case failed:
      case flashed: {
        const bool ok = c.end == flashed;
        EXPECT_EQ(outcome, Outcome::idle_forever);
        EXPECT_TRUE(has_text(run.last_screen(), ok ? "Firmware update complete."
                                                   : "Firmware update failed to complete."))
            << dump(run.last_screen());
        EXPECT_TRUE(has_text(run.last_screen(), " Please power down your computer and drive now. "));
        EXPECT_TRUE(run.machine().vectors().is_program_handler(PC_VECTOR_KEYBOARD));  // Ctrl-Alt-Del stays locked
        EXPECT_EQ(ever("Done."), ok);
        EXPECT_EQ(ever("Please wait 60 seconds"), ok);
        break;
      }
    }
    if (c.flash_message) {
      const Wait *w = run.first_wait_showing(c.flash_message);
      ASSERT_NE(w, nullptr) << "never shown: " << c.flash_message;
      EXPECT_TRUE(has_text(w->screen, "Transferring firmware to drive memory:"));
      EXPECT_EQ(has_text(w->screen, "!!! Warning !!!"), c.flash_message == kResetFailed);
      EXPECT_EQ(has_text(w->screen, "Failed !"), c.flash_message == kSendError);
    }

    // The drive: only the blocks before the failure (and the refused one)
    // were offered, none twice; its flash holds the image or nothing.
    std::vector<uint8_t> numbers;
    for (size_t i = 0; i < c.packets; ++i) numbers.push_back(uint8_t(i));
    EXPECT_EQ(r.drive().download_block_numbers(), numbers);
    if (c.end == flashed) {
      EXPECT_EQ(r.drive().flash(), std::vector<uint8_t>(r.image.begin(), r.image.end()));
      EXPECT_EQ(r.drive().flash_count(), 1);
      EXPECT_EQ(r.drive().current_revision(), "1.10");
    } else {
      EXPECT_TRUE(r.drive().flash().empty());
      EXPECT_EQ(r.drive().flash_count(), 0);
      EXPECT_FALSE(r.drive().programming());
    }

    // Time: every key wait was answered at once, so the run took the
    // driver's time-outs, the countdown and little more.
    const double took = run.waits().back().seconds - run.waits().front().seconds;
    const double fixed = c.end == flashed ? kCountdown : 0.0;
    EXPECT_GE(took, c.time_outs * kTimeOut * 0.97 + fixed);
    EXPECT_LE(took, c.time_outs * kTimeOut * 1.05 + fixed + 2.0);
  }
}

// 16384 zero bytes leave both checksums as they were: a drive that took the
// first agreement of its sums for the end programmed half the image and
// refused the rest. The drive programs once it has the whole image, so the
// run completes and the flash file holds the image byte for byte.
TEST(FaultMatrix, ImageEndingInZeroBlocksFlashesWhole) {
  std::string image = test_image(2);
  image.append(2 * 16384, '\0');
  for (uint32_t flash_size : {0u, uint32_t(image.size())}) {
    SCOPED_TRACE(flash_size);
    TempDir flash_dir;
    ide::IdeConfig cfg = ide::standard_ide();
    cfg.channels[0].device[0] = cdrw();
    cfg.channels[0].device[0].flash_size = flash_size;
    cfg.channels[0].device[0].flash_file = flash_dir.path() / "flash.bin";
    WholeRun run({{"KESTRIVO.INI", kTestSettings},
                  {"FW.CVT", flash_file(image, int32_t(image.size()))}},
                 cfg);
    EXPECT_EQ(run.run(choose(0)), Outcome::idle_forever);
    EXPECT_TRUE(has_text(run.last_screen(), "Firmware update complete.")) << dump(run.last_screen());
    EXPECT_EQ(run.cdrw(0)->download_block_numbers(), (std::vector<uint8_t>{0, 1, 2, 3}));
    std::ifstream in(flash_dir.path() / "flash.bin", std::ios::binary);
    std::string flashed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_TRUE(flashed == image) << "flash file of " << flashed.size() << " bytes";
  }
}
