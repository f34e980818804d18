// SPDX-License-Identifier: GPL-2.0-or-later
// The register driver against the simulated channels and drives, on the
// software PC: the callers' sequence on every position, the faults, the
// download, and the protocol checks against a device that breaks the rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "ata/ataio.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/sim_drives.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::disk;
using kestrivo::test::image_sums;
using kestrivo::test::random_image;
using kestrivo::test::with_drives;

namespace {

constexpr int16_t NOT_REACHED = -99;
// One wait of the driver that sits out its bound, and a little. The probe's
// waits that can time out are the reset's and the command's.
constexpr uint64_t BOUND_US = std::max({REG_RESET_LIMIT_MS, REG_SELECT_LIMIT_MS, REG_DRQ_LIMIT_MS,
                                        REG_IRQ_LIMIT_MS}) * 1000ULL * 105 / 100;
constexpr uint64_t SHORTEST_BOUND_US = std::min({REG_RESET_LIMIT_MS, REG_SELECT_LIMIT_MS,
                                                 REG_DRQ_LIMIT_MS, REG_IRQ_LIMIT_MS}) * 1000ULL;

// An identity that fills every field, so the inquiry text shows each one whole.
DriveConfig cdrw(const char *faults = "") {
  DriveConfig d = kestrivo::test::cdrw(faults);
  d.vendor = "KSVENDOR";
  d.product = "CDRW-MODEL-16CHR";
  d.revision = "R1.0";
  return d;
}


// The program's port table: base and IRQ of positions 0 to 5.
struct Position {
  uint16_t base;
  int16_t irq;
  int16_t dev;
};
constexpr Position kPositions[6] = {{0x1F0, 14, 0}, {0x1F0, 14, 1}, {0x170, 15, 0},
                                    {0x170, 15, 1}, {0x168, 10, 0}, {0x168, 10, 1}};

MachineOptions options(bool device_irqs) {
  MachineOptions o;
  o.device_irqs = device_irqs;
  return o;
}

// A software PC with simulated channels, current for the pc.h services.
// The drives must see no slip of the driver but those `allowed`.
struct Pc {
  explicit Pc(const IdeConfig &cfg, bool device_irqs = true)
      : m(options(device_irqs)), ide(attach_ide(m, cfg)), scope(m) {}
  ~Pc() { EXPECT_TRUE(kestrivo::test::no_slips(ide, allowed)); }
  Machine m;
  Ide ide;
  MachineScope scope;
  std::vector<Slip> allowed;
};

struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(16384 + 64, 0xEE);
  uint16_t seg() { return pc_far_seg(bytes.data()); }
  uint16_t off() { return pc_far_off(bytes.data()); }
};

// What the scan and the flash procedure do with one position, in their
// order; the steps after the first failure are not reached.
struct Probe {
  int16_t enable = NOT_REACHED, config = NOT_REACHED, kind = NOT_REACHED, reset = NOT_REACHED,
          identify = NOT_REACHED, inquiry = NOT_REACHED;
  std::string inquiry_text;
  uint32_t inquiry_bytes = 0;
  uint64_t us = 0;
};

Probe probe(Pc &pc, Position p, int16_t irq_override = 0) {
  Probe r;
  Buffer buf;
  uint8_t cdb[16] = {0x12, 0, 0, 0, 0x40};
  uint64_t t0 = pc.m.now_us();
  r.enable = int_enable_irq(irq_override ? irq_override : p.irq);
  pio_set_iobase_addr(p.base, uint16_t(p.base + 0x200));
  r.config = reg_config();
  r.kind = reg_config_info[p.dev];
  if (r.kind == DEVICE_ATAPI) {
    reg_atapi_delay_flag = 1;
    r.reset = reg_reset(0, p.dev);
    if (r.reset == 0) {
      r.identify = reg_pio_data_in_lba(p.dev, 0xA1, 0, 0, 0, buf.seg(), buf.off(), 1, 0);
      if (r.identify == 0) {
        r.inquiry = reg_packet(p.dev, 12, pc_far_seg(cdb), pc_far_off(cdb), 0, 64, buf.seg(),
                               buf.off());
        r.inquiry_bytes = reg_cmd_info.totalBytesXfer;
        if (r.inquiry == 0) r.inquiry_text.assign(buf.bytes.begin() + 8, buf.bytes.begin() + 36);
      }
    }
  }
  int_disable_irq();
  r.us = pc.m.now_us() - t0;
  return r;
}

