// SPDX-License-Identifier: GPL-2.0-or-later
// Findings of the fuzz targets (fuzz/), each kept as the smallest case that
// shows it, so that it cannot come back.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/run_stage.h"
#include "support/sim_drives.h"
#include "support/temp_dir.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::flash_file;
using kestrivo::test::image_sums;
using kestrivo::test::run_stage;
using kestrivo::test::TempDir;
using kestrivo::test::test_image;

namespace {

// A drive on the primary channel that answers like an ATAPI device through
// configuration, soft reset and IDENTIFY PACKET DEVICE, takes a packet, and
// then asks for `data_blocks` DRQ blocks of 16384 bytes each from the host.
// A download carries one block: a drive that asks for more is broken or
// hostile. Polled only (the machine delivers no device interrupts).
class GreedyDrive : public PortDevice {
 public:
  explicit GreedyDrive(int data_blocks) : data_blocks_(data_blocks) {}

  bool claims(uint16_t port) const override {
    return (port >= 0x1F0 && port <= 0x1F7) || port == 0x3F6;
  }
  uint8_t in8(uint16_t port) override {
    switch (port) {
      case 0x1F2:  // interrupt reason in a packet command: CoD, data out, then IO CoD at its end
        return phase_ == Phase::packet ? 0x01 : phase_ == Phase::data ? 0x00 : packet_done_ ? 0x03 : count_;
      case 0x1F3: return lba_low_;
      case 0x1F4: return phase_ == Phase::data ? 0x00 : 0x14;    // byte count 4000h in data
      case 0x1F5: return phase_ == Phase::data ? 0x40 : 0xEB;    // else the ATAPI signature
      case 0x1F7: case 0x3F6: return status();
      default: return 0x00;
    }
  }
  void out8(uint16_t port, uint8_t value) override {
    if (port == 0x1F2) count_ = value;
    if (port == 0x1F3) lba_low_ = value;
    if (port != 0x1F7) return;
    words_ = 0;
    if (value == 0xA1) phase_ = Phase::identify;
    if (value == 0xA0) phase_ = Phase::packet, blocks_left_ = data_blocks_, packet_done_ = true;
  }
  uint16_t in16(uint16_t port) override {
    if (port == 0x1F0 && phase_ == Phase::identify && ++words_ == 256) phase_ = Phase::idle;
    return 0;
  }
  void out16(uint16_t port, uint16_t) override {
    if (port != 0x1F0) return;
    ++words_;
    if (phase_ == Phase::packet) {
      if (words_ == 6) phase_ = Phase::data, words_ = 0;
    } else if (phase_ == Phase::data) {
      ++data_words_;
      if (words_ == 8192) {
        words_ = 0;
        if (--blocks_left_ == 0) phase_ = Phase::idle;
      }
    }
  }
  uint64_t data_words() const { return data_words_; }

 private:
  enum class Phase { idle, identify, packet, data };
  uint8_t status() const { return phase_ == Phase::idle ? 0x50 : 0x58; }  // DRDY DSC, + DRQ

  int data_blocks_;
  Phase phase_ = Phase::idle;
  int blocks_left_ = 0;
  uint32_t words_ = 0;
  uint64_t data_words_ = 0;
  uint8_t count_ = 0, lba_low_ = 0;
  bool packet_done_ = false;
};

// The flash procedure left the driver's limit at 32768 bytes a packet, twice
// the transfer buffer. A drive asking for a second block of a download got
// the 16384 bytes of program memory behind the buffer as firmware, and the
// procedure reported the transfer as done. Now the driver is held to the
// buffer: the drive gets one block, and the transfer fails.
TEST(FuzzRegressions, DownloadNeverSendsMoreThanTheTransferBuffer) {
  const std::string image = test_image(1);
  const auto sums = image_sums(image);
  TempDir dir({{"FW.CVT", flash_file(image, int32_t(image.size()))}});
  for (int asked : {1, 2}) {
    SCOPED_TRACE(asked);
    MachineOptions o;
    o.dir = dir.path();
    o.device_irqs = false;
    Machine m(o);
    auto drive = std::make_shared<GreedyDrive>(asked);
    m.add_port_device(drive);
    for (int i = 0; i < 4; ++i) m.press_when_waiting(key_named("ESC"));

    Target_t t{};
    t.AtapiDevice = 1;
    t.BaseAddress = 0x1F0;
    t.Interrupt = 14;
    std::strcpy(t.InquiryString, "QVR     CD-RW PXT5294   ");
    uint16_t lin = sums.linear, rot = sums.rotated;
    int16_t result = -1;
    run_stage(m, [&] { result = FlashDrive(&t, "FW.CVT", &lin, &rot); });


    EXPECT_EQ(drive->data_words(), 8192u);
    EXPECT_EQ(result, asked == 1 ? 1 : 0);
  }
}

// The drive model summed the rotated checksum in int: a running value of
// FFFFh rotated to 7FFFFFFFh before the next byte was added, an overflow
// (caught by the sanitized build). Eight bytes 01h and one FFh reach FFFFh.
TEST(FuzzRegressions, DriveSumsARotatedValueOfFFFFh) {
  std::string image(16384, '\x01');
  image[8] = '\xff';
  const auto sums = image_sums(image);
  TempDir dir({{"FW.CVT", flash_file(image, int32_t(image.size()))}});
  MachineOptions o;
  o.dir = dir.path();
  Machine m(o);
  IdeConfig cfg = standard_ide();
  cfg.channels[0].device[0].kind = Kind::cdrw;
  Ide ide = attach_ide(m, cfg);

  Target_t t{};
  t.AtapiDevice = 1;
  t.BaseAddress = 0x1F0;
  t.Interrupt = 14;
  uint16_t lin = sums.linear, rot = sums.rotated;
  int16_t result = -1;
  run_stage(m, [&] { result = FlashDrive(&t, "FW.CVT", &lin, &rot); });
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(kestrivo::test::no_slips(ide));
  const std::vector<uint8_t> &flash = ide.channel(0).cdrw(0)->flash();
  EXPECT_EQ(std::string(flash.begin(), flash.end()), image);
}

}  // namespace
