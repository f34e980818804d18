// SPDX-License-Identifier: GPL-2.0-or-later
// The device scan on the software PC with simulated drives: what each record
// holds afterwards and which boxes the screen showed on the way.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <string>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/run_stage.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/sim_drives.h"
#include "ui/win.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::disk;
using kestrivo::test::has_text;
using kestrivo::test::ScreenWatch;
using kestrivo::test::with_drives;

namespace {

const char kNone[] = "No atapi device found";

// A revision shorter than its field, so the records show it padded.
DriveConfig cdrw(const char *faults = "") {
  DriveConfig d = kestrivo::test::cdrw(faults);
  d.revision = "1.0";
  return d;
}


struct ScanRun {
  int16_t result = 0;
  std::array<Target_t, NUM_ATAPI_DEVICES> records{};
  std::vector<ScreenWatch::Shot> shots;
  bool vector_left_hooked = false;
  uint64_t machine_us = 0;  // machine time the scan took

  // How often `text` came onto the screen.
  int appearances(const std::string &text) const {
    int n = 0;
    bool shown = false;
    for (auto &s : shots) {
      bool now = has_text(s.screen, text);
      if (now && !shown) ++n;
      shown = now;
    }
    return n;
  }
  int64_t first_seen(const std::string &text) const {
    for (auto &s : shots)
      if (has_text(s.screen, text)) return int64_t(s.us);
    return -1;
  }
};

// Runs the scan with the given drives; `setup` runs first, inside the run,
// for the settings strings and the port table.
ScanRun scan(const IdeConfig &cfg, const std::function<void()> &setup = {},
             const std::vector<Slip> &allowed = {}, bool device_irqs = true) {
  ScanRun r;
  MachineOptions options;
  options.device_irqs = device_irqs;
  Machine m(options);
  Ide ide = attach_ide(m, cfg);
  PcVector before[3] = {m.vectors().get(0x76), m.vectors().get(0x77), m.vectors().get(0x72)};
  ScreenWatch watch(m);
  auto outcome = kestrivo::test::run_stage(m, [&] {
    WinInitialize();
    if (setup) setup();
    uint64_t start = m.now_us();
    r.result = Scan_Atapi_Targets();
    r.machine_us = m.now_us() - start;
    std::memcpy(r.records.data(), Atapi_Targets, sizeof Atapi_Targets);
  });
  EXPECT_EQ(outcome, Outcome::running);
  r.shots = watch.finish();
  EXPECT_TRUE(kestrivo::test::no_slips(ide, allowed));
  r.vector_left_hooked = m.vectors().get(0x76) != before[0] || m.vectors().get(0x77) != before[1] ||
                         m.vectors().get(0x72) != before[2];
  return r;
}

void settings(std::initializer_list<const char *> strings) {
  NumInquiryStr = 0;
  for (const char *s : strings) std::strcpy(InquiryStr[NumInquiryStr++], s);
}

}  // namespace