// The flash procedure's driver calls: identify, then one FAh packet per
// block. Returns the index of the block that failed, or -1.
long flash(Pc &pc, Position p, const std::vector<uint8_t> &image) {
  static uint8_t block[16384];
  uint8_t cdb[16];
  auto [lin, rot] = image_sums(image);
  EXPECT_EQ(int_enable_irq(p.irq), 0);
  reg_atapi_delay_flag = 1;
  pio_set_iobase_addr(p.base, uint16_t(p.base + 0x200));
  reg_config();
  EXPECT_EQ(reg_config_info[p.dev], DEVICE_ATAPI);
  EXPECT_EQ(reg_reset(0, p.dev), 0);
  EXPECT_EQ(reg_pio_data_in_lba(p.dev, 0xA1, 0, 0, 0, pc_far_seg(block), pc_far_off(block), 1, 0), 0);
  reg_atapi_delay_flag = 0;
  long failed = -1;
  for (size_t b = 0; b * 16384 < image.size(); ++b) {
    std::memcpy(block, image.data() + b * 16384, 16384);
    std::memset(cdb, 0, sizeof cdb);
    cdb[0] = 0xFA;
    cdb[1] = uint8_t(lin >> 8);
    cdb[2] = uint8_t(lin);
    cdb[3] = uint8_t(rot >> 8);
    cdb[4] = uint8_t(rot);
    cdb[5] = uint8_t(b);
    if (reg_packet(p.dev, 12, pc_far_seg(cdb), pc_far_off(cdb), 1, 16384, pc_far_seg(block),
                   pc_far_off(block)) != 0) {
      failed = long(b);
      break;
    }
    EXPECT_EQ(reg_cmd_info.totalBytesXfer, 16384u);
  }
  int_disable_irq();
  (void)pc;
  return failed;
}

}  // namespace

// ------------------------------------------------------- the callers' order

TEST(AtaDriver, CallersSequenceFindsTheDriveOnEveryPosition) {
  struct Mode {
    const char *name;
    bool device_irqs;
    int16_t irq_override;
    int16_t enable;
    bool reset_keeps_selection = false;
  } modes[] = {
      {"interrupts", true, 0, 0},
      {"Linux PC polling", false, 0, 0},
      {"IRQ 5 refused, polling", true, 5, 1},
      // qemu's and Bochs' channels: a soft reset leaves device 1 selected.
      {"interrupts, the reset keeps the selection", true, 0, 0, true},
      {"polling, the reset keeps the selection", false, 0, 0, true},
  };
  const DrqType drqs[] = {DrqType::microprocessor, DrqType::interrupt, DrqType::accelerated};
  for (auto &mode : modes) {
    for (int pos = 0; pos < 6; ++pos) {
      // Alone on its channel, and beside a disk in the other position; each
      // way the drive may ask for its packet.
      for (bool neighbour : {false, true}) {
        DrqType drq = drqs[size_t(pos + neighbour) % 3];
        SCOPED_TRACE(std::string(mode.name) + ", position " + std::to_string(pos) +
                     (neighbour ? ", beside a disk" : ", alone") + ", DRQ type " +
                     std::to_string(int(drq)));
        DriveConfig config = cdrw();
        config.drq = drq;
        IdeConfig cfg = neighbour ? with_drives({{pos, config}, {pos ^ 1, disk()}})
                                  : with_drives({{pos, config}});
        for (auto &ch : cfg.channels) ch.reset_keeps_selection = mode.reset_keeps_selection;
        Pc pc(cfg, mode.device_irqs);
        Probe r = probe(pc, kPositions[pos], mode.irq_override);
        EXPECT_EQ(r.enable, mode.enable);
        EXPECT_EQ(r.config, neighbour ? 2 : 1);
        EXPECT_EQ(r.kind, DEVICE_ATAPI);
        EXPECT_EQ(reg_config_info[pos % 2 ^ 1], neighbour ? DEVICE_ATA : DEVICE_NONE);
        EXPECT_EQ(r.reset, 0);
        EXPECT_EQ(r.identify, 0);
        EXPECT_EQ(r.inquiry, 0);
        EXPECT_EQ(r.inquiry_bytes, 36u);
        EXPECT_EQ(r.inquiry_text, "KSVENDORCDRW-MODEL-16CHRR1.0");
        EXPECT_LT(r.us, 2'000'000u);
        // The probed channel's own drive got what was sent.
        CdrwDrive *d = pc.ide.channel(size_t(pos / 2)).cdrw(pos % 2);
        ASSERT_EQ(d->packets().size(), 1u);
        EXPECT_EQ(d->packets()[0][0], 0x12);
        EXPECT_EQ(d->packets()[0][4], 0x40);
      }
    }
  }
}

