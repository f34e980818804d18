// The ATA register driver against a hostile or broken drive: every register
// read answers with the next bytes of the input (a bus that floats, FFh,
// once they run out), and the interrupt line follows a pattern of its own.
// The driver runs the program's sequences: the scan's (configuration, soft
// reset, IDENTIFY PACKET DEVICE, INQUIRY) and the flash procedure's download
// packet, with the program's buffers. Beside the sanitizers' checks:
//   - every result is 0 or one of the driver's error codes, the kinds and
//     the device count agree, and the recorded code is the returned one;
//   - a successful identify moved exactly 512 bytes; no packet moved more
//     than the limit in force; the limit is back at its default afterwards;
//   - no wait outlasts what the drive's answers can keep it busy: each
//     millisecond of waiting costs the drive a register read;
//   - the interrupt vector and both controllers' masks end as they began.
//
// Input: a byte of choices, 8 bytes of interrupt line pattern, then the
// register answers.
#include <cstring>
#include <memory>
#include <string>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "harness.h"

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

void check_code(int16_t rc, const char *op) {
  check(rc >= REG_EC_NONE && rc <= REG_EC_TOO_MUCH, op, "result " + std::to_string(rc));
  check(reg_cmd_info.ec == rc, op, "recorded code differs from the result");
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
  auto drive = std::make_shared<HostileDrive>(m, pattern, answers);
  m.add_port_device(drive);

  const auto vector_before = m.vector(0x76);
  const uint8_t masks_before[2] = {m.pic_mask(false), m.pic_mask(true)};
  const int16_t dev = int16_t((choice >> 2) & 1);
  const int16_t irq = (choice & 0x01) ? 14 : 0;  // 0: the driver polls

  pc.run([&] {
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

  check(m.vector(0x76) == vector_before, "interrupt vector not restored");
  check(m.pic_mask(false) == masks_before[0] && m.pic_mask(true) == masks_before[1],
        "interrupt masks not restored");
  // Fixed costs (SRST, settling, three tick-delays) and one millisecond per
  // answer the drive gave, with room to spare.
  uint64_t bound_us = 2'000'000 + uint64_t(drive->consumed() + 16) * 2000;
  check(m.now_us() <= bound_us, "the driver waited longer than the drive kept it busy",
        std::to_string(m.now_us()) + " us for " + std::to_string(drive->consumed()) + " answers");
  return 0;
}
