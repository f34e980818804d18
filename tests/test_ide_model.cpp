// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated IDE channel and its devices, driven register by register,
// without the program's driver: what a host sees on the task file.
#include <gtest/gtest.h>

#include <fstream>
#include <numeric>

#include "machine/ide/channel.h"
#include "support/firmware_file.h"
#include "support/sim_drives.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::cdrw;
using kestrivo::test::disk;
using kestrivo::test::image_sums;
using kestrivo::test::random_image;

namespace {

// Simulated time in microseconds that stands still until a test moves it, so waits of many seconds
// cost nothing and limits can be checked to the microsecond. The clock tells nobody that it moved:
// whoever adds to `now` must also let the devices run, as Host::pass does with sync().
class FakeClock : public Clock {
 public:
  uint64_t now_us() const override { return now; }
  void advance_us(uint64_t us) override { now += us; }
  uint64_t now = 0;
};

// Records what a channel does to its interrupt lines. `rises` counts calls with a true level, not
// edges, so raising a line that is already high would count again. The irq number indexes both
// arrays unchecked and must be 0 to 15.
class FakeIrqs : public IrqLines {
 public:
  void set_irq(int irq, bool level) override {
    if (level) ++rises[irq];
    this->level[irq] = level;
  }
  int rises[16] = {};
  bool level[16] = {};
};


// What Host::packet saw. The defaults are also the result of an early return: packet_drq stays
// false when the device never asked for the command packet, and error stays 0 when the exchange
// did not reach its end. Tests therefore check packet_drq before they trust the rest.
struct PacketResult {
  std::vector<uint32_t> blocks;  // byte count of each DRQ block
  std::vector<uint8_t> data;
  uint8_t status = 0, error = 0, reason = 0;
  bool packet_drq = false;
};

// A host at the register level, on one channel at 1F0h/3F6h, IRQ 14.
class Host {
 public:
  // A default DriveConfig stands for an empty position, so leaving out d1 gives a lone master, and
  // passing {} for d0 as well gives a channel with nobody on it.
  explicit Host(DriveConfig d0, DriveConfig d1 = {}) {
    ChannelConfig cc = primary_channel();
    cc.device = {d0, d1};
    ch = std::make_unique<Channel>(clock, irqs, cc);
  }
  // Register numbers are offsets from 1F0h. Reading REG_STATUS this way acknowledges a pending
  // interrupt, which alt() does not.
  uint8_t in(int reg) { return ch->in8(uint16_t(0x1F0 + reg)); }
  void out(int reg, uint8_t v) { ch->out8(uint16_t(0x1F0 + reg), v); }
  uint8_t alt() { return ch->in8(0x3F6); }
  void devctl(uint8_t v) { ch->out8(0x3F6, v); }
  // A0h is the fixed part of the device register and bit 4 picks the drive: device 0 writes A0h,
  // device 1 writes B0h. The LBA and head bits stay clear, as the packet commands demand.
  void select(int dev) { out(REG_DEVICE, uint8_t(0xA0 | (dev << 4))); }
  // The clock moves first and sync() follows, so the channel runs what has fallen due by the new
  // time.
  void pass(uint64_t us) {
    clock.now += us;
    ch->sync();
  }
  // Waits (bounded) until BSY clears; false when it never does.
  bool settle(uint64_t limit_us = 30'000'000) {
    // The limit is simulated time, so a device stuck in BSY ends the loop quickly in real time.
    uint64_t end = clock.now + limit_us;
    // Polls the alternate status, so that waiting does not acknowledge the interrupt a test may
    // want to look at afterwards.
    while (alt() & ST_BSY) {
      if (clock.now >= end) return false;
      // Steps to the next device event, but by at least 1 us, so the loop moves on when an event
      // is due now, and by at most 1000 us, so the limit is still checked when no event is near.
      // An event 250 us ahead takes one step of 250; one 5000 us ahead takes five of 1000.
      pass(std::min<uint64_t>(1000, std::max<uint64_t>(1, ch->next_event_us() - clock.now)));
    }
    return true;
  }
  // Holds SRST for 5 us and releases it with nIEN still set. Interrupts therefore stay masked
  // afterwards until a test calls devctl(0), and the device may still be busy on return: callers
  // wait for it themselves.
  void soft_reset() {
    devctl(DC_SRST | DC_NIEN);
    pass(5);
    devctl(DC_NIEN);
  }
  std::vector<uint8_t> read_block(uint32_t bytes) {
    // The data port moves whole words, so an odd count is rounded up: 15 bytes take 8 words, and
    // the high byte of the last one is dropped below.
    std::vector<uint16_t> words((bytes + 1) / 2);
    ch->ins16(0x1F0, words.data(), uint32_t(words.size()));
    std::vector<uint8_t> out(bytes);
    // The low byte of a word comes first: 3412h gives 12h, then 34h.
    for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(words[i / 2] >> (8 * (i % 2)));
    return out;
  }
  void write_block(const uint8_t *p, uint32_t bytes) {
    // The words start as zero because the bytes are ORed in, which also leaves a zero pad byte
    // after an odd count.
    std::vector<uint16_t> words((bytes + 1) / 2, 0);
    for (uint32_t i = 0; i < bytes; ++i) words[i / 2] |= uint16_t(p[i] << (8 * (i % 2)));
    ch->outs16(0x1F0, words.data(), uint32_t(words.size()));
  }