TEST(AtaDriver, InterruptVectorAndMaskAreRestored) {
  Pc pc(with_drives({{0, cdrw()}}));
  PcVector before = pc.m.vectors().get(0x76);
  uint8_t mask_before = pc.m.pics().slave().mask();
  ASSERT_EQ(int_enable_irq(14), 0);
  EXPECT_TRUE(pc.m.vectors().is_program_handler(0x76));
  // Masked until the handler knows its channel's status port.
  EXPECT_TRUE(pc.m.pics().slave().mask() & 0x40);
  pio_set_iobase_addr(0x1F0, 0x3F0);
  EXPECT_FALSE(pc.m.pics().slave().mask() & 0x40);
  reg_config();
  ASSERT_EQ(reg_reset(0, 0), 0);
  static uint8_t id[512];
  ASSERT_EQ(reg_pio_data_in_lba(0, 0xA1, 0, 0, 0, pc_far_seg(id), pc_far_off(id), 1, 0), 0);
  EXPECT_EQ(pc.m.pics().slave().in_service(), 0) << "both controllers acknowledged";
  EXPECT_EQ(pc.m.pics().master().in_service(), 0);
  int_disable_irq();
  EXPECT_EQ(pc.m.vectors().get(0x76), before);
  EXPECT_EQ(pc.m.pics().slave().mask(), mask_before);
  EXPECT_EQ(int_disable_irq(), 0) << "a second disable changes nothing";
  EXPECT_EQ(pc.m.vectors().get(0x76), before);

  for (int16_t irq : {0, 5, 7, 16, -1}) EXPECT_EQ(int_enable_irq(irq), 1) << irq;
  EXPECT_EQ(pc.m.vectors().get(0x76), before);
  // A refused IRQ takes out a handler still installed: the driver polls.
  ASSERT_EQ(int_enable_irq(14), 0);
  EXPECT_EQ(int_enable_irq(5), 1);
  EXPECT_EQ(pc.m.vectors().get(0x76), before);
  EXPECT_EQ(pc.m.pics().slave().mask(), mask_before);
}

TEST(AtaDriver, ConfigSortsKindsAndCountsThem) {
  struct Case {
    const char *name;
    DriveConfig d0, d1;
    int16_t count, kind0, kind1;
  } cases[] = {
      {"empty channel", {}, {}, 0, DEVICE_NONE, DEVICE_NONE},
      {"cdrw master only", cdrw(), {}, 1, DEVICE_ATAPI, DEVICE_NONE},
      {"cdrw slave only", {}, cdrw(), 1, DEVICE_NONE, DEVICE_ATAPI},
      {"disk and cdrw", disk(), cdrw(), 2, DEVICE_ATA, DEVICE_ATAPI},
      {"two cdrws", cdrw(), cdrw(), 2, DEVICE_ATAPI, DEVICE_ATAPI},
      {"disk slave only", {}, disk(), 1, DEVICE_NONE, DEVICE_ATA},
      // A device that never leaves the reset shows no signature: of unknown
      // kind, whatever it showed at power-on.
      {"cdrw whose reset hangs", cdrw("reset"), {}, 1, DEVICE_UNKNOWN, DEVICE_NONE},
      {"cdrw gone before", cdrw("gone"), {}, 0, DEVICE_NONE, DEVICE_NONE},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Pc pc(with_drives({{2, c.d0}, {3, c.d1}}));
    pc.allowed = kestrivo::test::slips_past_a_hang(c.d0.faults);
    pio_set_iobase_addr(0x170, 0x370);
    uint64_t t0 = pc.m.now_us();
    EXPECT_EQ(reg_config(), c.count);
    EXPECT_EQ(reg_config_info[0], c.kind0);
    EXPECT_EQ(reg_config_info[1], c.kind1);
    EXPECT_LT(pc.m.now_us() - t0, BOUND_US);
  }
}

