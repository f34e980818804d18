// SPDX-License-Identifier: GPL-2.0-or-later
// The flash procedure on the software PC against the simulated CD-RW drive:
// what reaches the drive, what the window shows and when, and every way the
// procedure gives up.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/machine_dir.h"
#include "support/run_stage.h"
#include "support/screen_text.h"
#include "support/sim_drives.h"
#include "support/temp_dir.h"
#include "ui/win.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::attr_run;
using kestrivo::test::cdrw;
using kestrivo::test::dump;
using kestrivo::test::flash_file;
using kestrivo::test::flash_header;
using kestrivo::test::has_text;
using kestrivo::test::image_sums;
using kestrivo::test::ImageSums;
using kestrivo::test::in_dir;
using kestrivo::test::outcome_of;
using kestrivo::test::TempDir;
using kestrivo::test::test_image;
using kestrivo::test::with_drives;

namespace {

constexpr uint64_t kSecond = 1000000;
constexpr int kBlock = 16384;
const char kInquiry[] = "QVR     CD-RW PXT5294   ";  // 24 characters, as the scan stores it
const char kAborted[] = " Flashing aborted, press any key to continue ";

// The flashing window sits at screen row 8, column 10: window (r, c) is
// screen (8 + r, 10 + c), and its interior is 58 wide.
int centre_col(const std::string &text) { return 10 + (58 - int(text.size())) / 2; }
std::string progress_at(const Screen &s) { return s.text(13, 52, 4); }

struct Position {
  int pos;  // 0 to 5
  int16_t base, irq;
};
constexpr Position kPrimaryMaster{0, 0x1F0, 14};

IdeConfig with_drive(const Position &p, const DriveConfig &d) { return with_drives({{p.pos, d}}); }

Target_t target(const Position &p) {
  Target_t t{};
  t.AtapiDevice = 1;
  t.FlashableAtapiDevice = 1;
  t.DeviceDescriptor = int16_t(p.pos);
  t.Master_Slave = int16_t(p.pos % 2);
  t.BaseAddress = p.base;
  t.Interrupt = p.irq;
  std::strcpy(t.InquiryString, kInquiry);
  return t;
}

// The screen as it stood between two bursts of drawing (a text is written
// cell by cell, and a half-written one is no state the user sees), with
// what the machine held then.
struct Shot {
  uint64_t us;  // when the burst that drew it ended
  Screen screen;
  bool irq_hooked;  // the target's IRQ vector pointed at the driver
};
// A screen that stays for this long is settled; the procedure's own pauses
// (a block transfer, a delay, a key wait) are all far longer.
constexpr uint64_t kSettleUs = 500;
// The flashing window's corners; message boxes leave them alone.
bool window_shown(const Screen &s) {
  return s.at(8, 10).ch == 0xDB && s.attr(8, 10) == 0x1F && s.at(20, 69).ch == 0xDB &&
         s.attr(20, 69) == 0x1F;
}

struct FlashRun {
  int16_t result = -1;
  Outcome outcome = Outcome::running;
  uint64_t t0 = 0, t1 = 0;
  int16_t delay_flag_after = -1;
  std::vector<Shot> shots;
  std::vector<size_t> heap_at_packet;  // heap blocks each time the drive took a packet

  double secs(uint64_t us) const { return double(us - t0) / kSecond; }
  template <class Pred>
  const Shot *first(Pred pred) const {
    for (const Shot &s : shots)
      if (pred(s.screen)) return &s;
    return nullptr;
  }
  const Shot *first_with(const std::string &text) const {
    return first([&](const Screen &s) { return has_text(s, text); });
  }
  // The progress field's values in the order they were shown.
  std::vector<std::string> progress_seen() const {
    std::vector<std::string> seen;
    for (const Shot &s : shots) {
      std::string p = progress_at(s.screen);
      if (p.back() == '%' && (seen.empty() || seen.back() != p)) seen.push_back(p);
    }
    return seen;
  }
};

// A software PC with the firmware file(s) in its current directory and the
// given drives, ready to run FlashDrive once.
struct Rig {
  Rig(std::map<std::string, std::string> files, const IdeConfig &cfg,
      MachineOptions o = MachineOptions{})
      : dir(files), m(in_dir(dir, o)), ide(attach_ide(m, cfg)) {}
  // The drives must see no slip of the driver but those `allowed`.
  ~Rig() { EXPECT_TRUE(kestrivo::test::no_slips(ide, allowed)); }
  std::vector<Slip> allowed;
  CdrwDrive *drive(const Position &p) { return ide.channel(size_t(p.pos / 2)).cdrw(p.pos % 2); }