  // The PACKET protocol by hand; data out comes from `out_data`.
  PacketResult packet(std::vector<uint8_t> cdb, uint16_t limit, int dev = 0,
                      const std::vector<uint8_t> &out_data = {}) {
    PacketResult r;
    // The devices take a packet of 12 bytes, so shorter commands are filled up with zeros. This
    // lets the tests write just the bytes that matter.
    cdb.resize(12, 0);
    select(dev);
    out(REG_ERROR, 0);
    // The byte-count limit goes in before the command, low half first: 16384 is 4000h, written as
    // 00h and 40h. The device then cuts its data into DRQ blocks no larger than this.
    out(REG_LBA_MID, uint8_t(limit));
    out(REG_LBA_HIGH, uint8_t(limit >> 8));
    out(REG_STATUS, 0xA0);
    if (!settle()) return r;
    // The reason must be CoD alone. With IO set as well it would mean the end of a command, not a
    // request for the packet.
    r.packet_drq = (alt() & ST_DRQ) && in(REG_COUNT) == IR_COD;
    // A device that aborts the command never raises this DRQ. Its status is kept, but the error
    // register is not read, so r.error stays 0.
    if (!r.packet_drq) {
      r.status = in(REG_STATUS);
      return r;
    }
    write_block(cdb.data(), 12);
    size_t sent = 0;
    // One turn for each DRQ block, and a last one for the end. The device, not the host, decides
    // the direction and size of each block and when there are no more.
    for (;;) {
      if (!settle()) return r;
      // The status read acknowledges the interrupt of this phase. It has to come before the data
      // moves, because moving the last word already starts the next phase.
      r.status = in(REG_STATUS);
      r.reason = in(REG_COUNT);
      if (!(r.status & ST_DRQ)) break;
      // The device puts the real size of this block in the registers that held the limit, and it
      // may be smaller, as in the last block of an INQUIRY.
      uint32_t n = uint32_t(in(REG_LBA_MID) | (in(REG_LBA_HIGH) << 8));
      r.blocks.push_back(n);
      if (r.reason & IR_IO) {
        auto b = read_block(n);
        r.data.insert(r.data.end(), b.begin(), b.end());
      } else {
        // The caller must supply as many bytes as the device will ask for in total. Commands that
        // are refused before their data phase need none.
        write_block(out_data.data() + sent, n);
        sent += n;
      }
    }
    r.error = in(REG_ERROR);
    return r;
  }

  FakeClock clock;
  FakeIrqs irqs;
  // Declared after the clock and the interrupt lines it is built on, so it is destroyed before
  // them.
  std::unique_ptr<Channel> ch;
};

// The allocation length is byte 4; packet() fills in the rest up to 12 bytes.
std::vector<uint8_t> inquiry_cdb(uint8_t alloc) { return {0x12, 0, 0, 0, alloc}; }

// Both checksums go high byte first: 1234h becomes 12h, 34h. The block number keeps its low 8
// bits, so it must stay below 256.
std::vector<uint8_t> download_cdb(uint16_t lin, uint16_t rot, uint32_t block) {
  return {0xFA, uint8_t(lin >> 8), uint8_t(lin), uint8_t(rot >> 8), uint8_t(rot), uint8_t(block)};
}

}  // namespace

// ------------------------------------------------------------ signatures

struct SignatureCase {
  const char *name;
  Kind d0, d1;
  int dev;  // position read after the reset
  uint8_t status, mid, high;
};