TEST(AtaDriver, EmptyChannelCostsNoTimeOut) {
  // A channel with no device, and a base where no controller answers at all.
  for (uint16_t base : {uint16_t(0x170), uint16_t(0x1E8)}) {
    SCOPED_TRACE(base);
    Pc pc(with_drives({{0, cdrw()}}));
    pio_set_iobase_addr(base, uint16_t(base + 0x200));
    uint64_t t0 = pc.m.now_us();
    EXPECT_EQ(reg_config(), 0);
    EXPECT_LT(pc.m.now_us() - t0, 10'000u);
  }
}

// ------------------------------------------------------------------ faults

TEST(AtaDriver, EveryFaultFailsItsStepWithinTheBound) {
  // Steps of the drive in the probe: 1 reg_config's reset, 2 reg_reset's,
  // 3 IDENTIFY PACKET DEVICE, 4 the INQUIRY packet.
  struct Case {
    const char *faults;
    bool device_irqs;
    int16_t kind, reset, identify, inquiry;
    uint8_t ec;
    bool quick;  // fails without sitting out the bound
  } cases[] = {
      {"reset:2", true, DEVICE_ATAPI, REG_EC_TIMEOUT, NOT_REACHED, NOT_REACHED, REG_EC_TIMEOUT, false},
      {"reset:1", true, DEVICE_UNKNOWN, NOT_REACHED, NOT_REACHED, NOT_REACHED, 0, false},
      {"identify", true, DEVICE_ATAPI, 0, REG_EC_DEVICE_ERROR, NOT_REACHED, REG_EC_DEVICE_ERROR, true},
      {"inquiry", true, DEVICE_ATAPI, 0, 0, REG_EC_DEVICE_ERROR, REG_EC_DEVICE_ERROR, true},
      {"busy:2", true, DEVICE_ATAPI, REG_EC_TIMEOUT, NOT_REACHED, NOT_REACHED, REG_EC_TIMEOUT, false},
      {"busy:3", true, DEVICE_ATAPI, 0, REG_EC_TIMEOUT, NOT_REACHED, REG_EC_TIMEOUT, false},
      {"busy:4", true, DEVICE_ATAPI, 0, 0, REG_EC_TIMEOUT, REG_EC_TIMEOUT, false},
      {"busy:4", false, DEVICE_ATAPI, 0, 0, REG_EC_TIMEOUT, REG_EC_TIMEOUT, false},
      {"no-irq", true, DEVICE_ATAPI, 0, REG_EC_NO_INTERRUPT, NOT_REACHED, REG_EC_NO_INTERRUPT, false},
      {"no-irq", false, DEVICE_ATAPI, 0, 0, 0, 0, true},
      {"gone:2", true, DEVICE_ATAPI, REG_EC_BUS_FLOATS, NOT_REACHED, NOT_REACHED, REG_EC_BUS_FLOATS, true},
      {"gone:3", true, DEVICE_ATAPI, 0, REG_EC_BUS_FLOATS, NOT_REACHED, REG_EC_BUS_FLOATS, true},
      {"gone:4", true, DEVICE_ATAPI, 0, 0, REG_EC_BUS_FLOATS, REG_EC_BUS_FLOATS, true},
      {"gone:4", false, DEVICE_ATAPI, 0, 0, REG_EC_BUS_FLOATS, REG_EC_BUS_FLOATS, true},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(std::string(c.faults) + (c.device_irqs ? ", interrupts" : ", polling"));
    Pc pc(with_drives({{4, cdrw(c.faults)}}), c.device_irqs);
    pc.allowed = kestrivo::test::slips_past_a_hang(cdrw(c.faults).faults);
    Probe r = probe(pc, kPositions[4]);
    EXPECT_EQ(r.kind, c.kind);
    EXPECT_EQ(r.reset, c.reset);
    EXPECT_EQ(r.identify, c.identify);
    EXPECT_EQ(r.inquiry, c.inquiry);
    if (c.ec) {
      EXPECT_EQ(reg_cmd_info.ec, c.ec);
    }
    EXPECT_LT(r.us, c.quick ? 2'000'000u : 2 * BOUND_US);
    if (!c.quick) {
      EXPECT_GT(r.us, SHORTEST_BOUND_US * 95 / 100);
    }
    EXPECT_FALSE(pc.m.vectors().is_program_handler(0x72));
  }
}

TEST(AtaDriver, AtaDiskAbortsThePacketCommands) {
  Pc pc(with_drives({{0, disk()}}));
  pio_set_iobase_addr(0x1F0, 0x3F0);
  ASSERT_EQ(reg_config(), 1);
  ASSERT_EQ(reg_config_info[0], DEVICE_ATA);
  ASSERT_EQ(reg_reset(0, 0), 0);
  Buffer buf;
  EXPECT_EQ(reg_pio_data_in_lba(0, 0xA1, 0, 0, 0, buf.seg(), buf.off(), 1, 0), REG_EC_DEVICE_ERROR);
  EXPECT_EQ(reg_cmd_info.er, 0x04);
  uint8_t cdb[12] = {0x12, 0, 0, 0, 0x40};
  EXPECT_EQ(reg_packet(0, 12, pc_far_seg(cdb), pc_far_off(cdb), 0, 64, buf.seg(), buf.off()),
            REG_EC_DEVICE_ERROR);
  // IDENTIFY DEVICE is what a disk answers.
  EXPECT_EQ(reg_pio_data_in_lba(0, 0xEC, 0, 0, 0, buf.seg(), buf.off(), 1, 0), 0);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 512u);
}

