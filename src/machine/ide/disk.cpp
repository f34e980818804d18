// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/disk.h"

namespace kestrivo::machine::ide {

namespace {
// A small disk of 1024 cylinders, 16 heads, 63 sectors.
constexpr uint16_t CYLINDERS = 1024, HEADS = 16, SECTORS = 63;
}  // namespace

AtaDisk::AtaDisk(Clock &clock, const DriveConfig &config)
    : Drive(clock, config.timing, config.faults), config_(config) {
  set_signature();
  // power_on() must follow, since with a power-on delay it sets BSY on top of this status.
  set_status(ready_status());
  power_on();
}

void AtaDisk::set_signature() {
  count_ = 0x01;
  lba_low_ = 0x01;
  lba_mid_ = 0x00;
  lba_high_ = 0x00;
}

std::vector<uint8_t> AtaDisk::identify_data() const {
  std::vector<uint8_t> id(512, 0);
  put_word(id, 0, 0x0040);  // fixed device
  put_word(id, 1, CYLINDERS);
  put_word(id, 3, HEADS);
  put_word(id, 6, SECTORS);
  put_ata_string(id, 10, 10, config_.serial);
  put_ata_string(id, 23, 4, config_.revision);
  put_ata_string(id, 27, 20, config_.vendor + " " + config_.product);
  put_word(id, 49, 0x0200);  // LBA
  // 1024 x 16 x 63 is 1032192 sectors, FC000h: word 60 gets C000h and word 61 gets 000Fh.
  uint32_t total = uint32_t(CYLINDERS) * HEADS * SECTORS;
  put_word(id, 60, uint16_t(total));
  put_word(id, 61, uint16_t(total >> 16));
  put_word(id, 80, 0x001E);  // ATA-1 to ATA-4
  return id;
}

}  // namespace kestrivo::machine::ide