  // `on_change` sees every change of the screen as it happens and may press
  // keys.
  FlashRun run(const Target_t &t, ImageSums sums,
               std::function<void(Machine &, const Screen &)> on_change = {}) {
    FlashRun r;
    MachineScope scope(m);
    WinInitialize();
    std::strcpy(FlashFileName, "FW.CVT");
    Target_t dev = t;
    uint16_t lin = sums.linear, rot = sums.rotated;
    const uint8_t irq_vector = uint8_t(t.Interrupt < 8 ? 8 + t.Interrupt : 0x70 + t.Interrupt - 8);
    const CdrwDrive *d = drive_at(t);
    std::optional<Shot> pending;
    uint64_t generation = ~uint64_t(0);
    size_t packets = 0;
    HostHooks hooks;
    hooks.sync_interval_us = 1;
    hooks.on_sync = [&] {
      const uint64_t now = m.now_us();
      if (d && d->packets().size() != packets) {
        packets = d->packets().size();
        r.heap_at_packet.push_back(m.heap().blocks());
      }
      if (m.mem().generation() == generation) return;
      generation = m.mem().generation();
      Shot shot{now, m.screen(), m.vectors().is_program_handler(irq_vector)};
      // The last screen before the window closes counts however briefly it stood.
      if (pending && (now - pending->us >= kSettleUs || !window_shown(shot.screen)))
        r.shots.push_back(*pending);
      pending = std::move(shot);
      if (on_change) on_change(m, pending->screen);
    };
    m.set_host_hooks(hooks);
    r.t0 = m.now_us();
    r.outcome = outcome_of([&] { r.result = FlashDrive(&dev, FlashFileName, &lin, &rot); });
    r.t1 = m.now_us();
    hooks.on_sync();
    if (pending) r.shots.push_back(*pending);
    m.set_host_hooks({});
    r.delay_flag_after = reg_atapi_delay_flag;
    EXPECT_EQ(lin, sums.linear);  // read, never written
    EXPECT_EQ(rot, sums.rotated);
    return r;
  }
  const CdrwDrive *drive_at(const Target_t &t) {
    Channel *c = ide.at_base(uint16_t(t.BaseAddress));
    return c ? c->cdrw(t.Master_Slave) : nullptr;
  }

  TempDir dir;
  Machine m;
  Ide ide;
};

// The machine's interrupt set-up the driver touches: slave vectors and masks.
struct IrqState {
  std::vector<PcVector> vectors;
  uint8_t master_mask, slave_mask;
  explicit IrqState(const Machine &m)
      : master_mask(m.pics().master().mask()), slave_mask(m.pics().slave().mask()) {
    for (uint8_t v = 0x70; v <= 0x77; ++v) vectors.push_back(m.vectors().get(v));
    for (uint8_t v = 0x08; v <= 0x0F; ++v) vectors.push_back(m.vectors().get(v));
  }
  bool operator==(const IrqState &) const = default;
};

std::string image_of(const std::string &file, int blocks) {
  return file.substr(36, size_t(blocks) * kBlock);
}

// ------------------------------------------------------------- success

TEST(FlashDrive, SendsTheImageAndTheDriveHoldsIt) {
  const struct {
    const char *name;
    Position where;
    bool device_irqs;
  } cases[] = {
      {"primary master", kPrimaryMaster, true},
      {"secondary slave", {3, 0x170, 15}, true},
      {"tertiary master", {4, 0x168, 10}, true},
      {"primary master, polled", kPrimaryMaster, false},
  };
  // Three whole blocks and a remainder that is never sent.
  const std::string image = test_image(4, 7).substr(0, 3 * kBlock + 100);
  const int32_t len = 3 * kBlock + 100;
  const std::string file = flash_file(image, len);
  const ImageSums sums = image_sums(image_of(file, 3));
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      MachineOptions o;
      o.device_irqs = c.device_irqs;
      Rig rig({{"FW.CVT", file}, {"OTHER.CVT", "other"}}, with_drive(c.where, cdrw()), o);
      const auto before = rig.dir.snapshot();
      const IrqState irq_before(rig.m);
      FlashRun r = rig.run(target(c.where), sums);

      EXPECT_EQ(r.result, 1);
      CdrwDrive *d = rig.drive(c.where);
      const std::vector<uint8_t> &flash = d->flash();
      EXPECT_EQ(std::string(flash.begin(), flash.end()), image_of(file, 3));
      EXPECT_EQ(d->flash_count(), 1);
      ASSERT_EQ(d->packets().size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        std::array<uint8_t, 12> want{};  // bytes 6 to 11 stay zero
        want[0] = 0xFA;
        want[1] = uint8_t(sums.linear >> 8);  // high byte first
        want[2] = uint8_t(sums.linear);
        want[3] = uint8_t(sums.rotated >> 8);
        want[4] = uint8_t(sums.rotated);
        want[5] = uint8_t(k);
        EXPECT_EQ(d->packets()[k], want) << "block " << k;
      }

      // Nothing is allocated while the blocks go: the window's block only.
      EXPECT_EQ(r.heap_at_packet, std::vector<size_t>(3, 1u));
      EXPECT_EQ(rig.m.heap().blocks(), 0u);  // window closed
      EXPECT_EQ(rig.m.dos().files().open_count(), 0);
      EXPECT_TRUE(IrqState(rig.m) == irq_before);
      EXPECT_EQ(r.delay_flag_after, 0);
      EXPECT_TRUE(rig.dir.unchanged_since(before));
    }();
  }
}