TEST(AtaDriver, AtapiDelayWaitsThreeTicksBeforePolling) {
  for (int16_t flag : {0, 1}) {
    SCOPED_TRACE(flag);
    Pc pc(with_drives({{0, cdrw()}}));
    pio_set_iobase_addr(0x1F0, 0x3F0);
    reg_config();
    ASSERT_EQ(reg_reset(0, 0), 0);
    reg_atapi_delay_flag = flag;
    Buffer buf;
    uint64_t t0 = pc.m.now_us();
    ASSERT_EQ(reg_pio_data_in_lba(0, 0xA1, 0, 0, 0, buf.seg(), buf.off(), 1, 0), 0);
    uint64_t us = pc.m.now_us() - t0;
    if (flag) {
      EXPECT_GT(us, 2 * 54'925u);  // three changes: more than two whole ticks
      EXPECT_LT(us, 250'000u);
    } else {
      EXPECT_LT(us, 10'000u);
    }
  }
}

// ---------------------------------------------------------------- download

TEST(AtaDriver, DownloadPutsTheImageIntoTheFlashAndBlockNumbersWrap) {
  struct Case {
    size_t blocks;
    int position;
    bool device_irqs;
  } cases[] = {{3, 0, true}, {3, 5, false}, {257, 2, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.blocks);
    DriveConfig d = cdrw();
    d.new_revision = "R2.0";
    Pc pc(with_drives({{c.position, d}}), c.device_irqs);
    auto image = random_image(c.blocks, uint32_t(c.blocks));
    EXPECT_EQ(flash(pc, kPositions[c.position], image), -1);
    CdrwDrive *drive = pc.ide.channel(size_t(c.position / 2)).cdrw(c.position % 2);
    pc.m.idle_for_us(CdrwDrive::IDLE_BEFORE_PROGRAMMING_US + d.timing.programming_us);
    EXPECT_TRUE(drive->flash() == image) << "flash differs from the image";
    EXPECT_EQ(drive->current_revision(), "R2.0");
    const auto &numbers = drive->download_block_numbers();
    ASSERT_EQ(numbers.size(), c.blocks);
    for (size_t i = 0; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], uint8_t(i)) << i;
  }
}

TEST(AtaDriver, RefusedDownloadBlockStopsTheTransfer) {
  Pc pc(with_drives({{0, cdrw("download:2")}}));
  auto image = random_image(4, 9);
  EXPECT_EQ(flash(pc, kPositions[0], image), 2);
  EXPECT_EQ(reg_cmd_info.er, 0x50);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 0u) << "refused before its data phase";
  CdrwDrive *drive = pc.ide.channel(0).cdrw(0);
  EXPECT_EQ(drive->blocks_received(), 2u);
  pc.m.idle_for_us(30'000'000);
  EXPECT_TRUE(drive->flash().empty());
}

// ---------------------------------------------------- protocol violations

namespace {

// A device that takes any PACKET and then runs the data phases it is told
// to, right or wrong: what the driver must refuse to go along with.
class ScriptedDevice : public PortDevice {
 public:
  struct Phase {
    uint8_t reason;
    uint16_t count;
  };
  ScriptedDevice(uint8_t packet_reason, std::vector<Phase> phases, uint8_t end_reason = 0x03)
      : packet_reason_(packet_reason), phases_(std::move(phases)), end_reason_(end_reason) {}

  bool claims(uint16_t port) const override {
    return (port >= 0x1F0 && port <= 0x1F7) || port == 0x3F6;
  }
  uint8_t in8(uint16_t port) override {
    if (port == 0x1F7 || port == 0x3F6) return status();
    if (port == 0x1F2) return state_ == 0 ? packet_reason_ : in_phase() ? phase().reason : end_reason_;
    if (port == 0x1F4) return in_phase() ? uint8_t(phase().count) : 0;
    if (port == 0x1F5) return in_phase() ? uint8_t(phase().count >> 8) : 0;
    return 0;
  }
  void out8(uint16_t port, uint8_t value) override {
    if (port == 0x1F7 && value == 0xA0) {
      state_ = 0;
      words_ = 0;
      running_ = true;
    }
  }
  uint16_t in16(uint16_t) override {
    advance();
    return 0x4141;
  }
  void out16(uint16_t, uint16_t) override { advance(); }

  uint32_t words_moved = 0;

 private:
  bool in_phase() const { return running_ && state_ >= 1 && size_t(state_ - 1) < phases_.size(); }
  const Phase &phase() const { return phases_[size_t(state_ - 1)]; }
  uint8_t status() const {
    if (!running_) return 0x50;
    return (state_ == 0 || in_phase()) ? 0x58 : 0x50;
  }
  void advance() {
    ++words_moved;
    uint32_t need = state_ == 0 ? 6 : in_phase() ? (phase().count + 1u) / 2 : 0;
    if (++words_ >= need) {
      ++state_;
      words_ = 0;
    }
  }
  uint8_t packet_reason_;
  std::vector<Phase> phases_;
  uint8_t end_reason_;
  bool running_ = false;
  int state_ = 0;  // 0: packet, 1..n: data phase, n+1: done
  uint32_t words_ = 0;
};

}  // namespace

TEST(AtaDriver, PacketProtocolBreachesAreRefused) {
  struct Case {
    const char *name;
    int16_t dir;
    int32_t limit, max_bytes;
    uint8_t packet_reason;
    std::vector<ScriptedDevice::Phase> phases;
    int16_t rc;
    uint32_t moved;
    uint8_t end_reason = 0x03;
  } cases[] = {
      // The end is BSY=0, DRQ=0 and no ERR: an interrupt reason left as the
      // data phase had it does not undo a command the device took.
      {"end left marked as data in", 0, 64, 32768, 0x01, {{0x02, 64}}, 0, 64, 0x02},
      {"end left marked as data out", 1, 64, 32768, 0x01, {{0x00, 64}}, 0, 64, 0x00},
      {"end left marked as the packet", 0, 64, 32768, 0x01, {}, 0, 0, 0x01},
      {"clean data in, odd end", 0, 64, 32768, 0x01, {{0x02, 64}, {0x02, 7}}, 0, 71},
      {"clean data out", 1, 16384, 32768, 0x01, {{0x00, 16384}}, 0, 16384},
      {"packet asked with IO set", 0, 64, 32768, 0x03, {}, REG_EC_REASON, 0},
      {"data phase marked as command", 0, 64, 32768, 0x01, {{0x03, 16}}, REG_EC_REASON, 0},
      {"data out where data in was asked", 0, 64, 32768, 0x01, {{0x00, 16}}, REG_EC_DIRECTION, 0},
      {"data in where data out was asked", 1, 64, 32768, 0x01, {{0x02, 16}}, REG_EC_DIRECTION, 0},
      {"block over the limit", 0, 64, 32768, 0x01, {{0x02, 66}}, REG_EC_BYTE_COUNT, 0},
      {"zero byte count", 0, 64, 32768, 0x01, {{0x02, 0}}, REG_EC_BYTE_COUNT, 0},
      {"more than may be moved", 0, 64, 100, 0x01, {{0x02, 64}, {0x02, 64}}, REG_EC_TOO_MUCH, 64},
      {"more than the default 32768", 0, 16384, 32768, 0x01,
       {{0x02, 16384}, {0x02, 16384}, {0x02, 2}}, REG_EC_TOO_MUCH, 32768},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(options(false));
    auto dev = std::make_shared<ScriptedDevice>(c.packet_reason, c.phases, c.end_reason);
    m.add_port_device(dev);
    MachineScope scope(m);
    std::vector<uint8_t> buf(65536 - 16, 0xEE);  // a whole segment's worth, guard after
    uint8_t cdb[12] = {0x5A};
    pio_set_iobase_addr(0x1F0, 0x3F0);
    reg_atapi_max_bytes = c.max_bytes;
    int16_t rc = reg_packet(0, 12, pc_far_seg(cdb), pc_far_off(cdb), c.dir, c.limit,
                            pc_far_seg(buf.data()), pc_far_off(buf.data()));
    EXPECT_EQ(rc, c.rc);
    EXPECT_EQ(reg_cmd_info.totalBytesXfer, c.moved);
    EXPECT_EQ(reg_atapi_max_bytes, 32768) << "limit restored after the command";
    if (c.dir == 0) {
      for (size_t i = 0; i < buf.size(); ++i)
        ASSERT_EQ(buf[i], i < c.moved ? 0x41 : 0xEE) << "byte " << i;
    }
  }
}

TEST(AtaDriver, BadArgumentsAreRefusedBeforeTheDevice) {
  Pc pc(with_drives({{0, cdrw()}}));
  pio_set_iobase_addr(0x1F0, 0x3F0);
  reg_config();
  uint8_t cdb[12] = {0x00};
  Buffer buf;
  EXPECT_EQ(reg_packet(2, 12, pc_far_seg(cdb), pc_far_off(cdb), 0, 64, buf.seg(), buf.off()),
            REG_EC_ARGUMENT);
  EXPECT_EQ(reg_packet(0, 10, pc_far_seg(cdb), pc_far_off(cdb), 0, 64, buf.seg(), buf.off()),
            REG_EC_ARGUMENT);
  EXPECT_EQ(reg_packet(0, 12, pc_far_seg(cdb), pc_far_off(cdb), 2, 64, buf.seg(), buf.off()),
            REG_EC_ARGUMENT);
  EXPECT_EQ(reg_reset(0, 2), REG_EC_ARGUMENT);
  // A read that would run past the end of its segment.
  EXPECT_EQ(reg_pio_data_in_lba(0, 0xA1, 0, 0, 0, buf.seg(), 0xFF00, 1, 0), REG_EC_ARGUMENT);
  EXPECT_TRUE(pc.ide.channel(0).cdrw(0)->packets().empty());
}

// ------------------------------------------------------ device selection

// Drives still busy from power-on: the driver waits for BSY and DRQ clear
// before it writes the Device register or any other, on every position.
TEST(AtaDriver, BusyDrivesAreWaitedForBeforeTheyAreSelected) {
  for (bool device_irqs : {true, false}) {
    for (int pos : {0, 1}) {
      SCOPED_TRACE(std::to_string(pos) + (device_irqs ? ", interrupts" : ", polling"));
      DriveConfig busy = cdrw();
      busy.timing.power_on_us = 3'000'000;
      DriveConfig other = cdrw();
      other.timing.power_on_us = 1'000'000;
      Pc pc(with_drives({{pos, busy}, {pos ^ 1, other}}), device_irqs);
      Probe r = probe(pc, kPositions[pos]);
      EXPECT_EQ(r.config, 2);
      EXPECT_EQ(r.kind, DEVICE_ATAPI);
      EXPECT_EQ(r.inquiry, 0);
      // The master is waited for; the reset then cuts the slave's short.
      EXPECT_GE(r.us, pos == 0 ? busy.timing.power_on_us : other.timing.power_on_us);
    }
  }
}

// The driver's bounds, by name: a drive that never leaves reset fails the
// reset after the reset bound, one that takes its command and never ends
// it the command after the interrupt bound (or the DRQ bound, polled).
TEST(AtaDriver, EachWaitEndsAtItsOwnBound) {
  struct Case {
    const char *faults;
    bool device_irqs;
    uint64_t bound_ms;
  } cases[] = {
      {"reset:2", true, REG_RESET_LIMIT_MS},
      {"busy:3", true, REG_IRQ_LIMIT_MS},
      {"busy:3", false, REG_DRQ_LIMIT_MS},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.faults) + (c.device_irqs ? ", interrupts" : ", polling"));
    Pc pc(with_drives({{0, cdrw(c.faults)}}), c.device_irqs);
    pc.allowed = kestrivo::test::slips_past_a_hang(cdrw(c.faults).faults);
    ASSERT_EQ(int_enable_irq(14), 0);
    pio_set_iobase_addr(0x1F0, 0x1F0 + ATA_CONTROL_BLOCK_OFFSET);
    reg_config();
    uint64_t t0 = pc.m.now_us();
    int16_t rc = reg_reset(0, 0);
    if (rc == 0) {
      Buffer buf;
      t0 = pc.m.now_us();
      rc = reg_pio_data_in_lba(0, ATA_CMD_IDENTIFY_PACKET_DEVICE, 0, 0, 0, buf.seg(), buf.off(), 1, 0);
    }
    uint64_t took = pc.m.now_us() - t0;
    int_disable_irq();
    EXPECT_EQ(rc, REG_EC_TIMEOUT);
    EXPECT_GE(took, c.bound_ms * 1000 * 99 / 100);
    EXPECT_LE(took, c.bound_ms * 1000 * 102 / 100);
  }
}

