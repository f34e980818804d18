// SPDX-License-Identifier: GPL-2.0-or-later
// The ATA register driver against a hostile or broken drive: every register
// read answers with the next bytes of the input (a bus that floats, FFh,
// once they run out), and the interrupt line follows a pattern of its own.
// The driver runs the program's sequences: the scan's (configuration, soft
// reset, IDENTIFY PACKET DEVICE, INQUIRY) and the flash procedure's download
// packet, with the program's buffers; or the program's own stages run over
// that drive: the whole scan, or the flash procedure with a sound file; or
// both against a sound CD-RW model whose answers are now and then replaced
// by input bytes (a drive that mostly works and sometimes lies).
// Beside the sanitizers' checks:
//   - every result is 0 or one of the driver's error codes, the kinds and
//     the device count agree, and the recorded code is the returned one;
//   - a successful identify moved exactly 512 bytes; no packet moved more
//     than the limit in force; the limit is back at its default afterwards;
//   - no wait outlasts what the drive's answers can keep it busy: each
//     millisecond of waiting costs the drive a register read;
//   - the interrupt vector and both controllers' masks end as they began;
//   - the scan's records hold terminated texts of their sizes, a position
//     without an answering drive says so, and the flags are 0 or 1;
//   - the flash procedure returns 0 or 1 and closes its window and file.
//
// Input: a byte of choices (bit 0 interrupt or polling, bit 1 a PC without
// device interrupts, bit 2 the device, bits 3-4 the sequence: driver alone,
// scan, flash, both against the lying drive), 8 bytes of interrupt line
// pattern, then the register answers (for the lying drive: pairs of a count
// of true answers and the false one that follows them).
#include <cstring>
#include <memory>
#include <string>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "harness.h"
#include "machine/ide/channel.h"
#include "ui/wincode.h"

using namespace kestrivo::fuzz;
using kestrivo::machine::PortDevice;

namespace {

class HostileDrive : public PortDevice {
 public:
  HostileDrive(kestrivo::machine::Machine &m, uint64_t irq_pattern, std::string_view answers)
      : m_(m), pattern_(irq_pattern), answers_(answers) {}

  bool claims(uint16_t port) const override {
    return (port >= 0x1F0 && port <= 0x1F7) || port == 0x3F6;
  }
  uint8_t in8(uint16_t) override {
    step();
    return next();
  }
  void out8(uint16_t, uint8_t) override { step(); }
  uint16_t in16(uint16_t) override {
    step();
    uint8_t lo = next();
    return uint16_t(lo | next() << 8);
  }
  void out16(uint16_t, uint16_t) override { step(); }
  void ins16(uint16_t, uint16_t *dst, uint32_t words) override {
    step();
    for (uint32_t i = 0; i < words; ++i) {
      uint8_t lo = next();
      dst[i] = uint16_t(lo | next() << 8);
    }
  }
  void outs16(uint16_t, const uint16_t *, uint32_t) override { step(); }

  size_t consumed() const { return pos_; }

 private:
  uint8_t next() { return pos_ < answers_.size() ? uint8_t(answers_[pos_++]) : 0xFF; }
  // The interrupt line takes the pattern's next bit at every access.
  void step() {
    bool level = (pattern_ >> (accesses_++ & 63)) & 1;
    m_.set_irq(14, level);
  }

  kestrivo::machine::Machine &m_;
  uint64_t pattern_;
  std::string_view answers_;
  size_t pos_ = 0;
  uint64_t accesses_ = 0;
};

// The simulated CD-RW behind a layer that replaces some of its register
// reads: after n true answers the next read gives the input's byte instead.
class LyingDrive : public PortDevice {
 public:
  LyingDrive(std::shared_ptr<kestrivo::machine::ide::Channel> channel, std::string_view lies)
      : ch_(std::move(channel)), lies_(lies) { arm(); }

  bool claims(uint16_t port) const override { return ch_->claims(port); }
  uint8_t in8(uint16_t port) override { return lie(ch_->in8(port)); }
  void out8(uint16_t port, uint8_t value) override { ch_->out8(port, value); }
  uint16_t in16(uint16_t port) override {
    uint16_t w = ch_->in16(port);
    return uint16_t(lie(uint8_t(w)) | (w & 0xFF00));
  }
  void out16(uint16_t port, uint16_t value) override { ch_->out16(port, value); }
  void ins16(uint16_t port, uint16_t *dst, uint32_t words) override { ch_->ins16(port, dst, words); }
  void outs16(uint16_t port, const uint16_t *src, uint32_t words) override {
    ch_->outs16(port, src, words);
  }