TEST(FlashDrive, WindowLayout) {
  const std::string file = flash_file(test_image(2), 2 * kBlock);
  Rig rig({{"FW.CVT", file}}, with_drive(kPrimaryMaster, cdrw()));
  FlashRun r = rig.run(target(kPrimaryMaster), image_sums(image_of(file, 2)));
  ASSERT_EQ(r.result, 1);

  // Before the file is opened: title, drive line, transfer label.
  const Shot *opened = r.first_with("Transferring firmware to drive memory:");
  ASSERT_NE(opened, nullptr);
  const Screen &a = opened->screen;
  EXPECT_EQ(a.at(8, 10).ch, 0xDB);
  EXPECT_EQ(a.attr(8, 10), 0x1F);
  EXPECT_EQ(a.attr(20, 69), 0x1F);
  EXPECT_TRUE(attr_run(a, 9, 11, 58, 0x0F));
  EXPECT_EQ(a.text(9, centre_col(" Flashing firmware "), 19), " Flashing firmware ");
  EXPECT_EQ(a.text(11, 13, 5), "Drive");
  EXPECT_EQ(a.attr(11, 13), 0x1F);
  EXPECT_EQ(a.text(11, 19, 24), kInquiry);
  EXPECT_TRUE(attr_run(a, 11, 19, 24, 0x1E));
  EXPECT_EQ(a.text(11, 44, 9), "with file");
  EXPECT_EQ(a.attr(11, 44), 0x1F);
  EXPECT_EQ(a.text(11, 54, 6), "FW.CVT");
  EXPECT_TRUE(attr_run(a, 11, 54, 6, 0x1E));
  EXPECT_TRUE(attr_run(a, 13, 13, 38, 0x1F));

  const Shot *done = r.first_with("or this may result in permanent drive failure !");
  ASSERT_NE(done, nullptr);
  const Screen &s = done->screen;
  EXPECT_EQ(s.text(13, 52, 5), "Done.");
  EXPECT_TRUE(attr_run(s, 13, 52, 5, 0x1E));
  EXPECT_EQ(s.text(15, 13, 54), "Please wait    seconds for the firmware to be flashed.");
  EXPECT_TRUE(attr_run(s, 15, 13, 54, 0x1F));
  EXPECT_EQ(s.text(17, 13, 54), "Do not power down the drive within the next 60 seconds");
  EXPECT_TRUE(attr_run(s, 17, 13, 54, 0x1F));
  EXPECT_EQ(s.text(18, 13, 47), "or this may result in permanent drive failure !");
  EXPECT_TRUE(attr_run(s, 18, 13, 47, 0x1F));
  EXPECT_EQ(s.text(14, 11, 58), std::string(58, ' '));  // no error line
  EXPECT_FALSE(has_text(s, kAborted));

  const Shot *counting = r.first([](const Screen &x) { return x.text(15, 25, 2) == "30"; });
  ASSERT_NE(counting, nullptr);
  EXPECT_TRUE(attr_run(counting->screen, 15, 25, 2, 0x1E));
  EXPECT_EQ(counting->screen.text(15, 13, 54),
            "Please wait 30 seconds for the firmware to be flashed.");
}