// The reset's result is the channel's. While a master that hangs still
// shows BSY it may miss a write of the Device register and keep driving
// the bus: the slave behind it is not selected, and its reset fails too.
// The slave keeps the kind its signature showed, so the scan reports the
// failed reset on its position.
TEST(AtaDriver, HungMasterFailsTheResetOfTheWholeChannel) {
  for (bool device_irqs : {true, false}) {
    SCOPED_TRACE(device_irqs ? "interrupts" : "polling");
    Pc pc(with_drives({{2, cdrw("reset:2")}, {3, cdrw()}}), device_irqs);
    // The hung master is written to no more: only the data phase it never
    // ended is left over.
    pc.allowed = {Slip::abandoned_phase};
    ASSERT_EQ(int_enable_irq(15), 0);
    pio_set_iobase_addr(0x170, 0x370);
    ASSERT_EQ(reg_config(), 2);
    uint64_t t0 = pc.m.now_us();
    EXPECT_EQ(reg_reset(0, 1), REG_EC_TIMEOUT);
    uint64_t took = pc.m.now_us() - t0;
    EXPECT_GE(took, REG_RESET_LIMIT_MS * 1000ULL * 99 / 100);
    EXPECT_LT(took, BOUND_US) << "one bound, not one per device";
    // Probed again, the master is of unknown kind, the slave still a
    // packet device whose reset fails.
    ASSERT_EQ(reg_config(), 2);
    EXPECT_EQ(reg_config_info[0], DEVICE_UNKNOWN);
    EXPECT_EQ(reg_config_info[1], DEVICE_ATAPI);
    EXPECT_NE(reg_reset(0, 1), 0);
    int_disable_irq();
    EXPECT_TRUE(pc.ide.channel(1).cdrw(1)->packets().empty());
  }
}

