// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/cdrw_target.h"

#include <algorithm>

namespace kestrivo::machine::ide {

namespace {
// Longest a command may keep the model busy: its slowest phase is far below.
constexpr uint64_t kBusyBoundUs = 30'000'000;
constexpr uint32_t kLimit = 0xFFFE;  // byte-count limit of every PACKET
}  // namespace

// The hook holds `this`, so the target must keep its address as long as the drive can report a
// slip.
CdrwTarget::CdrwTarget(Clock &clock, const DriveConfig &config)
    : clock_(clock), drive_(clock, config) {
  drive_.on_slip = [this](Slip slip, const std::string &what) {
    slips_.push_back(std::string(slip_name(slip)) + ": " + what);
  };
}

// Steps the clock from one drive event to the next instead of polling. The bound is fixed on entry
// and covers the whole wait: entered at 5,000,000 us, it gives up when the next event lies past
// 35,000,000 us, or when none is scheduled (UINT64_MAX).
bool CdrwTarget::settle(uint8_t *status) {
  uint64_t end = clock_.now_us() + kBusyBoundUs;
  for (;;) {
    drive_.run_due(clock_.now_us());
    *status = drive_.status();
    if (!(*status & ST_BSY)) return true;
    uint64_t next = drive_.next_event_us();
    if (next == UINT64_MAX || next > end) return false;
    clock_.advance_to_us(next);
  }
}

ScsiReply CdrwTarget::run(const ScsiRequest &request) {
  ScsiReply reply;
  uint8_t st = 0;
  if (!drive_.present()) return ScsiReply{ScsiReply::Outcome::gone, 0, {}, {}, 0};
  if (!settle(&st)) return ScsiReply{ScsiReply::Outcome::timed_out, 0, {}, {}, 0};
  drive_.write_register(REG_DEVICE, 0);
  drive_.write_register(REG_ERROR, 0);
  // The limit goes out as FEh, then FFh. It must be in place before CMD_PACKET; the same two
  // registers later give the size of each data block.
  drive_.write_register(REG_LBA_MID, uint8_t(kLimit));
  drive_.write_register(REG_LBA_HIGH, uint8_t(kLimit >> 8));
  drive_.write_command(CMD_PACKET);
  if (!settle(&st)) return ScsiReply{ScsiReply::Outcome::timed_out, 0, {}, {}, 0};
  // CoD set with IO clear means the drive is waiting for the command packet; in another phase the
  // packet words would go astray.
  if (!(st & ST_DRQ) || (drive_.read_register(REG_COUNT) & (IR_COD | IR_IO)) != IR_COD)
    return ScsiReply{ScsiReply::Outcome::failed, 0, {}, {}, 0};
  std::vector<uint8_t> cdb = request.cdb;
  // A shorter CDB is filled up with zeros and a longer one cut, since the drive takes exactly six
  // words. The low byte goes first: bytes 12h, 34h become the word 3412h.
  cdb.resize(12, 0);
  for (size_t i = 0; i < 12; i += 2) drive_.write_data(uint16_t(cdb[i] | cdb[i + 1] << 8));

  size_t out_pos = 0;
  for (;;) {
    if (!drive_.present()) return ScsiReply{ScsiReply::Outcome::gone, 0, {}, {}, 0};
    if (!settle(&st)) return ScsiReply{ScsiReply::Outcome::timed_out, 0, {}, {}, 0};
    if (!(st & ST_DRQ)) break;
    uint32_t n = uint32_t(drive_.read_register(REG_LBA_MID) | drive_.read_register(REG_LBA_HIGH) << 8);
    bool to_host = drive_.read_register(REG_COUNT) & IR_IO;
    // An odd count still moves a whole last word: n = 5 reads three words and keeps five bytes.
    for (uint32_t i = 0; i < n; i += 2) {
      if (to_host) {
        uint16_t w = drive_.read_data();
        reply.data_in.push_back(uint8_t(w));
        if (i + 1 < n) reply.data_in.push_back(uint8_t(w >> 8));
      } else {
        // Past the end of what the initiator gave, the drive gets zeros:
        // its residue then tells it took more than there was.
        auto byte = [&](size_t k) { return k < request.data_out.size() ? request.data_out[k] : 0; };
        drive_.write_data(uint16_t(byte(out_pos + i) | byte(out_pos + i + 1) << 8));
      }
    }
    if (!to_host) out_pos += n;
  }
  drive_.read_status();
  if (st & ST_ERR) {
    reply.status = SCSI_CHECK_CONDITION;
    reply.data_in.clear();
    return reply;
  }
  // Surplus data is cut first, so the residue cannot wrap below zero: 36 bytes for a request of 96
  // leave 60.
  if (request.direction == ScsiDirection::in) {
    if (reply.data_in.size() > request.length) reply.data_in.resize(request.length);
    reply.residue = request.length - uint32_t(reply.data_in.size());
  } else if (request.direction == ScsiDirection::out) {
    // out_pos also counts zeros sent past the data, hence the cap: a drive that takes 8192 of
    // 16384 bytes leaves 8192.
    reply.residue = request.length - uint32_t(std::min<size_t>(out_pos, request.length));
  } else {
    reply.data_in.clear();
  }
  return reply;
}

ScsiReply CdrwTarget::execute(const ScsiRequest &request) {
  // The sense is fetched with run, not execute, so a REQUEST SENSE that itself fails does not ask
  // for sense again; the first reply then goes back without it.
  ScsiReply reply = run(request);
  if (reply.outcome == ScsiReply::Outcome::completed && reply.status == SCSI_CHECK_CONDITION) {
    ScsiRequest sense;
    sense.cdb = {OP_REQUEST_SENSE, 0, 0, 0, SENSE_LENGTH, 0, 0, 0, 0, 0, 0, 0};
    sense.direction = ScsiDirection::in;
    sense.length = SENSE_LENGTH;
    ScsiReply got = run(sense);
    if (got.outcome == ScsiReply::Outcome::completed && got.status == SCSI_GOOD)
      reply.sense = got.data_in;
  }
  return reply;
}

std::vector<uint8_t> CdrwTarget::inquiry_data() {
  ScsiRequest inquiry;
  inquiry.cdb = {OP_INQUIRY, 0, 0, 0, INQUIRY_LENGTH, 0, 0, 0, 0, 0, 0, 0};
  inquiry.direction = ScsiDirection::in;
  inquiry.length = INQUIRY_LENGTH;
  ScsiReply r = execute(inquiry);
  return r.outcome == ScsiReply::Outcome::completed && r.status == SCSI_GOOD ? r.data_in
                                                                            : std::vector<uint8_t>{};
}

}  // namespace kestrivo::machine::ide
