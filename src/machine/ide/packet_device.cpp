// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/packet_device.h"

#include <algorithm>
#include <memory>
#include <utility>

namespace kestrivo::machine::ide {

Transfer DataLength::of(const Cdb &cdb) const {
  uint32_t n = bytes ? bytes(cdb) : 0;
  return {n ? direction : ScsiDirection::none, n};
}

void PacketDevice::set_signature() {
  count_ = 0x01;
  lba_low_ = 0x01;
  lba_mid_ = 0x14;
  lba_high_ = 0xEB;
}

uint64_t packet_drq_limit_us(DrqType type) {
  switch (type) {
    case DrqType::microprocessor: return 3000;
    case DrqType::interrupt: return 10000;
    case DrqType::accelerated: return 50;
  }
  return 3000;
}

uint64_t PacketDevice::packet_drq_us() const {
  if (timing().packet_us != Timing::kPacketByType) return timing().packet_us;
  return packet_drq_limit_us(drq()) / 2;
}

// ------------------------------------------------------------ ATA side

void PacketDevice::cmd_packet() {
  if (features_ & FEAT_DMA) {  // the data moves by PIO only
    abort_command();
    return;
  }
  limits_.push_back(take_byte_count_limit());
  // An interrupt-DRQ device asks for the packet with INTRQ too.
  bool irq = drq() == DrqType::interrupt;
  busy_then(packet_drq_us(), [this, irq] {
    count_ = IR_COD;
    packet_block_ = true;
    accept_block(12, irq, [this](std::vector<uint8_t> cdb) { take_packet(std::move(cdb)); });
  });
}

void PacketDevice::cmd_identify_device() {
  // An ATAPI device refuses the ATA identify and shows its signature, so
  // that a host learns what it is talking to.
  busy_then(timing().command_us, [this] {
    set_signature();
    end_command(ST_DRDY | ST_ERR, ERR_ABRT, true);
  });
}

void PacketDevice::reset_by_command(bool interrupt) {
  busy_then(timing().reset_us, [this, interrupt] {
    set_signature();
    end_command(ready_status(), 0x01, interrupt);  // the diagnostic code: device 0 passed
  });
}

// --------------------------------------------------------- packet side

void PacketDevice::take_packet(std::vector<uint8_t> cdb) {
  std::array<uint8_t, 12> copy{};
  std::copy(cdb.begin(), cdb.end(), copy.begin());
  packets_.push_back(copy);
  // Sense belongs to the command before: any command but REQUEST SENSE
  // drops it.
  if (cdb[0] != OP_REQUEST_SENSE) sense_.clear();
  busy_then(timing().command_us, [this, cdb = std::move(cdb)] { run_packet(cdb); });
}

void PacketDevice::run_packet(const Cdb &cdb) {
  on_time(now());
  const PacketCommand &row = packet_table()[cdb[0]];
  if (programming() && !row.while_programming) {
    check_condition(SENSE_NOT_READY, ASC_NOT_READY, ASCQ_IN_PROGRESS);
    return;
  }
  if (!row.run) {
    check_condition(SENSE_ILLEGAL_REQUEST, ASC_INVALID_OPCODE);
    return;
  }
  (this->*row.run)(cdb, row.length.of(cdb));
}

void PacketDevice::request_sense(const Cdb &, Transfer transfer) {
  auto data = std::make_shared<std::vector<uint8_t>>(
      sense_.empty() ? fixed_sense(SENSE_NO_SENSE, 0) : std::move(sense_));
  sense_.clear();
  data->resize(std::min<size_t>(data->size(), transfer.length));
  send_packet_data(data, [this] { complete(); });
}

// IO=1 and CoD=1 at the end are the device's to set, and a lazy one leaves
// them as its last phase had them.
void PacketDevice::end_reason() {
  if (!faults().lazy_reason) count_ = IR_IO | IR_COD;
}

void PacketDevice::complete() {
  end_reason();
  end_command(ST_DRDY, 0, true);
}

void PacketDevice::check_condition(std::vector<uint8_t> sense) {
  int key = sense_key_of(sense);
  sense_ = std::move(sense);
  end_reason();
  end_command(ST_DRDY | ST_ERR, uint8_t((key < 0 ? SENSE_ABORTED_COMMAND : key) << 4), true);
}

}  // namespace kestrivo::machine::ide