TEST(Scan, NoDrivesAtAll) {
  ScanRun r = scan(standard_ide(), [] { settings({"QVR"}); });
  EXPECT_EQ(r.result, 1);
  EXPECT_FALSE(r.vector_left_hooked);
  int64_t last = -1;
  for (int pos = 0; pos < NUM_ATAPI_DEVICES; ++pos) {
    SCOPED_TRACE(pos);
    const Target_t &t = r.records[size_t(pos)];
    EXPECT_EQ(t.AtapiDevice, 0);
    EXPECT_EQ(t.FlashableAtapiDevice, 0);
    EXPECT_STREQ(t.InquiryString, kNone);
    EXPECT_STREQ(t.RevisionString, "");
    EXPECT_EQ(t.DeviceDescriptor, pos);
    EXPECT_EQ(t.Master_Slave, pos % 2);
    // The progress boxes came one after another, in position order.
    static const char *names[] = {"Primary Master",   "Primary Slave",   "Secondary Master",
                                  "Secondary Slave",  "Tertiary Master", "Tertiary Slave"};
    int64_t seen = r.first_seen(names[pos]);
    EXPECT_GT(seen, last);
    last = seen;
  }
  EXPECT_EQ(r.records[4].BaseAddress, 0x168);
  EXPECT_EQ(r.records[4].Interrupt, 10);
  EXPECT_EQ(r.appearances("Scanning port"), 6);
  EXPECT_EQ(r.appearances("!!! Warning !!!"), 0);
  // Empty positions cost no time-out.
  EXPECT_LT(r.machine_us, 500'000u);
}

TEST(Scan, OneDriveCostsLittleMoreThanItsOwnResets) {
  DriveConfig slow = cdrw();
  slow.timing.reset_us = 400'000;
  ScanRun r = scan(with_drives({{2, slow}}), [] { settings({"QVR"}); });
  EXPECT_EQ(r.records[2].AtapiDevice, 1);
  // Its own resets: the one reg_config does and the soft reset of the probe.
  EXPECT_LT(r.machine_us, 1'000'000u + 2 * slow.timing.reset_us);
}

TEST(Scan, DrivesFoundAndWhatTheirRecordsHold) {
  DriveConfig exact = cdrw();
  exact.vendor = "ABCDEFGH";            // 8 characters
  exact.product = "PRODUCT 16 CHARS";   // 16 characters
  exact.revision = "9.99";
  DriveConfig padded = cdrw();          // "QVR", "CD-RW PXT5294": padded with spaces
  ScanRun r = scan(with_drives({{0, disk()}, {1, padded}, {3, exact}}),
                   [] { settings({"QVR     CD-RW PXT5294"}); });
  struct Expect {
    int pos;
    int16_t atapi, flashable;
    const char *inquiry, *revision;
  } expect[] = {
      {0, 0, 0, kNone, ""},  // the hard disk: no message either
      {1, 1, 1, "QVR     CD-RW PXT5294   ", "1.0 "},
      {2, 0, 0, kNone, ""},  // a missing master beside a slave
      {3, 1, 0, "ABCDEFGHPRODUCT 16 CHARS", "9.99"},
  };
  for (auto &e : expect) {
    SCOPED_TRACE(e.pos);
    const Target_t &t = r.records[size_t(e.pos)];
    EXPECT_EQ(t.AtapiDevice, e.atapi);
    EXPECT_EQ(t.FlashableAtapiDevice, e.flashable);
    EXPECT_STREQ(t.InquiryString, e.inquiry);
    EXPECT_STREQ(t.RevisionString, e.revision);
  }
  EXPECT_EQ(r.appearances("!!! Warning !!!"), 0);
  EXPECT_FALSE(r.vector_left_hooked);
}

TEST(Scan, FailuresShowTheirMessageOnceAndTheScanGoesOn) {
  struct Case {
    const char *name;
    IdeConfig cfg;
    std::function<void()> setup;
    const char *message;  // null: none
    int messages;
    int pos;
    int16_t atapi;
  } cases[] = {
      {"soft reset fails", with_drives({{2, cdrw("reset:2")}}), {},
       "ATA soft reset (SRST) failed", 1, 2, 0},
      // A drive that never leaves reset shows no signature: of unknown
      // kind, like a disk, with no message and no reset of its own.
      {"every reset hangs", with_drives({{2, cdrw("reset")}}), {}, nullptr, 0, 2, 0},
      {"identify fails", with_drives({{2, cdrw("identify")}}), {}, nullptr, 0, 2, 0},
      {"inquiry fails", with_drives({{2, cdrw("inquiry")}}), {}, "ATAPI device inquiry failed", 1,
       2, 0},
      // More than AtapiBuffer holds: refused, not read past the buffer.
      {"inquiry sends 20000 bytes", with_drives({{2, cdrw("flood:20000")}}), {},
       "ATAPI device inquiry failed", 1, 2, 0},
      {"drive gone after the config", with_drives({{2, cdrw("gone:2")}}), {},
       "ATA soft reset (SRST) failed", 1, 2, 0},
      {"tertiary IRQ 5: polled", with_drives({{4, cdrw()}}),
       [] { Port_Interrupt[4] = Port_Interrupt[5] = 5; }, "Could not set interrupt", 2, 4, 1},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    ScanRun r = scan(
        c.cfg,
        [&] {
          settings({"QVR"});
          if (c.setup) c.setup();
        },
        kestrivo::test::slips_past_a_hang(c.cfg.channels[1].device[0].faults));
    EXPECT_EQ(r.result, 1);
    EXPECT_EQ(r.appearances("!!! Warning !!!"), c.messages);
    if (c.message) {
      EXPECT_EQ(r.appearances(c.message), c.messages);
    }
    const Target_t &t = r.records[size_t(c.pos)];
    EXPECT_EQ(t.AtapiDevice, c.atapi);
    if (!c.atapi) {
      EXPECT_STREQ(t.InquiryString, kNone);
      EXPECT_EQ(t.FlashableAtapiDevice, 0);
    } else {
      EXPECT_EQ(t.FlashableAtapiDevice, 1);
    }
    // Every position still got its box.
    EXPECT_GE(r.appearances("Tertiary Slave"), 1);
    EXPECT_FALSE(r.vector_left_hooked);
  }
}

TEST(Scan, SettingsTextInsideTheNoDeviceTextMarksEmptyPositionsFlashable) {
  ScanRun r = scan(standard_ide(), [] { settings({"atapi device"}); });
  for (const Target_t &t : r.records) {
    EXPECT_EQ(t.AtapiDevice, 0);
    EXPECT_EQ(t.FlashableAtapiDevice, 1);
  }
}

// A lone CD-RW master on every kind of bus, with interrupts and polled:
// the absent slave must cost no time-out, whatever the bus reads where
// nobody drives it and whether device 0 answers for device 1. The scan
// takes the drive's resets, the settling pauses before each command to a
// position that looks like a packet device, and at most 0.5 s more.
TEST(Scan, LoneMasterOnEveryBusKindCostsNoTimeOut) {
  constexpr uint64_t kPauseUs = 3 * 54'926;  // three BIOS tick changes at most
  struct Case {
    const char *name;
    uint8_t bus_value;
    AbsentSlave absent;
    int pauses;  // reset, identify and inquiry of the master; more where the slave looks real
  } cases[] = {
      {"floating FFh", 0xFF, AbsentSlave::floats, 3},
      {"floating 7Fh", 0x7F, AbsentSlave::floats, 3},
      {"floating 00h", 0x00, AbsentSlave::floats, 3},
      // Device 0's ATAPI signature shows for device 1 too: its reset and
      // identify are tried, and the identify nobody takes ends at once.
      {"device 0 answers for device 1", 0xFF, AbsentSlave::device0, 5},
      {"device 1's shadow registers (qemu)", 0xFF, AbsentSlave::shadow, 3},
  };
  for (const auto &c : cases) {
    for (bool irqs : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (irqs ? ", interrupts" : ", polled"));
      DriveConfig d = cdrw();
      d.timing.reset_us = 50'000;
      IdeConfig cfg = with_drives({{0, d}});
      for (auto &ch : cfg.channels) {
        ch.bus_value = c.bus_value;
        ch.absent_slave = c.absent;
      }
      ScanRun r = scan(cfg, [] { settings({"QVR"}); }, {}, irqs);
      EXPECT_EQ(r.records[0].AtapiDevice, 1);
      EXPECT_EQ(r.records[1].AtapiDevice, 0);
      EXPECT_STREQ(r.records[1].InquiryString, kNone);
      EXPECT_EQ(r.appearances("!!! Warning !!!"), 0);
      // Resets: reg_config's and the probe's for the master, reg_config's
      // for the slave (and the probe's where it looks real).
      const uint64_t resets = c.pauses == 5 ? 4 : 3;
      EXPECT_LE(r.machine_us, resets * d.timing.reset_us + c.pauses * kPauseUs + 500'000);
    }
  }
}

// Master and slave are probed separately, but a soft reset is the
// channel's. A master whose every reset hangs is of unknown kind, with no
// message; the healthy slave behind it cannot be selected while the
// master shows BSY, so its position gets the failed reset's message. The
// hung master is never written to while it is busy, and each probe of the
// channel sits out the reset bound once.
TEST(Scan, HungMasterFailsTheResetOfTheSlaveBehindIt) {
  constexpr uint64_t kBoundUs = REG_RESET_LIMIT_MS * 1000ULL;
  for (bool irqs : {true, false}) {
    for (const char *fault : {"reset", "busy"}) {
      SCOPED_TRACE(std::string(fault) + (irqs ? ", interrupts" : ", polled"));
      DriveConfig master = cdrw(fault);
      ScanRun r = scan(with_drives({{2, master}, {3, cdrw()}}), [] { settings({"QVR"}); },
                       {Slip::abandoned_phase}, irqs);
      for (int pos : {2, 3}) {
        EXPECT_EQ(r.records[size_t(pos)].AtapiDevice, 0);
        EXPECT_STREQ(r.records[size_t(pos)].InquiryString, kNone);
      }
      EXPECT_EQ(r.appearances("ATA soft reset (SRST) failed"), 1);
      EXPECT_EQ(r.appearances("!!! Warning !!!"), 1);
      // Before the message: reg_config's reset for each position, and the
      // slave's own.
      const int64_t at = r.first_seen("ATA soft reset (SRST) failed");
      EXPECT_GE(at, int64_t(3 * kBoundUs * 99 / 100));
      EXPECT_LT(at, int64_t(3 * kBoundUs + 3'000'000));
    }
  }
}

// The other way round: a healthy master beside a slave whose every reset
// hangs. The master's signature is taken as it leaves the reset, before the
// slave is selected, so it is a packet device; its soft reset fails because
// the channel does not come back, once, on its own position. The slave
// never left reset: of unknown kind, no message.
TEST(Scan, HealthyMasterBesideAHungSlaveFailsItsReset) {
  constexpr uint64_t kBoundUs = REG_RESET_LIMIT_MS * 1000ULL;
  for (bool irqs : {true, false}) {
    for (const char *fault : {"reset", "busy"}) {
      SCOPED_TRACE(std::string(fault) + (irqs ? ", interrupts" : ", polled"));
      ScanRun r = scan(with_drives({{2, cdrw()}, {3, cdrw(fault)}}), [] { settings({"QVR"}); },
                       {Slip::abandoned_phase}, irqs);
      for (int pos : {2, 3}) {
        EXPECT_EQ(r.records[size_t(pos)].AtapiDevice, 0);
        EXPECT_STREQ(r.records[size_t(pos)].InquiryString, kNone);
      }
      EXPECT_EQ(r.appearances("ATA soft reset (SRST) failed"), 1);
      EXPECT_EQ(r.appearances("!!! Warning !!!"), 1);
      // While position 2 is probed, after its reg_config's reset and its own.
      const int64_t at = r.first_seen("ATA soft reset (SRST) failed");
      EXPECT_LT(at, r.first_seen("Secondary Slave"));
      EXPECT_GE(at, int64_t(2 * kBoundUs * 99 / 100));
      EXPECT_LT(at, int64_t(2 * kBoundUs + 3'000'000));
    }
  }
}

// What the scan sends, as the drive received it: IDENTIFY PACKET DEVICE,
// then one 12-byte INQUIRY packet for 64 bytes of standard data, with a
// byte-count limit of 64.
TEST(Scan, InquiryPacketAsTheDriveReceivedIt) {
  MachineOptions options;
  Machine m(options);
  Ide ide = attach_ide(m, with_drives({{1, cdrw()}}));
  kestrivo::test::run_stage(m, [&] {
    WinInitialize();
    settings({"QVR"});
    Scan_Atapi_Targets();
  });
  CdrwDrive *d = ide.channel(0).cdrw(1);
  const std::array<uint8_t, 12> inquiry = {0x12, 0, 0, 0, 0x40, 0, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(d->packets().size(), 1u);
  EXPECT_EQ(d->packets()[0], inquiry);
  EXPECT_EQ(d->byte_count_limits(), std::vector<uint16_t>{64});
  EXPECT_TRUE(kestrivo::test::no_slips(ide));
}