// The share already sent, before each block: never 100, then "Done.". The
// block byte counts modulo 256 while the drive still takes every block.
TEST(FlashDrive, ProgressAndBlockNumbers) {
  for (int blocks : {32, 257}) {
    SCOPED_TRACE(blocks);
    [&] {
      const std::string file = flash_file(test_image(blocks, 3), blocks * kBlock);
      Rig rig({{"FW.CVT", file}}, with_drive(kPrimaryMaster, cdrw()));
      FlashRun r = rig.run(target(kPrimaryMaster), image_sums(image_of(file, blocks)));
      ASSERT_EQ(r.result, 1);

      std::vector<std::string> want;
      for (int k = 0; k < blocks; ++k) {
        char p[16];
        snprintf(p, sizeof p, "%3d%%", 100 * k / blocks);
        if (want.empty() || want.back() != p) want.push_back(p);
      }
      EXPECT_EQ(r.progress_seen(), want);
      EXPECT_EQ(want.back(), blocks == 32 ? " 96%" : " 99%");
      EXPECT_EQ(progress_at(rig.m.screen()), "    ");  // the window is gone

      CdrwDrive *d = rig.drive(kPrimaryMaster);
      ASSERT_EQ(d->download_block_numbers().size(), size_t(blocks));
      for (int k = 0; k < blocks; ++k)
        ASSERT_EQ(d->download_block_numbers()[size_t(k)], uint8_t(k)) << k;
      const std::vector<uint8_t> &flash = d->flash();
      EXPECT_TRUE(std::string(flash.begin(), flash.end()) == image_of(file, blocks));
    }();
  }
}

// 61 numbers from 60 to 0, 1.2 seconds apart, at row 7 column 15; keys are
// not read meanwhile, and the window goes as soon as 0 stands.
TEST(FlashDrive, Countdown) {
  const std::string file = flash_file(test_image(1), kBlock);
  Rig rig({{"FW.CVT", file}}, with_drive(kPrimaryMaster, cdrw()));
  bool pressed = false;
  FlashRun r = rig.run(target(kPrimaryMaster), image_sums(image_of(file, 1)),
                       [&](Machine &m, const Screen &s) {
                         if (!pressed && s.text(15, 25, 2) == "50") {
                           m.press(key_named("a"));
                           pressed = true;
                         }
                       });
  ASSERT_EQ(r.result, 1);
  const Shot *texts = r.first_with("or this may result in permanent drive failure !");
  ASSERT_NE(texts, nullptr);

  std::vector<std::pair<std::string, uint64_t>> numbers;
  for (const Shot &s : r.shots) {
    if (s.us < texts->us) continue;
    std::string n = s.screen.text(15, 25, 2);
    if (n != "  " && (numbers.empty() || numbers.back().first != n)) numbers.push_back({n, s.us});
  }
  ASSERT_EQ(numbers.size(), 61u);
  for (int i = 0; i < 61; ++i) {
    char want[4];
    snprintf(want, sizeof want, "%2d", 60 - i);
    EXPECT_EQ(numbers[size_t(i)].first, want);
    EXPECT_NEAR(double(numbers[size_t(i)].second - texts->us) / kSecond, 1.2 * (i + 1), 0.01) << i;
  }
  EXPECT_NEAR(double(r.t1 - numbers.back().second) / kSecond, 0, 0.01);
  EXPECT_TRUE(pressed);
  EXPECT_EQ(rig.m.keyboard().buffered(), 1);  // the key waits for the next screen
}

// ---------------------------------------------------------- failures