// The callers enable a position's IRQ before they set its base. An
// interrupt of that channel taken in between must not be answered by
// reading the status of the channel probed before: that would acknowledge
// the wrong device and leave a level-triggered line high.
TEST(AtaDriver, InterruptHandlerReadsOnlyTheStatusOfItsOwnChannel) {
  Pc pc(with_drives({{0, cdrw()}, {2, cdrw()}}));
  // The secondary's INTRQ is raised before any handler is hooked.
  pc.allowed = {Slip::unhandled_interrupt};
  CdrwDrive *primary = pc.ide.channel(0).cdrw(0);
  CdrwDrive *secondary = pc.ide.channel(1).cdrw(0);
  // Both drives end an EXECUTE DEVICE DIAGNOSTIC with an interrupt pending;
  // only the secondary's reaches its line (nIEN clear). IRQ 15 is masked
  // at the controller, so the request waits there.
  const uint16_t bases[2] = {0x1F0, 0x170};
  for (int ch = 0; ch < 2; ++ch) {
    pc_outb(uint16_t(bases[ch] + 0x206), ch == 0 ? 0x0A : 0x08);
    pc_outb(uint16_t(bases[ch] + 6), 0xA0);
    pc_outb(uint16_t(bases[ch] + 7), 0x90);
  }
  pc.m.idle_for_us(100'000);
  ASSERT_TRUE(primary->interrupt_pending());
  ASSERT_TRUE(secondary->interrupt_pending());

  pio_set_iobase_addr(0x1F0, 0x3F0);  // the position probed before
  ASSERT_EQ(int_enable_irq(15), 0);   // the handler runs at once
  pc_inb(0x80);
  EXPECT_TRUE(primary->interrupt_pending()) << "the primary's status was read for IRQ 15";
  pio_set_iobase_addr(0x170, 0x370);
  reg_config();
  EXPECT_FALSE(secondary->interrupt_pending());
  int_disable_irq();
}

// qemu's PC and many others set IRQ 10 and 11 level-triggered in the ELCR.
// An INTRQ already pending when the callers enable the IRQ must not enter
// the handler before it knows its channel: it could not lower the line and
// would be entered again for ever (the machine calls that a fault).
TEST(AtaDriver, PendingInterruptAtEnableOnALevelTriggeredLine) {
  for (bool level : {true, false}) {
    SCOPED_TRACE(level ? "level-triggered" : "edge-triggered");
    Pc pc(with_drives({{4, cdrw()}}));
    pc.allowed = {Slip::unhandled_interrupt};
    pc_outb(0x4D1, level ? 0x04 : 0x00);
    CdrwDrive *drive = pc.ide.channel(2).cdrw(0);
    pc_outb(0x368 + 6, 0x08);  // nIEN clear
    pc_outb(0x168 + 6, 0xA0);
    pc_outb(0x168 + 7, 0x90);  // EXECUTE DEVICE DIAGNOSTIC: ends with INTRQ
    pc.m.idle_for_us(100'000);
    ASSERT_TRUE(drive->interrupt_pending());
    Probe r = probe(pc, kPositions[4]);
    EXPECT_EQ(r.enable, 0);
    EXPECT_EQ(r.kind, DEVICE_ATAPI);
    EXPECT_EQ(r.inquiry, 0);
    EXPECT_EQ(pc.m.pics().slave().in_service(), 0);
  }
}

// The reset is judged on the whole channel, not on the asked device alone:
// a device beside it that comes back just after the reset bound fails the
// reset of either position, one just within it does not.
TEST(AtaDriver, ResetWaitsForBothDevicesEachWithinTheBound) {
  constexpr uint64_t kBoundUs = REG_RESET_LIMIT_MS * 1000ULL;
  struct Case {
    int late;    // the device that takes long to leave the reset
    int16_t asked;
    uint64_t reset_us;
    bool fails;
  } cases[] = {
      {1, 0, kBoundUs + 500'000, true},  {1, 0, kBoundUs - 500'000, false},
      {0, 1, kBoundUs + 500'000, true},  {0, 1, kBoundUs - 500'000, false},
  };
  for (const auto &c : cases) {
    for (bool device_irqs : {true, false}) {
      SCOPED_TRACE("late device " + std::to_string(c.late) + ", asked " + std::to_string(c.asked) +
                   ", back after " + std::to_string(c.reset_us) + " us" +
                   (device_irqs ? ", interrupts" : ", polling"));
      DriveConfig late = cdrw();
      late.timing.reset_us = c.reset_us;
      Pc pc(with_drives({{2 + c.late, late}, {2 + (c.late ^ 1), cdrw()}}), device_irqs);
      ASSERT_EQ(int_enable_irq(15), 0);
      pio_set_iobase_addr(0x170, 0x370);
      reg_config();
      pc.m.idle_for_us(c.reset_us);  // both devices back from reg_config's reset
      reg_atapi_delay_flag = 1;
      const int16_t rc = reg_reset(0, c.asked);
      int_disable_irq();
      if (c.fails) {
        EXPECT_EQ(rc, REG_EC_TIMEOUT);
      } else {
        EXPECT_EQ(rc, 0);
      }
    }
  }
}