TEST(IdeModel, SignaturesAfterSoftResetAsControllersAnswer) {
  const SignatureCase cases[] = {
      {"cdrw master", Kind::cdrw, Kind::none, 0, 0x00, 0x14, 0xEB},
      {"cdrw slave", Kind::none, Kind::cdrw, 1, 0x00, 0x14, 0xEB},
      {"disk master", Kind::ata_disk, Kind::none, 0, 0x50, 0x00, 0x00},
      {"missing slave beside master", Kind::cdrw, Kind::none, 1, 0x00, 0xFF, 0xFF},
      {"missing master beside slave", Kind::none, Kind::cdrw, 0, 0x50, 0xFF, 0xFF},
      {"no device at all", Kind::none, Kind::none, 0, 0xFF, 0xFF, 0xFF},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriveConfig a, b;
    a.kind = c.d0;
    b.kind = c.d1;
    Host h(a, b);
    h.soft_reset();
    h.select(0);
    // An empty channel reads FFh, which has the BSY bit set for good, so settle() fails there and
    // that one case is let through. Both positions are waited for before the one under test is
    // read.
    ASSERT_TRUE(h.settle(100'000) || c.status == 0xFF);
    h.select(1);
    ASSERT_TRUE(h.settle(100'000) || c.status == 0xFF);
    h.select(c.dev);
    EXPECT_EQ(h.in(REG_STATUS), c.status);
    EXPECT_EQ(h.in(REG_LBA_MID), c.mid);
    EXPECT_EQ(h.in(REG_LBA_HIGH), c.high);
    // The 01h in the count and LBA low registers belongs to the reset signature; an empty channel
    // shows FFh there instead.
    if (c.status != 0xFF) {
      EXPECT_EQ(h.in(REG_COUNT), 0x01);
      EXPECT_EQ(h.in(REG_LBA_LOW), 0x01);
    }
  }
}

TEST(IdeModel, EmptyChannelKeepsNothingButMissingSlaveBesideMasterDoes) {
  Host empty({});
  empty.out(REG_COUNT, 0x55);
  EXPECT_EQ(empty.in(REG_COUNT), 0xFF);

  // Device 0 answers for a missing device 1: its registers hold what was
  // written, so only the signature tells that nobody is there.
  Host lone(cdrw());
  lone.select(1);
  lone.out(REG_COUNT, 0x55);
  lone.out(REG_LBA_LOW, 0xAA);
  EXPECT_EQ(lone.in(REG_COUNT), 0x55);
  EXPECT_EQ(lone.in(REG_LBA_LOW), 0xAA);
  EXPECT_EQ(lone.in(REG_STATUS), 0x00);
}

TEST(IdeModel, ResetHoldsBusyForTheResetTime) {
  DriveConfig d = cdrw();
  d.timing.reset_us = 30'000;
  Host h(d);
  h.soft_reset();
  EXPECT_EQ(h.alt(), ST_BSY);
  EXPECT_EQ(h.in(REG_LBA_MID), ST_BSY);  // registers are not valid while BSY
  // The two passes add up to exactly the 30,000 us of the reset time: still busy at 29,000, done
  // at 30,000.
  h.pass(29'000);
  EXPECT_TRUE(h.alt() & ST_BSY);
  h.pass(1'000);
  EXPECT_EQ(h.alt(), 0x00);
  // After a reset the error register holds the diagnostic code, where 01h means passed and is not
  // an error.
  EXPECT_EQ(h.in(REG_ERROR), 0x01);
}

// ------------------------------------------------------------ ATA commands

TEST(IdeModel, IdentifyCommandsPerKindOfDevice) {
  struct Case {
    const char *name;
    DriveConfig d0, d1;
    int dev;
    uint8_t command;
    bool data;          // a 512-byte block comes
    uint8_t error;      // when no data
  } cases[] = {
      {"cdrw identify packet", cdrw(), {}, 0, 0xA1, true, 0},
      {"cdrw refuses identify device", cdrw(), {}, 0, 0xEC, false, ERR_ABRT},
      {"disk identify device", disk(), {}, 0, 0xEC, true, 0},
      {"disk refuses identify packet", disk(), {}, 0, 0xA1, false, ERR_ABRT},
      {"disk refuses packet", disk(), {}, 0, 0xA0, false, ERR_ABRT},
      {"missing master aborts", {}, cdrw(), 0, 0xEC, false, ERR_ABRT},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Host h(c.d0, c.d1);
    // Clears nIEN, so that the interrupt counted below can reach the line.
    h.devctl(0);
    h.select(c.dev);
    h.out(REG_STATUS, c.command);
    ASSERT_TRUE(h.settle());
    // One interrupt in either case: data ready and abort both raise it.
    EXPECT_EQ(h.irqs.rises[14], 1);
    uint8_t st = h.in(REG_STATUS);
    if (c.data) {
      ASSERT_EQ(st & (ST_DRQ | ST_ERR), ST_DRQ);
      auto id = h.read_block(512);
      // The last word read ends the command: DRQ drops with no further status phase.
      EXPECT_EQ(h.alt(), ST_DRDY | ST_DSC);
      EXPECT_EQ(h.irqs.rises[14], 1) << "no interrupt after the last PIO data-in block";
      uint16_t w0 = uint16_t(id[0] | id[1] << 8);
      // Bits 15-14 of word 0 tell the kinds apart: 10b for a packet device, and bit 15 clear for
      // an ATA disk.
      EXPECT_EQ(w0 >> 14, c.command == 0xA1 ? 2 : 0);
      // Model number, first character in the high byte of the word.
      EXPECT_EQ(std::string(reinterpret_cast<char *>(&id[54]), 4), "VQ R");
    } else {
      EXPECT_EQ(st, ST_DRDY | ST_ERR);
      EXPECT_EQ(h.in(REG_ERROR), c.error);
    }
  }
}

TEST(IdeModel, CommandToMissingSlaveIsIgnored) {
  Host h(cdrw());
  h.devctl(0);
  h.select(1);
  h.out(REG_STATUS, 0xA1);
  // There is no BSY to wait for, so the test lets 10 ms go by and then checks that nothing
  // happened. A missing master beside a slave behaves differently: there the command is aborted
  // with an interrupt.
  h.pass(10'000);
  EXPECT_EQ(h.in(REG_STATUS), 0x00);
  EXPECT_EQ(h.irqs.rises[14], 0);
}

// The ends without data: a packet device's resets by command leave its
// signature, status 00h (DRDY clear) and the diagnostic code 01h with ERR
// clear, and only EXECUTE DEVICE DIAGNOSTIC interrupts; a command a kind of
// device does not take is aborted, DSC clear.
TEST(IdeModel, AtaCommandsWithoutDataEndAsTheProtocolSays) {
  struct Case {
    const char *name;
    DriveConfig d;
    uint8_t command;
    uint8_t status, error;
    int interrupts;
    bool signature;  // the packet signature in the registers
  } cases[] = {
      {"cdrw DEVICE RESET", cdrw(), 0x08, 0x00, 0x01, 0, true},
      {"cdrw EXECUTE DEVICE DIAGNOSTIC", cdrw(), 0x90, 0x00, 0x01, 1, true},
      {"cdrw refuses IDENTIFY DEVICE", cdrw(), 0xEC, ST_DRDY | ST_ERR, ERR_ABRT, 1, true},
      {"disk refuses DEVICE RESET", disk(), 0x08, ST_DRDY | ST_ERR, ERR_ABRT, 1, false},
      {"cdrw refuses an unknown command", cdrw(), 0x5A, ST_DRDY | ST_ERR, ERR_ABRT, 1, false},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Host h(c.d);
    h.devctl(0);
    h.select(0);
    // Marks the two registers first, so that 14h and EBh afterwards can only come from the command
    // itself, and 55h and AAh show that it left them alone.
    h.out(REG_LBA_MID, 0x55);
    h.out(REG_LBA_HIGH, 0xAA);
    h.out(REG_STATUS, c.command);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.irqs.rises[14], c.interrupts);
    EXPECT_EQ(h.in(REG_STATUS), c.status);
    EXPECT_EQ(h.in(REG_ERROR), c.error);
    EXPECT_EQ(h.in(REG_LBA_MID), c.signature ? 0x14 : 0x55);
    EXPECT_EQ(h.in(REG_LBA_HIGH), c.signature ? 0xEB : 0xAA);
    // The streamed text is evaluated only when the check fails, so element 0 exists whenever it is
    // read.
    EXPECT_TRUE(h.ch->violations().empty()) << describe(h.ch->violations()[0]);
  }
}

// A disk whose commands end as a test says, sound or not.
class DiskEndingAs : public AtaDisk {
 public:
  DiskEndingAs(Clock &clock, uint8_t status, uint8_t error)
      : AtaDisk(clock, disk()), status_at_end(status), error_at_end(error) {}
  uint8_t status_at_end, error_at_end;

 protected:
  void end_as_told() {
    // Ends through the same end_command() as the sound models, after the normal command time, so
    // the check under test sees this disk like any other device.
    busy_then(timing().command_us, [this] { end_command(status_at_end, error_at_end, true); });
  }
  void cmd_identify_device() override { end_as_told(); }
  void cmd_execute_diagnostic() override { end_as_told(); }
};

// One end holds every model to the protocol: an error without ERR, or ERR
// without an error, is the model's own slip, unless the command's error
// register holds output of its own (a diagnostic code).
TEST(IdeModel, AModelWhoseErrorAndErrDisagreeRecordsASlip) {
  const struct {
    const char *name;
    uint8_t command, status, error;
    bool slip;
  } cases[] = {
      {"ABRT with ERR", 0xEC, ST_DRDY | ST_ERR, ERR_ABRT, false},
      {"neither", 0xEC, ST_DRDY, 0x00, false},
      {"ABRT without ERR", 0xEC, ST_DRDY, ERR_ABRT, true},
      {"ERR without an error", 0xEC, ST_DRDY | ST_ERR, 0x00, true},
      {"a diagnostic code without ERR", 0x90, ST_DRDY, 0x01, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FakeClock clock;
    DiskEndingAs d(clock, c.status, c.error);
    std::vector<Slip> slips;
    d.on_slip = [&](Slip s, const std::string &) { slips.push_back(s); };
    // The disk is driven without a channel, so nobody runs its events: the test moves the clock
    // and calls run_due() itself.
    d.write_command(c.command);
    // Must cover the command time of the model; the BSY check below fails if it does not.
    clock.now += 1000;
    d.run_due(clock.now);
    EXPECT_FALSE(d.status() & ST_BSY);
    EXPECT_EQ(d.error(), c.error);
    // Compares the whole list, so a slip recorded twice or of another kind fails as well.
    EXPECT_EQ(slips, c.slip ? std::vector<Slip>{Slip::error_bit_disagrees} : std::vector<Slip>{});
  }
}

// --------------------------------------------------------- packet commands

TEST(IdeModel, InquiryComesInOnePhaseOrInBlocksOfTheLimit) {
  // The response has 36 bytes, and the allocation length can only shorten it: 64 still gives 36,
  // 20 gives 20, and 0 gives no data phase but a good end. The limit then cuts the blocks: 36
  // bytes at 16 are 16 + 16 + 4.
  struct Case {
    uint16_t limit;
    uint8_t alloc;
    std::vector<uint32_t> blocks;
  } cases[] = {
      {64, 64, {36}},
      {16, 64, {16, 16, 4}},
      {15, 64, {14, 14, 8}},  // only the last block may be odd
      {64, 20, {20}},
      {64, 0, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.limit);
    DriveConfig d = cdrw();
    d.vendor = "VENDOR";
    d.product = "PRODUCT";
    d.revision = "1.2";
    Host h(d);
    auto r = h.packet(inquiry_cdb(c.alloc), c.limit);
    ASSERT_TRUE(r.packet_drq);
    EXPECT_EQ(r.blocks, c.blocks);
    EXPECT_EQ(r.status, ST_DRDY | ST_DSC);
    EXPECT_EQ(r.reason, IR_IO | IR_COD);
    if (c.alloc >= 36) {
      ASSERT_EQ(r.data.size(), 36u);
      EXPECT_EQ(r.data[0], 0x05);
      // The texts are padded with spaces to 8, 16 and 4 characters, which are the 28 bytes after
      // the 8-byte header.
      EXPECT_EQ(std::string(r.data.begin() + 8, r.data.end()),
                "VENDOR  PRODUCT         1.2 ");
    }
  }
}

TEST(IdeModel, RefusedPacketsEndAfterThePacketWithCheckCondition) {
  struct Case {
    const char *name;
    Faults faults;
    std::vector<uint8_t> cdb;
    // The high half of the error register is the sense key, so 50h stands for key 5, illegal
    // request, and 40h for key 4, hardware error. The asc value then tells the refusals with the
    // same key apart.
    uint8_t error, asc;
  } cases[] = {
      {"unknown opcode", {}, {0x5A}, 0x50, 0x20},
      {"vital product data", {}, {0x12, 0x01, 0x80, 0, 64}, 0x50, 0x24},
      {"download out of turn", {}, download_cdb(0, 0, 3), 0x50, 0x24},
      {"inquiry fault", Faults{.inquiry = true}, inquiry_cdb(64), 0x40, 0x44},
      {"download fault on block 0", Faults{.download_block = 0}, download_cdb(0, 0, 0), 0x50, 0x24},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriveConfig d = cdrw();
    d.faults = c.faults;
    Host h(d);
    h.devctl(0);
    auto r = h.packet(c.cdb, 64);
    ASSERT_TRUE(r.packet_drq);
    // Refused as soon as the packet is in: even the download asks for no data, so no out_data is
    // passed.
    EXPECT_TRUE(r.blocks.empty());
    EXPECT_EQ(r.status, ST_DRDY | ST_ERR);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.reason, IR_IO | IR_COD);
    // The single interrupt is the one at the end; this drive does not interrupt to ask for the
    // packet. It is checked here because the REQUEST SENSE below raises more.
    EXPECT_EQ(h.irqs.rises[14], 1);
    // REQUEST SENSE tells the same sense key, and why.
    auto sense = h.packet({0x03, 0, 0, 0, 18}, 64);
    ASSERT_EQ(sense.data.size(), 18u);
    EXPECT_EQ(sense.data[2], c.error >> 4);
    EXPECT_EQ(sense.data[12], c.asc);
    EXPECT_EQ(sense.data[13], 0);
  }
}

TEST(IdeModel, SenseIsKeptUntilReadOrTheNextCommand) {
  const std::vector<uint8_t> unknown = {0x5A};
  auto request_sense = [](uint8_t alloc) { return std::vector<uint8_t>{0x03, 0, 0, 0, alloc}; };
  // The allocation length cuts the 18 bytes; what is cut is lost all the same.
  for (uint8_t alloc : {uint8_t(18), uint8_t(8), uint8_t(0), uint8_t(252)}) {
    SCOPED_TRACE(int(alloc));
    Host h(cdrw());
    ASSERT_EQ(h.packet(unknown, 64).error, 0x50);
    auto r = h.packet(request_sense(alloc), 64);
    EXPECT_EQ(r.status, ST_DRDY | ST_DSC);
    // Lengths above 18 bring no more than 18 bytes. Shorter ones end before the fields checked
    // next, hence the guards on alloc.
    ASSERT_EQ(r.data.size(), std::min<size_t>(alloc, 18));
    if (alloc > 12) {
      EXPECT_EQ(r.data[12], 0x20);
    }
    if (alloc > 2) {
      EXPECT_EQ(r.data[2], 0x05);
    }
    EXPECT_EQ(h.packet(request_sense(18), 64).data[2], 0x00) << "read once";
  }
  // Any other command drops it, even one that moves data.
  for (const auto &next : {std::vector<uint8_t>{0x00}, inquiry_cdb(36)}) {
    Host h(cdrw());
    ASSERT_EQ(h.packet(unknown, 64).error, 0x50);
    // The command in between must succeed, otherwise it would leave sense data of its own and the
    // zeros below would prove nothing.
    ASSERT_EQ(h.packet(next, 64).error, 0x00);
    auto r = h.packet(request_sense(18), 64);
    ASSERT_EQ(r.data.size(), 18u);
    EXPECT_EQ(r.data[2], 0x00);
    EXPECT_EQ(r.data[12], 0x00);
  }
}

TEST(IdeModel, InterruptFollowsNienAndTheSelectedDevice) {
  Host h(cdrw(), cdrw());
  h.devctl(DC_NIEN);
  h.packet({0x00}, 64, 0);  // TEST UNIT READY
  EXPECT_EQ(h.irqs.rises[14], 0);

  h.devctl(0);
  h.select(1);
  h.out(REG_STATUS, 0xA1);  // device 1 gets data ready and interrupts
  // Device 1 now holds its interrupt pending. settle() polls the alternate status, so it is still
  // there for the selections that follow.
  h.settle();
  EXPECT_TRUE(h.irqs.level[14]);
  h.select(0);  // device 0 has nothing pending: the line drops
  EXPECT_FALSE(h.irqs.level[14]);
  h.select(1);
  EXPECT_TRUE(h.irqs.level[14]);
  // One rise when the data became ready and one on coming back to device 1, since selecting device
  // 0 had dropped the line.
  EXPECT_EQ(h.irqs.rises[14], 2);
  h.in(REG_STATUS);  // reading status acknowledges; alternate status does not
  EXPECT_FALSE(h.irqs.level[14]);
}

// ---------------------------------------------------------------- download

TEST(IdeModel, DownloadProgramsTheFlashAndReportsTheNewRevision) {
  DriveConfig d = cdrw();
  d.timing.programming_us = 10'000'000;
  d.revision = "1.00";
  d.new_revision = "2.00";
  Host h(d);
  auto image = random_image(3, 7);
  auto [lin, rot] = image_sums(image);
  for (uint32_t b = 0; b < 3; ++b) {
    std::vector<uint8_t> block(image.begin() + b * 16384, image.begin() + (b + 1) * 16384);
    // Every packet announces the sums of the whole image, not those of its own block.
    auto r = h.packet(download_cdb(lin, rot, b), 16384, 0, block);
    ASSERT_EQ(r.status, ST_DRDY | ST_DSC) << "block " << b;
    EXPECT_EQ(r.blocks, std::vector<uint32_t>{16384});
  }
  CdrwDrive *drive = h.ch->cdrw(0);
  // The sums agree, but the host may still send blocks of zeros: the drive
  // waits for a quiet second.
  EXPECT_FALSE(drive->programming());
  h.pass(CdrwDrive::IDLE_BEFORE_PROGRAMMING_US);
  EXPECT_TRUE(drive->programming());
  // The flash takes the image when programming ends, not when it starts.
  EXPECT_TRUE(drive->flash().empty());
  // Sense key 2, not ready, in the high half of the error register.
  EXPECT_EQ(h.packet({0x00}, 64).error, 0x20) << "not ready while programming";
  auto sense = h.packet({0x03, 0, 0, 0, 18}, 64);
  ASSERT_EQ(sense.data.size(), 18u);
  EXPECT_EQ(std::vector<uint8_t>({sense.data[2], sense.data[12], sense.data[13]}),
            std::vector<uint8_t>({0x02, 0x04, 0x07}))
      << "becoming ready: operation in progress";
  // INQUIRY is answered even while programming, and bytes 32 to 35 still show the old revision.
  auto during = h.packet(inquiry_cdb(64), 64);
  EXPECT_EQ(std::string(during.data.begin() + 32, during.data.end()), "1.00");

  // The packets above have used up some simulated time too, so waiting the full programming time
  // again cannot fall short.
  h.pass(10'000'000);
  EXPECT_FALSE(drive->programming());
  EXPECT_EQ(drive->flash(), image);
  EXPECT_EQ(drive->flash_count(), 1);
  auto after = h.packet(inquiry_cdb(64), 64);
  EXPECT_EQ(std::string(after.data.begin() + 32, after.data.end()), "2.00");
  // The numbers are those of the download packets alone; the other commands sent in between leave
  // no trace here.
  EXPECT_EQ(drive->download_block_numbers(), (std::vector<uint8_t>{0, 1, 2}));
}

TEST(IdeModel, DownloadInSmallerBlocksAndRefusals) {
  Host h(cdrw());
  auto image = random_image(2, 3);
  auto [lin, rot] = image_sums(image);
  std::vector<uint8_t> first(image.begin(), image.begin() + 16384);
  // A smaller byte-count limit cuts the block into several DRQ phases.
  auto r = h.packet(download_cdb(lin, rot, 0), 4096, 0, first);
  // Four DRQ blocks of 4096 bytes make up one download block of 16384, and it counts as one below.
  EXPECT_EQ(r.blocks, (std::vector<uint32_t>{4096, 4096, 4096, 4096}));
  EXPECT_EQ(r.status, ST_DRDY | ST_DSC);
  // Other checksums than block 0 announced: refused before any data.
  EXPECT_EQ(h.packet(download_cdb(lin ^ 1, rot, 1), 16384).error, 0x50);
  // Block 1 was refused, so it is still the one the drive expects, and number 2 is refused even
  // with the right sums.
  EXPECT_EQ(h.packet(download_cdb(lin, rot, 2), 16384).error, 0x50);  // out of turn
  // Refused packets do not count: block 0 is the one block received.
  EXPECT_EQ(h.ch->cdrw(0)->blocks_received(), 1u);
}

TEST(IdeModel, FlashFileIsWrittenWhenProgrammed) {
  auto path = std::filesystem::temp_directory_path() / "ks_ide_model_flash.bin";
  // A file left by an earlier run would otherwise make the comparison pass without the drive
  // writing anything.
  std::filesystem::remove(path);
  DriveConfig d = cdrw();
  d.flash_file = path;
  d.timing.programming_us = 1000;
  Host h(d);
  auto image = random_image(1, 11);
  auto [lin, rot] = image_sums(image);
  h.packet(download_cdb(lin, rot, 0), 16384, 0, image);
  h.pass(CdrwDrive::IDLE_BEFORE_PROGRAMMING_US);
  h.pass(1000);
  std::ifstream in(path, std::ios::binary);
  // Reads to the end of the stream, for which {} stands as the end iterator. If the drive wrote no
  // file, this is empty and the comparison fails.
  std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(file, image);
  std::filesystem::remove(path);
}

// ------------------------------------------------------------------ faults

TEST(IdeModel, StepFaultsStrikeAtTheirStep) {
  // Step 1: a soft reset; step 2: IDENTIFY PACKET DEVICE.
  struct Case {
    const char *name;
    const char *faults;
    // 80h is BSY that never clears, FFh is the bare bus of a drive that is gone, and 58h is DRQ
    // with the IDENTIFY data ready. A fault that strikes at step 1 still holds at step 2; reset:2
    // changes nothing because step 2 is not a reset.
    uint8_t status_after_reset, status_after_identify;
  } cases[] = {
      {"none", "", 0x00, 0x58},
      {"reset:1", "reset:1", 0x80, 0x80},
      {"reset:2 spares the first reset", "reset:2", 0x00, 0x58},
      {"busy:2", "busy:2", 0x00, 0x80},
      {"gone:1", "gone:1", 0xFF, 0xFF},
      {"gone:2", "gone:2", 0x00, 0xFF},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriveConfig d = cdrw();
    d.faults = parse_faults(c.faults).value();
    Host h(d);
    h.soft_reset();
    // A fixed second in place of settle(), because some of these drives are meant to stay busy.
    h.pass(1'000'000);
    EXPECT_EQ(h.alt(), c.status_after_reset);
    h.select(0);
    h.out(REG_STATUS, 0xA1);
    h.pass(1'000'000);
    EXPECT_EQ(h.alt(), c.status_after_identify);
  }
}

TEST(IdeModel, NoIrqFaultKeepsTheLineLow) {
  DriveConfig d = cdrw();
  d.faults.no_irq = true;
  Host h(d);
  h.devctl(0);
  auto r = h.packet(inquiry_cdb(64), 64);
  // The data still arrives, because packet() polls the status and never waits for the interrupt
  // that is missing.
  EXPECT_EQ(r.data.size(), 36u);
  EXPECT_EQ(h.irqs.rises[14], 0);
}

TEST(IdeModel, LazyReasonFaultEndsWithTheLastPhasesReason) {
  // Each end is BSY=0, DRQ=0 and the command's own ERR; only IO and CoD
  // stay as the last phase left them.
  std::vector<uint8_t> block(DOWNLOAD_BLOCK, 0);
  struct Case {
    const char *name;
    std::vector<uint8_t> cdb;
    uint16_t limit;
    uint8_t status, reason;
  } cases[] = {
      {"inquiry: data in", inquiry_cdb(64), 64, ST_DRDY | ST_DSC, IR_IO},
      {"download: data out", download_cdb(0, 0, 0), 16384, ST_DRDY | ST_DSC, 0},
      {"test unit ready: the packet", {0x00}, 64, ST_DRDY | ST_DSC, IR_COD},
      {"refused: the packet", {0x5A}, 64, ST_DRDY | ST_ERR, IR_COD},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriveConfig d = cdrw();
    d.faults = parse_faults("lazy_reason").value();
    Host h(d);
    // All cases get the block of zeros, but only the download has a data-out phase that uses it.
    auto r = h.packet(c.cdb, c.limit, 0, block);
    ASSERT_TRUE(r.packet_drq);
    EXPECT_EQ(r.status, c.status);
    // Without the fault, each of these would end with IO and CoD both set.
    EXPECT_EQ(r.reason, c.reason);
  }
}

// The text is a comma-separated list, and an empty one means no faults. A bare reset counts from
// step 1, while download needs its block number. Block 0 is valid, but steps start at 1, so busy:0
// is refused. A number after a fault that takes none, an unknown name and a trailing comma are
// refused as well.
TEST(IdeModel, ParseFaults) {
  struct Case {
    const char *text;
    bool ok;
    Faults expect;
  } cases[] = {
      {"", true, {}},
      {"reset", true, Faults{.reset_from = 1}},
      {"reset:4,no-irq", true, Faults{.reset_from = 4, .no_irq = true}},
      {"identify,inquiry", true, Faults{.identify = true, .inquiry = true}},
      {"lazy_reason", true, Faults{.lazy_reason = true}},
      {"download:0", true, Faults{.download_block = 0}},
      {"busy:3,gone:7", true, Faults{.busy_from = 3, .gone_from = 7}},
      {"download", false, {}},
      {"busy:0", false, {}},
      {"busy:x", false, {}},
      {"identify:2", false, {}},
      {"smoke", false, {}},
      {"reset,", false, {}},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    auto f = parse_faults(c.text, &error);
    ASSERT_EQ(f.has_value(), c.ok) << error;
    if (!c.ok) {
      // A refusal must also say why, not just return nothing.
      EXPECT_FALSE(error.empty());
      continue;
    }
    // The fields are compared one by one, so that a fault the text did not name shows up too. A
    // field added to Faults is not checked until it gets a line here.
    EXPECT_EQ(f->reset_from, c.expect.reset_from);
    EXPECT_EQ(f->identify, c.expect.identify);
    EXPECT_EQ(f->inquiry, c.expect.inquiry);
    EXPECT_EQ(f->download_block, c.expect.download_block);
    EXPECT_EQ(f->busy_from, c.expect.busy_from);
    EXPECT_EQ(f->no_irq, c.expect.no_irq);
    EXPECT_EQ(f->gone_from, c.expect.gone_from);
    EXPECT_EQ(f->lazy_reason, c.expect.lazy_reason);
  }
}

// ------------------------------------------------------------- host slips

TEST(IdeModel, EverySlipOfTheHostIsRecorded) {
  struct Case {
    const char *name;
    std::function<void(Host &)> act;
    Slip slip;
  } cases[] = {
      {"data read with no DRQ", [](Host &h) { h.ch->in16(0x1F0); }, Slip::stray_data},
      {"data written with no DRQ", [](Host &h) { h.ch->out16(0x1F0, 0); }, Slip::stray_data},
      {"packet of 16 bytes",
       [](Host &h) {
         h.out(REG_STATUS, 0xA0);
         h.settle();
         // The drive takes 6 words as the packet; the last 2 of these 8 are the surplus.
         std::vector<uint8_t> cdb(16, 0);
         h.write_block(cdb.data(), 16);
       },
       Slip::long_packet},
      {"command while DRQ",
       [](Host &h) {
         h.out(REG_STATUS, 0xA1);
         h.settle();
         h.out(REG_STATUS, 0xA1);
       },
       Slip::command_while_busy},
      {"command while BSY",
       [](Host &h) {
         // No settle() between the two, so the second command meets BSY where the case before met
         // DRQ.
         h.out(REG_STATUS, 0xA1);
         h.out(REG_STATUS, 0xA1);
       },
       Slip::command_while_busy},
      {"device switch while BSY",
       [](Host &h) {
         h.out(REG_STATUS, 0xA1);
         h.select(1);
       },
       Slip::select_while_busy},
      {"byte count written while DRQ",
       [](Host &h) {
         h.out(REG_STATUS, 0xA1);
         h.settle();
         // In a packet command this register is the low half of the byte count, which belongs to
         // the device while DRQ is set.
         h.out(REG_LBA_MID, 0x40);
       },
       Slip::register_while_busy},
      {"IDENTIFY PACKET DEVICE with LBA set",
       [](Host &h) {
         // E0h is the plain A0h with the LBA bit, 40h, added.
         h.out(REG_DEVICE, 0xE0);
         h.out(REG_STATUS, 0xA1);
       },
       Slip::reserved_bits},
      {"PACKET with head bits",
       [](Host &h) {
         // A3h is A0h with 3 in the low four bits, the head number.
         h.out(REG_DEVICE, 0xA3);
         h.out(REG_STATUS, 0xA0);
       },
       Slip::reserved_bits},
      {"PACKET with DMA", [](Host &h) {
         // When written, the error register is the features register: bit 0 asks for DMA, and bit
         // 1, in the next case, for overlap.
         h.out(REG_ERROR, 0x01);
         h.out(REG_STATUS, 0xA0);
       }, Slip::reserved_bits},
      {"PACKET with overlap", [](Host &h) {
         h.out(REG_ERROR, 0x02);
         h.out(REG_STATUS, 0xA0);
       }, Slip::reserved_bits},
      {"interrupt with no handler",
       [](Host &h) {
         h.devctl(0);
         h.out(REG_STATUS, 0xA1);
         h.settle();
       },
       Slip::unhandled_interrupt},
      {"reset in a data phase",
       [](Host &h) {
         h.out(REG_STATUS, 0xA1);
         h.settle();
         // Takes 100 of the 512 bytes, so the reset strikes with DRQ still set.
         h.read_block(100);
         h.soft_reset();
       },
       Slip::abandoned_phase},
      {"data left at the end",
       [](Host &h) {
         h.out(REG_STATUS, 0xA1);
         h.settle();
         h.ch->check_end_of_run();
       },
       Slip::abandoned_phase},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Host h(cdrw(), cdrw());
    // Claims that no handler is installed. With nIEN set below, this matters just for the case
    // that clears nIEN again; otherwise the other cases would record unhandled interrupts next to
    // their own slip.
    h.ch->handler_hooked = [](int) { return false; };
    h.devctl(DC_NIEN);
    h.select(0);
    c.act(h);
    // Must come first: the loop below would pass without checking anything on an empty list.
    ASSERT_FALSE(h.ch->violations().empty());
    // One act may record several slips, as surplus words can, but they must all be of the expected
    // kind.
    for (const Violation &v : h.ch->violations()) EXPECT_EQ(v.slip, c.slip) << describe(v);
  }
}

TEST(IdeModel, TheProtocolDoneRightLeavesNoSlip) {
  Host h(cdrw(), cdrw());
  h.ch->handler_hooked = [](int) { return true; };
  h.devctl(0);
  for (int dev : {0, 1}) {
    h.select(dev);
    h.out(REG_STATUS, 0xA1);
    ASSERT_TRUE(h.settle());
    // Acknowledges the interrupt before taking the data, the order the protocol asks for.
    h.in(REG_STATUS);
    h.read_block(512);
    // Makes sure the IDENTIFY is over, since the packet command that follows would be a slip under
    // BSY or DRQ.
    ASSERT_TRUE(h.settle());
    h.packet(inquiry_cdb(64), 64, dev);
  }
  // A reset is no slip in itself: here no data phase is open that it could cut off.
  h.soft_reset();
  h.ch->check_end_of_run();
  EXPECT_TRUE(h.ch->violations().empty()) << describe(h.ch->violations()[0]);
}

// ------------------------------------------------------- the bus around it

TEST(IdeModel, WhatAnAbsentDeviceReadsOnEachBusKind) {
  struct Case {
    const char *name;
    uint8_t bus;
    AbsentSlave absent;
    bool configured_master;
    int dev;
    uint8_t status, mid, count_kept;  // count_kept: COUNT after writing 55h
  } cases[] = {
      {"empty channel, FFh", 0xFF, AbsentSlave::shadow, false, 0, 0xFF, 0xFF, 0xFF},
      {"empty channel, 7Fh", 0x7F, AbsentSlave::shadow, false, 0, 0x7F, 0x7F, 0x7F},
      {"empty channel, 00h", 0x00, AbsentSlave::shadow, false, 1, 0x00, 0x00, 0x00},
      {"slave floats, 7Fh", 0x7F, AbsentSlave::floats, true, 1, 0x7F, 0x7F, 0x7F},
      {"slave shadow (qemu)", 0xFF, AbsentSlave::shadow, true, 1, 0x00, 0xFF, 0x55},
      {"device 0 answers for it", 0xFF, AbsentSlave::device0, true, 1, 0x00, 0x14, 0x55},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    ChannelConfig cc = primary_channel();
    // Without a configured master both positions stay empty, and the bus value is read everywhere.
    if (c.configured_master) cc.device[0] = cdrw();
    cc.bus_value = c.bus;
    cc.absent_slave = c.absent;
    FakeClock clock;
    FakeIrqs irqs;
    Channel ch(clock, irqs, cc);
    ch.out8(0x3F6, DC_SRST);
    ch.out8(0x3F6, 0);
    clock.now += 100'000;
    ch.out8(0x1F6, uint8_t(0xA0 | (c.dev << 4)));
    EXPECT_EQ(ch.in8(0x1F7), c.status);
    EXPECT_EQ(ch.in8(0x3F6), c.status);
    EXPECT_EQ(ch.in8(0x1F4), c.mid);
    // 55h differs from each bus value in the table, so reading it back shows that a register kept
    // it, while a floating bus returns its own value.
    ch.out8(0x1F2, 0x55);
    EXPECT_EQ(ch.in8(0x1F2), c.count_kept);
    // The data port shows the bus byte in both halves, even where device 0 answers for the other
    // registers: 7Fh times 0101h is 7F7Fh.
    EXPECT_EQ(ch.in16(0x1F0), uint16_t(c.bus * 0x0101));
  }
}

// --------------------------------------------------------------- DRQ types

TEST(IdeModel, PacketDrqComesAsTheDrqTypeSays) {
  struct Case {
    DrqType type;
    uint16_t word0_bits;  // bits 6-5 of IDENTIFY word 0
    uint64_t limit_us;
    bool interrupt;
  } cases[] = {
      {DrqType::microprocessor, 0x00, 3000, false},
      {DrqType::interrupt, 0x20, 10000, true},
      {DrqType::accelerated, 0x40, 50, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.limit_us);
    DriveConfig d = cdrw();
    d.drq = c.type;
    Host h(d);
    h.devctl(0);
    h.out(REG_STATUS, 0xA1);
    ASSERT_TRUE(h.settle());
    h.in(REG_STATUS);
    auto id = h.read_block(512);
    // IDENTIFY has to announce the same DRQ type that the timing below then shows.
    EXPECT_EQ(uint16_t(id[0] | id[1] << 8) & 0x60, c.word0_bits);
    ASSERT_TRUE(h.settle());
    // Taken after the IDENTIFY is finished, so that its interrupt does not count as the packet's.
    int rises = h.irqs.rises[14];
    uint64_t t0 = h.clock.now;
    h.out(REG_STATUS, 0xA0);
    EXPECT_TRUE(h.alt() & ST_BSY) << "BSY at once";
    ASSERT_TRUE(h.settle());
    // settle() steps straight to a near event, so this is the drive's own delay and not rounded up
    // to a polling interval. The packet itself is never sent; the test stops at the request for
    // it.
    uint64_t took = h.clock.now - t0;
    EXPECT_GT(took, 0u);
    EXPECT_LE(took, c.limit_us);
    EXPECT_EQ(h.alt() & (ST_BSY | ST_DRQ), ST_DRQ);
    EXPECT_EQ(h.irqs.rises[14] - rises, c.interrupt ? 1 : 0);
  }
}

TEST(IdeModel, CommandTableSaysWhichKindTakesWhat) {
  EXPECT_TRUE(command_info(0xA0).flags & CMD_CD);
  EXPECT_FALSE(command_info(0xA0).flags & CMD_DISK);
  EXPECT_TRUE(command_info(0xA1).flags & CMD_CD);
  EXPECT_FALSE(command_info(0xA1).flags & CMD_DISK);
  EXPECT_TRUE(command_info(0xEC).flags & CMD_DISK);
  // DEVICE RESET has to be accepted under BSY, or a hung packet device could not be recovered by
  // command.
  EXPECT_TRUE(command_info(0x08).flags & CMD_WHILE_BUSY);
  // Looking up an unknown opcode still gives an entry, with a null name and no flags, so code that
  // prints the name must check it first.
  EXPECT_EQ(command_info(0x5A).name, nullptr);
  EXPECT_EQ(command_info(0x5A).flags, 0);
  // An unknown command is aborted by either kind.
  for (DriveConfig d : {cdrw(), disk()}) {
    Host h(d);
    h.out(REG_STATUS, 0x5A);
    ASSERT_TRUE(h.settle());
    EXPECT_EQ(h.in(REG_STATUS), ST_DRDY | ST_ERR);
    EXPECT_EQ(h.in(REG_ERROR), ERR_ABRT);
  }
}

// ---------------------------------------------- the end of the image

TEST(IdeModel, DriveProgramsWhenItHasTheWholeImage) {
  // Two blocks with data, two of zeros: the sums agree after the second.
  auto image = random_image(2, 5);
  // The sums are taken after the zeros are appended, so they cover all four blocks.
  image.resize(4 * 16384, 0);
  auto [lin, rot] = image_sums(image);
  struct Case {
    const char *name;
    uint32_t flash_size;
    // Every block announces the same sum, right or wrong, so none is refused for disagreeing with
    // block 0; a wrong one shows only against the data received.
    uint16_t announced_lin;
    bool programmed;
    uint8_t last_status;
  } cases[] = {
      {"flash size given", 4 * 16384, lin, true, ST_DRDY | ST_DSC},
      {"quiet host, no size", 0, lin, true, ST_DRDY | ST_DSC},
      {"flash size given, sums differ", 4 * 16384, uint16_t(lin ^ 1), false, ST_DRDY | ST_ERR},
      {"quiet host, sums differ", 0, uint16_t(lin ^ 1), false, ST_DRDY | ST_DSC},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    DriveConfig d = cdrw();
    d.flash_size = c.flash_size;
    Host h(d);
    CdrwDrive *drive = h.ch->cdrw(0);
    PacketResult r;
    for (uint32_t b = 0; b < 4; ++b) {
      std::vector<uint8_t> block(image.begin() + b * 16384, image.begin() + (b + 1) * 16384);
      r = h.packet(download_cdb(c.announced_lin, rot, b), 16384, 0, block);
      // Only the last block may end differently, and no earlier one may start programming,
      // although the sums already agree after the second.
      if (b < 3) {
        ASSERT_EQ(r.status, ST_DRDY | ST_DSC) << "block " << b;
        ASSERT_FALSE(drive->programming()) << "block " << b;
      }
      h.pass(500'000);  // the host is never quiet for a second
    }
    // A drive that knows its flash size sees that the fourth block completes the image, so it can
    // refuse wrong sums in that block's status. Without a size it cannot know that this was the
    // last block: it reports success and then simply never programs.
    EXPECT_EQ(r.status, c.last_status);
    // Long enough for the quiet second and the programming together, so a flash count of 0 means
    // that the drive refused, not that it was still at work.
    h.pass(CdrwDrive::IDLE_BEFORE_PROGRAMMING_US + d.timing.programming_us);
    EXPECT_EQ(drive->flash_count(), c.programmed ? 1 : 0);
    EXPECT_EQ(drive->flash(), c.programmed ? image : std::vector<uint8_t>{});
  }
}