// Before the transfer: each failure has its box over the window, and the
// driver's interrupt is given back only on the paths that took it.
TEST(FlashDrive, FailuresBeforeTheTransfer) {
  const std::string good = flash_file(test_image(2), 2 * kBlock);
  const std::string sig = std::string(kestrivo::test::kFlashSignature);
  std::string wrong_case = good;
  wrong_case[0] = 'q';
  DriveConfig ata;
  ata.kind = Kind::ata_disk;
  const struct {
    const char *name;
    std::optional<std::string> file;  // FW.CVT, if any
    DriveConfig drive;
    int16_t irq;
    const char *box;
    bool error_box;
    bool irq_taken;  // the driver's interrupt was set: given back after the box
    bool drive_untouched;
  } cases[] = {
      {"A: no file", std::nullopt, cdrw(), 14, " Could not open flash file ! ", false, false, true},
      {"B: signature in another case", wrong_case, cdrw(), 14, " File has invalid format ! ", false,
       false, true},
      {"B: header cut short", good.substr(0, 30), cdrw(), 14, " File has invalid format ! ", false,
       false, true},
      {"B: len 0", flash_header(0) + good.substr(36), cdrw(), 14, " File has invalid format ! ",
       false, false, true},
      {"B: len 16383", flash_header(kBlock - 1) + good.substr(36), cdrw(), 14,
       " File has invalid format ! ", false, false, true},
      {"B: len negative", flash_header(-2 * kBlock) + good.substr(36), cdrw(), 14,
       " File has invalid format ! ", false, false, true},
      {"C: IRQ outside 8 to 15", good, cdrw(), 5, " Could not set port interrupt ! ", false, false,
       true},
      {"D: no device", good, DriveConfig{}, 14, " ATAPI device not ready ! ", false, true, true},
      {"D: an ATA disk", good, ata, 14, " ATAPI device not ready ! ", false, true, false},
      // A drive that never leaves reset shows no signature, whatever it
      // showed before: not a packet device.
      {"D: reset never ends", good, cdrw("reset"), 14, " ATAPI device not ready ! ", false, true,
       false},
      {"E: soft reset fails", good, cdrw("reset:2"), 14, " ATAPI device soft reset failed ! ", true,
       true, false},
      {"F: identify fails", good, cdrw("identify"), 14, " ATAPI Identify command failed ! ", false,
       true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      std::map<std::string, std::string> files;
      if (c.file) files["FW.CVT"] = *c.file;
      Rig rig(files, with_drive(kPrimaryMaster, c.drive));
      rig.allowed = kestrivo::test::slips_past_a_hang(c.drive.faults);
      const auto before = rig.dir.snapshot();
      const IrqState irq_before(rig.m);
      Target_t t = target(kPrimaryMaster);
      t.Interrupt = c.irq;
      FlashRun r = rig.run(t, image_sums(image_of(good, 2)));

      EXPECT_EQ(r.result, 0);
      const std::string box = c.box;
      const Shot *shown = r.first_with(box);
      ASSERT_NE(shown, nullptr) << "no box";
      const Screen &s = shown->screen;
      // A notice is fitted to its text, the soft-reset error is the fixed box.
      const int col =
          c.error_box ? 20 + (39 - int(box.size())) / 2 : (80 - int(box.size()) - 8) / 2 + 3;
      EXPECT_EQ(s.text(10, col, int(box.size())), box) << dump(s);
      EXPECT_TRUE(attr_run(s, 10, col, int(box.size()), 0x4F));
      EXPECT_EQ(has_text(s, "!!! Warning !!!"), c.error_box);
      EXPECT_EQ(s.text(13, 13, 38),
                "Transferring firmware to drive memory:");  // the window beneath
      if (c.irq == 14) {
        EXPECT_EQ(shown->irq_hooked, c.irq_taken);
      }

      EXPECT_TRUE(IrqState(rig.m) == irq_before);
      EXPECT_EQ(r.delay_flag_after, c.irq_taken ? 1 : 0);
      EXPECT_EQ(rig.m.heap().blocks(), 0u);
      EXPECT_EQ(rig.m.dos().files().open_count(), 0);
      EXPECT_FALSE(has_text(rig.m.screen(), box));
      if (c.drive.kind == Kind::cdrw) {
        CdrwDrive *d = rig.drive(kPrimaryMaster);
        EXPECT_TRUE(d->packets().empty());
        if (c.drive_untouched) {
          EXPECT_EQ(d->steps(), 0u);
        }
      }
      EXPECT_TRUE(rig.dir.unchanged_since(before));
    }();
  }
}

