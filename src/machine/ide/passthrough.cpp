#include "machine/ide/passthrough.h"

#include <algorithm>
#include <utility>

namespace kestrivo::machine::ide {

namespace {

constexpr uint8_t OP_REQUEST_SENSE = 0x03;

constexpr uint8_t ASC_INVALID_OPCODE = 0x20;
constexpr uint8_t ASC_INVALID_FIELD = 0x24;
constexpr uint8_t ASC_DATA_PHASE_ERROR = 0x4B;

constexpr uint32_t DOWNLOAD_BLOCK = 16384;

// Fixed-format sense data made here, for an outcome the drive gave none for.
std::vector<uint8_t> made_sense(uint8_t key, uint8_t asc) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0x70;
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  return s;
}

uint32_t be16(const std::vector<uint8_t> &c, size_t i) { return uint32_t(c[i] << 8 | c[i + 1]); }
uint32_t be24(const std::vector<uint8_t> &c, size_t i) {
  return uint32_t(c[i] << 16 | c[i + 1] << 8 | c[i + 2]);
}

std::string trimmed(const std::vector<uint8_t> &bytes, size_t from, size_t len) {
  std::string s;
  for (size_t i = from; i < from + len && i < bytes.size(); ++i) s += char(bytes[i]);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
  return s;
}

}  // namespace

int sense_key_of(const std::vector<uint8_t> &sense) {
  if (sense.empty()) return -1;
  switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71: return sense.size() > 2 ? sense[2] & 0x0F : -1;
    case 0x72:
    case 0x73: return sense.size() > 1 ? sense[1] & 0x0F : -1;
    default: return -1;
  }
}

CommandShape shape_of(const std::vector<uint8_t> &c) {
  using D = ScsiDirection;
  auto none = [] { return CommandShape{true, D::none, 0}; };
  auto in = [](uint32_t n) { return CommandShape{true, n ? D::in : D::none, n}; };
  auto out = [](uint32_t n) { return CommandShape{true, n ? D::out : D::none, n}; };
  if (c.size() < 12) return {};
  switch (c[0]) {
    case 0x00: return none();                    // TEST UNIT READY
    case 0x03: return in(c[4]);                  // REQUEST SENSE
    case 0x12: return in(be16(c, 3));            // INQUIRY
    case 0x1A: return in(c[4]);                  // MODE SENSE (6)
    case 0x1B: return none();                    // START STOP UNIT
    case 0x1E: return none();                    // PREVENT ALLOW MEDIUM REMOVAL
    case 0x25: return in(8);                     // READ CAPACITY
    case 0x28: return in(be16(c, 7) * 2048);     // READ (10) of data sectors
    case 0x3B: return out(be24(c, 6));           // WRITE BUFFER
    case 0x3C: return in(be24(c, 6));            // READ BUFFER
    case 0x43: return in(be16(c, 7));            // READ TOC
    case 0x46: return in(be16(c, 7));            // GET CONFIGURATION
    case 0x4A: return in(be16(c, 7));            // GET EVENT STATUS NOTIFICATION
    case 0x5A: return in(be16(c, 7));            // MODE SENSE (10)
    case 0xBD: return in(be16(c, 8));            // MECHANISM STATUS
    case 0xFA: return out(DOWNLOAD_BLOCK);       // the vendor's firmware download
    default: return {};
  }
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

void PassthroughDrive::packet(std::vector<uint8_t> cdb) {
  std::array<uint8_t, 12> copy{};
  std::copy(cdb.begin(), cdb.end(), copy.begin());
  packets_.push_back(copy);
  uint64_t us = timing().command_us;

  if (cdb[0] == OP_REQUEST_SENSE && !kept_sense_.empty()) {
    // The kernel fetched the sense with the failed command; the drive's own
    // now holds nothing.
    ++answered_here_;
    auto data = std::make_shared<std::vector<uint8_t>>(std::move(kept_sense_));
    kept_sense_.clear();
    data->resize(std::min<size_t>(data->size(), cdb[4]));
    busy_then(us, [this, data] { send_packet_data(data, [this] { complete(); }); });
    return;
  }
  kept_sense_.clear();

  CommandShape shape = shape_of(cdb);
  if (!shape.known || shape.length > kMaxPassthroughBytes) {
    // Data whose length the CDB does not tell cannot be framed for the
    // transport: the drive never sees the command.
    ++answered_here_;
    uint8_t asc = shape.known ? ASC_INVALID_FIELD : ASC_INVALID_OPCODE;
    busy_then(us, [this, asc] { check_condition(made_sense(SENSE_ILLEGAL_REQUEST, asc)); });
    return;
  }
  ScsiRequest request;
  request.cdb = std::move(cdb);
  request.direction = shape.direction;
  request.length = shape.length;
  if (shape.direction != ScsiDirection::out) {
    busy_then(us, [this, request = std::move(request)]() mutable { pass_on(std::move(request)); });
    return;
  }
  // Data to the drive: all of it from the host first, then the one command.
  busy_then(us, [this, request = std::move(request)]() mutable {
    uint32_t total = request.length;
    receive_packet_data(std::make_shared<std::vector<uint8_t>>(), total,
                        [this, request = std::move(request)](std::vector<uint8_t> data) mutable {
                          request.data_out = std::move(data);
                          pass_on(std::move(request));
                        });
  });
}

void PassthroughDrive::pass_on(ScsiRequest request) {
  if (!transport_) {
    vanish();
    return;
  }
  ScsiReply reply = transport_->execute(request);
  reflect(request, reply);
}

void PassthroughDrive::reflect(const ScsiRequest &request, const ScsiReply &reply) {
  switch (reply.outcome) {
    case ScsiReply::Outcome::gone: vanish(); return;
    case ScsiReply::Outcome::timed_out:
      // The drive did not answer: it stays busy, with nothing due, until
      // the host resets it, so the driver's own bound ends the wait.
      set_status(ST_BSY);
      return;
    case ScsiReply::Outcome::failed:
      check_condition(made_sense(SENSE_ABORTED_COMMAND, 0));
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
    check_condition(made_sense(SENSE_ABORTED_COMMAND, 0));
    return;
  }
  switch (request.direction) {
    case ScsiDirection::none: complete(); return;
    case ScsiDirection::out:
      // The host has written every byte; a drive that took fewer must not
      // look as if it had them all.
      if (reply.residue != 0) {
        check_condition(made_sense(SENSE_ABORTED_COMMAND, ASC_DATA_PHASE_ERROR));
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

void PassthroughDrive::vanish() {
  // Gone from the bus: the channel reads as if no device were there, and
  // no reset brings it back.
  leave_bus();
}

// ------------------------------------------------------------ data phases




void PassthroughDrive::complete() {
  count_ = IR_IO | IR_COD;
  set_error(0);
  finish(ST_DRDY | ST_DSC, true);
}

void PassthroughDrive::check_condition(std::vector<uint8_t> sense) {
  int key = sense_key_of(sense);
  kept_sense_ = std::move(sense);
  count_ = IR_IO | IR_COD;
  set_error(uint8_t((key < 0 ? SENSE_ABORTED_COMMAND : key) << 4));
  finish(ST_DRDY | ST_ERR, true);
}

}  // namespace kestrivo::machine::ide
