// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/passthrough.h"

#include <algorithm>
#include <utility>

namespace kestrivo::machine::ide {

namespace {

uint32_t data_sectors(const Cdb &c) { return length::be16<7>(c) * 2048; }

std::string trimmed(const std::vector<uint8_t> &bytes, size_t from, size_t len) {
  std::string s;
  for (size_t i = from; i < from + len && i < bytes.size(); ++i) s += char(bytes[i]);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

const PacketTable &PassthroughDrive::commands() {
  static const PacketTable table = [] {
    PacketTable t{};
    auto row = [&t](uint8_t op, DataLength length) {
      t[op] = {handler(&PassthroughDrive::relay), length, false};
    };
    row(OP_TEST_UNIT_READY, no_data());
    row(OP_INQUIRY, data_in(length::be16<3>));
    row(OP_MODE_SENSE_6, data_in(length::byte<4>));
    row(OP_START_STOP_UNIT, no_data());
    row(OP_PREVENT_ALLOW_REMOVAL, no_data());
    row(OP_READ_CAPACITY, data_in(length::fixed<8>));
    row(OP_READ_10, data_in(data_sectors));
    row(OP_WRITE_BUFFER, data_out(length::be24<6>));
    row(OP_READ_BUFFER, data_in(length::be24<6>));
    row(OP_READ_TOC, data_in(length::be16<7>));
    row(OP_GET_CONFIGURATION, data_in(length::be16<7>));
    row(OP_GET_EVENT_STATUS, data_in(length::be16<7>));
    row(OP_MODE_SENSE_10, data_in(length::be16<7>));
    row(OP_MECHANISM_STATUS, data_in(length::be16<8>));
    row(OP_DOWNLOAD, data_out(length::fixed<DOWNLOAD_BLOCK>));
    t[OP_REQUEST_SENSE] = {handler(&PassthroughDrive::request_sense_here_or_relay),
                           data_in(length::byte<4>), false};
    return t;
  }();
  return table;
}

std::vector<uint8_t> minimal_identify(const std::vector<uint8_t> &inquiry, DrqType drq) {
  std::vector<uint8_t> id(512, 0);
  uint8_t type = inquiry.empty() ? 0x05 : inquiry[0] & 0x1F;
  bool removable = inquiry.size() > 1 && (inquiry[1] & 0x80);
  // ATAPI, the device type, removable, the DRQ type in bits 6-5, 12-byte packets.
  put_word(id, 0, uint16_t(0x8000 | type << 8 | (removable ? 0x80 : 0) | uint16_t(drq) << 5));
  put_ata_string(id, 10, 10, "");
  put_ata_string(id, 23, 4, trimmed(inquiry, 32, 4));
  std::string vendor = trimmed(inquiry, 8, 8), product = trimmed(inquiry, 16, 16);
  put_ata_string(id, 27, 20, vendor.empty() ? product : vendor + " " + product);
  put_word(id, 49, 0x0200);
  put_word(id, 53, 0x0002);
  put_word(id, 64, 0x0003);
  put_word(id, 80, 0x001E);
  put_word(id, 82, 0x0010);  // PACKET feature set
  return id;
}

// ------------------------------------------------------------------ drive

PassthroughDrive::PassthroughDrive(Clock &clock, const DriveConfig &config)
    : PacketDevice(clock, config.timing, Faults{}), transport_(config.transport), config_(config),
      drq_(config.drq) {
  // A drive's own identify data says how it asks for the packet; the
  // device here keeps to that, as a host reads it from the same data.
  if (transport_) {
    std::vector<uint8_t> own = transport_->identify_packet();
    if (own.size() == 512 && ((own[0] >> 5) & 3) != 3) drq_ = DrqType((own[0] >> 5) & 3);
  }
  set_signature();
  set_status(ready_status());
  power_on();
}

std::vector<uint8_t> PassthroughDrive::identify_data() const {
  std::vector<uint8_t> id = transport_ ? transport_->identify_packet() : std::vector<uint8_t>{};
  if (id.size() == 512) return id;
  return minimal_identify(transport_ ? transport_->inquiry_data() : id, drq_);
}

void PassthroughDrive::request_sense_here_or_relay(const Cdb &cdb, Transfer transfer) {
  // The kernel fetched the sense with the failed command; the drive's own
  // now holds nothing.
  if (has_sense())
    request_sense(cdb, transfer);
  else
    relay(cdb, transfer);
}

void PassthroughDrive::relay(const Cdb &cdb, Transfer transfer) {
  if (transfer.length > kMaxPassthroughBytes) {
    check_condition(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
    return;
  }
  ScsiRequest request;
  request.cdb = cdb;
  request.direction = transfer.direction;
  request.length = transfer.length;
  if (transfer.direction != ScsiDirection::out) {
    pass_on(std::move(request));
    return;
  }
  // Data to the drive: all of it from the host first, then the one command.
  receive_packet_data(std::make_shared<std::vector<uint8_t>>(), transfer.length,
                      [this, request = std::move(request)](std::vector<uint8_t> data) mutable {
                        request.data_out = std::move(data);
                        pass_on(std::move(request));
                      });
}

void PassthroughDrive::pass_on(ScsiRequest request) {
  ++passed_on_;
  if (!transport_) {
    leave_bus();
    return;
  }
  ScsiReply reply = transport_->execute(request);
  reflect(request, reply);
}

void PassthroughDrive::reflect(const ScsiRequest &request, const ScsiReply &reply) {
  switch (reply.outcome) {
    case ScsiReply::Outcome::gone: leave_bus(); return;
    case ScsiReply::Outcome::timed_out:
      // The drive did not answer: it stays busy, with nothing due, until
      // the host resets it, so the driver's own bound ends the wait.
      set_status(ST_BSY);
      return;
    case ScsiReply::Outcome::failed:
      check_condition(SENSE_ABORTED_COMMAND, 0);
      return;
    case ScsiReply::Outcome::completed: break;
  }
  if (reply.status == SCSI_CHECK_CONDITION && sense_key_of(reply.sense) >= 0) {
    check_condition(reply.sense);
    return;
  }
  if (reply.status != SCSI_GOOD) {
    // BUSY, RESERVATION CONFLICT, CHECK CONDITION without sense: failed all
    // the same.
    check_condition(SENSE_ABORTED_COMMAND, 0);
    return;
  }
  switch (request.direction) {
    case ScsiDirection::none: complete(); return;
    case ScsiDirection::out:
      // The host has written every byte; a drive that took fewer must not
      // look as if it had them all.
      if (reply.residue != 0) {
        check_condition(SENSE_ABORTED_COMMAND, ASC_DATA_PHASE_ERROR);
        return;
      }
      complete();
      return;
    case ScsiDirection::in: {
      size_t moved = request.length - std::min(reply.residue, request.length);
      auto data = std::make_shared<std::vector<uint8_t>>(reply.data_in);
      data->resize(std::min(data->size(), moved));
      send_packet_data(data, [this] { complete(); });
      return;
    }
  }
}

}  // namespace kestrivo::machine::ide