// The soft reset is the channel's: behind a master that never leaves it,
// the chosen slave is not selected while the master shows BSY, and the
// reset fails (failure E), within one reset bound.
TEST(FlashDrive, SlaveBehindAMasterThatNeverLeavesResetFailsItsReset) {
  const std::string good = flash_file(test_image(2), 2 * kBlock);
  constexpr Position kPrimarySlave{1, 0x1F0, 14};
  Rig rig({{"FW.CVT", good}}, with_drives({{0, cdrw("reset")}, {1, cdrw()}}));
  rig.allowed = {Slip::abandoned_phase};
  FlashRun r = rig.run(target(kPrimarySlave), image_sums(image_of(good, 2)));
  EXPECT_EQ(r.result, 0);
  const Shot *box = r.first_with(" ATAPI device soft reset failed ! ");
  ASSERT_NE(box, nullptr);
  // reg_config's reset and reg_reset's: one bound each.
  EXPECT_GE(r.secs(box->us), 2 * REG_RESET_LIMIT_MS / 1000.0 * 0.99);
  EXPECT_LT(r.secs(box->us), 2 * REG_RESET_LIMIT_MS / 1000.0 + 2.0);
  EXPECT_TRUE(rig.drive(kPrimarySlave)->packets().empty());
}

// During the transfer: the failing block ends it, nothing more is sent, and
// the window waits 5 seconds, then prompts and waits 60 more; a key in the
// first 5 seconds closes it at once.
TEST(FlashDrive, FailuresDuringTheTransfer) {
  const std::string image = test_image(4, 5);
  const ImageSums sums = image_sums(image);
  const std::string whole = flash_file(image, 4 * kBlock);
  const std::string short_file = whole.substr(0, 36 + 2 * kBlock + kBlock / 2);
  const struct {
    const char *name;
    std::string file;
    const char *faults;
    const char *error;
    size_t packets;
    std::optional<double> key_after;  // seconds after "Failed !"
  } cases[] = {
      {"file shorter than its header says", short_file, "", "Error: Could not read from file.", 2,
       std::nullopt},
      {"drive refuses block 2", whole, "download:2",
       "Error: Could not send firmware data to drive.", 3, std::nullopt},
      {"a key within 5 seconds", whole, "download:2",
       "Error: Could not send firmware data to drive.", 3, 2.0},
      // The drive ends block 1's data phase after half of it, cleanly: the
      // block was not sent, and the update must not be reported complete.
      {"drive takes half of block 1", whole, "short:1",
       "Error: Could not send firmware data to drive.", 2, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    [&] {
      Rig rig({{"FW.CVT", c.file}}, with_drive(kPrimaryMaster, cdrw(c.faults)));
      const IrqState irq_before(rig.m);
      std::optional<uint64_t> failed_at;
      FlashRun r = rig.run(target(kPrimaryMaster), sums, [&](Machine &m, const Screen &s) {
        if (!failed_at && s.text(13, 52, 8) == "Failed !") {
          failed_at = m.now_us();
          if (c.key_after)
            m.press_at(*failed_at + uint64_t(*c.key_after * kSecond), key_named("SPACE"));
        }
      });

      EXPECT_EQ(r.result, 0);
      EXPECT_EQ(rig.drive(kPrimaryMaster)->packets().size(), c.packets);
      EXPECT_TRUE(rig.drive(kPrimaryMaster)->flash().empty());
      ASSERT_TRUE(failed_at);
      const Shot *failed = r.first([](const Screen &s) { return s.text(13, 52, 8) == "Failed !"; });
      EXPECT_EQ(failed->screen.text(14, 13, int(strlen(c.error))), c.error);
      EXPECT_TRUE(attr_run(failed->screen, 14, 13, int(strlen(c.error)), 0x1E));
      EXPECT_TRUE(attr_run(failed->screen, 13, 52, 8, 0x1E));

      const Shot *prompt = r.first_with(kAborted);
      const double closed = double(r.t1 - *failed_at) / kSecond;
      if (c.key_after) {
        EXPECT_EQ(prompt, nullptr);
        EXPECT_NEAR(closed, *c.key_after, 0.01);
      } else {
        ASSERT_NE(prompt, nullptr);
        const double shown = double(prompt->us - *failed_at) / kSecond;
        EXPECT_GT(shown, 4.0);
        EXPECT_LE(shown, 5.01);
        EXPECT_EQ(prompt->screen.text(16, centre_col(kAborted), int(strlen(kAborted))), kAborted);
        EXPECT_TRUE(
            attr_run(prompt->screen, 16, centre_col(kAborted), int(strlen(kAborted)), 0x1F));
        EXPECT_GT(closed - shown, 59.0);
        EXPECT_LE(closed - shown, 60.01);
      }
      EXPECT_TRUE(IrqState(rig.m) == irq_before);
      EXPECT_EQ(rig.m.heap().blocks(), 0u);
      EXPECT_EQ(rig.m.dos().files().open_count(), 0);
    }();
  }
}

}  // namespace