 private:
  void arm() {
    if (pos_ + 1 < lies_.size()) {
      left_ = uint8_t(lies_[pos_]);
      armed_ = true;
    } else {
      armed_ = false;
    }
  }
  uint8_t lie(uint8_t truth) {
    if (!armed_) return truth;
    if (left_ > 0) {
      --left_;
      return truth;
    }
    uint8_t value = uint8_t(lies_[pos_ + 1]);
    pos_ += 2;
    lied_ += value != truth;
    arm();
    return value;
  }

  std::shared_ptr<kestrivo::machine::ide::Channel> ch_;
  std::string_view lies_;
 public:
  int lied_ = 0;  // answers that differed from the truth

 private:
  size_t pos_ = 0;
  uint8_t left_ = 0;
  bool armed_ = false;
};

void check_code(int16_t rc, const char *op) {
  check(rc >= REG_EC_NONE && rc <= REG_EC_NO_DEVICE, op, "result " + std::to_string(rc));
  check(reg_cmd_info.ec == rc, op, "recorded code differs from the result");
}

const char kNoDevice[] = "No atapi device found";

void check_records() {
  for (int p = 0; p < NUM_ATAPI_DEVICES; ++p) {
    const Target_t &t = Atapi_Targets[p];
    std::string where = "position " + std::to_string(p);
    check(t.AtapiDevice == 0 || t.AtapiDevice == 1, "AtapiDevice", where);
    check(t.FlashableAtapiDevice == 0 || t.FlashableAtapiDevice == 1, "FlashableAtapiDevice", where);
    check(t.DeviceDescriptor == p && t.Master_Slave == p % 2, "record position", where);
    check(std::memchr(t.InquiryString, 0, sizeof t.InquiryString) != nullptr,
          "InquiryString unterminated", where);
    check(std::memchr(t.RevisionString, 0, sizeof t.RevisionString) != nullptr,
          "RevisionString unterminated", where);
    if (t.AtapiDevice == 0)
      check(std::strcmp(t.InquiryString, kNoDevice) == 0, "no device, but an inquiry text", where);
    else
      check(std::strlen(t.InquiryString) <= 24 && std::strlen(t.RevisionString) <= 4,
            "inquiry texts too long", where);
    check(t.FlashableAtapiDevice == (std::strstr(t.InquiryString, "PXT") != nullptr ? 1 : 0),
          "flashable flag differs from the match", where);
    // Only the primary channel has a drive; the others float.
    if (p >= 2) check(t.AtapiDevice == 0, "a drive on an empty channel", where);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  uint8_t choice = in.byte();
  uint64_t pattern = 0;
  for (int i = 0; i < 8; ++i) pattern |= uint64_t(in.byte()) << (8 * i);
  std::string_view answers = in.rest();

  kestrivo::machine::MachineOptions options;
  options.device_irqs = !(choice & 0x02);  // the Linux PC has none
  WorkDir::get().clear();
  Pc pc(options);
  auto &m = pc.m();
  const int stage = (choice >> 3) & 3;
  std::shared_ptr<LyingDrive> liar;
  auto drive = std::make_shared<HostileDrive>(m, pattern, stage == 3 ? "" : answers);
  if (stage == 3) {
    kestrivo::machine::ide::ChannelConfig cc = kestrivo::machine::ide::primary_channel();
    cc.device[0].kind = kestrivo::machine::ide::Kind::cdrw;
    auto channel = std::make_shared<kestrivo::machine::ide::Channel>(m.clock(), m, cc);
    m.add_timed_device(channel);
    liar = std::make_shared<LyingDrive>(channel, answers);
    m.add_port_device(liar);
  } else {
    m.add_port_device(drive);
  }

  PcVector vectors_before[8];
  for (int v = 0; v < 8; ++v) vectors_before[v] = m.vectors().get(uint8_t(0x70 + v));
  const uint8_t masks_before[2] = {m.pics().master().mask(), m.pics().slave().mask()};
  const int16_t dev = int16_t((choice >> 2) & 1);
  const int16_t irq = (choice & 0x01) ? 14 : 0;  // 0: the driver polls

  uint64_t stage_us = 0;  // what the stage's own waits may add
  if (stage == 1 || stage == 3) {
    NumInquiryStr = 1;
    std::strcpy(InquiryStr[0], "PXT");
    pc.keys_ahead({"ESC", "ESC", "ESC", "ESC", "ESC", "ESC", "ESC", "ESC"});
    pc.run([&] { Scan_Atapi_Targets(); });
    check_records();
    stage_us = 6 * 2'000'000;
  }
  if (stage == 2 || stage == 3) {
    const std::string file = make_firmware(1, choice);
    WorkDir::get().write("FW.CVT", file);
    Sums sums = reference_sums(reinterpret_cast<const uint8_t *>(file.data()) + 36, 16384);
    Target_t t{};
    t.AtapiDevice = 1;
    t.Master_Slave = dev;
    t.BaseAddress = 0x1F0;
    t.Interrupt = (choice & 0x01) ? 14 : 15;
    std::strcpy(t.InquiryString, "QVR     CD-RW PXT5294   ");
    pc.keys_ahead({"ESC", "ESC", "ESC"});
    int16_t result = -1;
    pc.run([&] { result = FlashDrive(&t, "FW.CVT", &sums.linear, &sums.rotated); });
    check(result == 0 || result == 1, "FlashDrive result", std::to_string(result));
    // A sound drive, on the right interrupt, takes a sound file.
    if (liar && liar->lied_ == 0 && dev == 0 && (t.Interrupt == 14 || !options.device_irqs))
      check(result == 1, "a sound drive did not take a sound file");
    check(m.heap().blocks() == 0 && m.dos().files().open_count() == 0, "FlashDrive left a window or file open");
    check(reg_atapi_max_bytes == REG_ATAPI_MAX_BYTES_DEFAULT, "packet limit not restored");
    stage_us = 80'000'000;  // the countdown
  }
  if (stage == 0) pc.run([&] {
    int16_t rc = int_enable_irq(irq);
    check(rc == (irq == 14 ? 0 : 1), "int_enable_irq");
    pio_set_iobase_addr(0x1F0, 0x3F0);

    int16_t found = reg_config();
    int16_t kinds = 0;
    for (int d = 0; d < 2; ++d) {
      check(reg_config_info[d] >= DEVICE_NONE && reg_config_info[d] <= DEVICE_ATAPI,
            "reg_config kind", std::to_string(reg_config_info[d]));
      kinds = int16_t(kinds + (reg_config_info[d] != DEVICE_NONE));
    }
    check(found == kinds, "reg_config count", std::to_string(found));

    reg_atapi_delay_flag = 1;
    check_code(reg_reset(0, dev), "reg_reset");

    rc = reg_pio_data_in_lba(dev, 0xA1, 0, 0, 0, pc_far_seg(AtapiBuffer), pc_far_off(AtapiBuffer),
                             1, 0);
    check_code(rc, "reg_pio_data_in_lba");
    check(rc != 0 || reg_cmd_info.totalBytesXfer == 512, "identify moved other than 512 bytes");
    check(reg_cmd_info.totalBytesXfer <= 512, "identify moved more than 512 bytes");

    // INQUIRY as the scan sends it: the scan holds the driver to its buffer.
    memset(cdb, 0, sizeof cdb);
    cdb[0] = 0x12;
    cdb[4] = 0x40;
    reg_atapi_max_bytes = ATAPI_BUFFER_SIZE;
    rc = reg_packet(dev, 12, pc_far_seg(cdb), pc_far_off(cdb), 0, 64, pc_far_seg(AtapiBuffer),
                    pc_far_off(AtapiBuffer));
    check_code(rc, "reg_packet in");
    check(reg_cmd_info.totalBytesXfer <= ATAPI_BUFFER_SIZE, "inquiry moved more than its limit");
    check(reg_atapi_max_bytes == REG_ATAPI_MAX_BYTES_DEFAULT, "packet limit not restored");

    // The download packet as the flash procedure sends it, held to the
    // buffer as well.
    reg_atapi_delay_flag = 0;
    memset(cdb, 0, sizeof cdb);
    cdb[0] = 0xFA;
    reg_atapi_max_bytes = FLASH_BLOCK_SIZE;
    rc = reg_packet(dev, 12, pc_far_seg(cdb), pc_far_off(cdb), 1, FLASH_BLOCK_SIZE,
                    pc_far_seg(AtapiBuffer), pc_far_off(AtapiBuffer));
    check_code(rc, "reg_packet out");
    check(reg_cmd_info.totalBytesXfer <= FLASH_BLOCK_SIZE, "download moved more than its limit");

    check(int_disable_irq() == 0, "int_disable_irq");
  });

  for (int v = 0; v < 8; ++v)
    check(m.vectors().get(uint8_t(0x70 + v)) == vectors_before[v], "interrupt vector not restored");
  check(m.pics().master().mask() == masks_before[0] && m.pics().slave().mask() == masks_before[1],
        "interrupt masks not restored");
  // Fixed costs (SRST, settling, three tick-delays) and one millisecond per
  // answer the drive gave, with room to spare.
  // A sound drive may keep the driver busy for its own good reasons.
  if (stage == 3) return 0;
  uint64_t bound_us = stage_us + 2'000'000 + uint64_t(drive->consumed() + 16) * 2000;
  check(m.now_us() <= bound_us, "the driver waited longer than the drive kept it busy",
        std::to_string(m.now_us()) + " us for " + std::to_string(drive->consumed()) + " answers");
  return 0;
}
