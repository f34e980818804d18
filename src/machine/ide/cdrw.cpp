// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/cdrw.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace kestrivo::machine::ide {

namespace {

// Writes the flash into its file: a regular file that is there already (the
// drive keeps what it has between runs) or a new one. A symbolic link is
// not followed, and a FIFO, a device or a folder is left untouched; nothing
// is truncated before the file is known to be regular. Returns why it could
// not be written, or an empty text.
std::string write_flash_file(const std::filesystem::path &path, const std::vector<uint8_t> &flash) {
  // O_NONBLOCK: opening a FIFO with no reader fails instead of waiting.
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) return errno == ELOOP ? "it is a symbolic link" : strerror(errno);
  std::string why;
  struct stat st;
  if (fstat(fd, &st) != 0) why = strerror(errno);
  else if (!S_ISREG(st.st_mode)) why = "it is not a regular file";
  else if (ftruncate(fd, 0) != 0) why = strerror(errno);
  for (size_t done = 0; why.empty() && done < flash.size();) {
    const ssize_t n = write(fd, flash.data() + done, flash.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) why = n < 0 ? strerror(errno) : "nothing written";
    else done += size_t(n);
  }
  if (close(fd) != 0 && why.empty()) why = strerror(errno);
  return why;
}

std::string padded(const std::string &text, size_t width) {
  std::string s = text.substr(0, width);
  s.resize(width, ' ');
  return s;
}

void sum_linear(uint16_t &value, const std::vector<uint8_t> &bytes) {
  for (uint8_t b : bytes) value = uint16_t(value + b);
}

void sum_rotated(uint16_t &value, const std::vector<uint8_t> &bytes) {
  // In unsigned arithmetic: value << 15 as an int can overflow.
  for (uint8_t b : bytes) value = uint16_t(((value >> 1) | ((value & 1u) << 15)) + b);
}

}  // namespace

CdrwDrive::CdrwDrive(Clock &clock, const DriveConfig &config)
    : PacketDevice(clock, config.timing, config.faults), config_(config), revision_(config.revision) {
  set_signature();
  set_status(ready_status());
  power_on();
}

// ------------------------------------------------------------ ATA side

std::vector<uint8_t> CdrwDrive::identify_data() const {
  std::vector<uint8_t> id(512, 0);
  // ATAPI, CD-ROM class, removable, the DRQ type in bits 6-5, 12-byte packets.
  put_word(id, 0, uint16_t(0x8580 | (uint16_t(config_.drq) << 5)));
  put_ata_string(id, 10, 10, config_.serial);
  put_ata_string(id, 23, 4, revision_);
  put_ata_string(id, 27, 20, config_.vendor + " " + config_.product);
  put_word(id, 49, 0x0200);  // LBA
  put_word(id, 53, 0x0002);  // words 64-70 valid
  put_word(id, 64, 0x0003);  // PIO modes 3 and 4
  put_word(id, 80, 0x001E);  // ATA/ATAPI-4 and before
  put_word(id, 82, 0x0010);  // PACKET feature set
  return id;
}

// --------------------------------------------------------- packet side

// The allocation lengths are a byte, as in ATAPI drives of its day.
const PacketTable &CdrwDrive::packet_table() const {
  static const PacketTable table = [] {
    PacketTable t{};
    t[OP_TEST_UNIT_READY] = {handler(&CdrwDrive::test_unit_ready), no_data(), false};
    t[OP_REQUEST_SENSE] = {handler(&CdrwDrive::request_sense), data_in(length::byte<4>), true};
    t[OP_INQUIRY] = {handler(&CdrwDrive::inquiry), data_in(length::byte<4>), true};
    t[OP_DOWNLOAD] = {handler(&CdrwDrive::download), data_out(length::fixed<DOWNLOAD_BLOCK>), false};
    return t;
  }();
  return table;
}

void CdrwDrive::test_unit_ready(const Cdb &, Transfer) { complete(); }

void CdrwDrive::inquiry(const Cdb &cdb, Transfer transfer) {
  if (faults().inquiry) {
    check_condition(SENSE_HARDWARE_ERROR, ASC_INTERNAL_FAILURE);
    return;
  }
  if ((cdb[1] & 0x01) || cdb[2] != 0) {  // vital product data: not kept
    check_condition(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
    return;
  }
  auto data = std::make_shared<std::vector<uint8_t>>(INQUIRY_LENGTH, 0);
  auto &d = *data;
  d[0] = 0x05;  // CD/DVD device
  d[1] = 0x80;  // removable medium
  d[2] = 0x00;
  d[3] = 0x32;  // ATAPI, standard data format 2
  d[4] = uint8_t(INQUIRY_LENGTH - 5);
  std::string id = padded(config_.vendor, 8) + padded(config_.product, 16) + padded(revision_, 4);
  std::copy(id.begin(), id.end(), d.begin() + 8);
  d.resize(std::min<size_t>(d.size(), transfer.length));
  // A broken drive that ignores the allocation length.
  if (faults().flood) d.resize(faults().flood, 'F');
  send_packet_data(data, [this] { complete(); });
}

// The vendor download: byte 1-2 and 3-4 the image's linear and rotated
// checksums (high byte first), byte 5 the block number modulo 256, then
// one 16384-byte block from the host. The packet is judged before its data
// phase, so a refused block moves no data.
void CdrwDrive::download(const Cdb &cdb, Transfer transfer) {
  uint16_t lin = uint16_t(cdb[1] << 8 | cdb[2]);
  uint16_t rot = uint16_t(cdb[3] << 8 | cdb[4]);
  uint8_t number = cdb[5];
  block_numbers_.push_back(number);
  // The host is still sending: not the end of the image yet.
  program_when_idle_ = false;

  // Block 0 while no download runs, or out of turn, starts a new image.
  bool starts = number == 0 && (!downloading_ || (blocks_ & 0xFF) != 0);
  if (starts) {
    downloading_ = true;
    announced_lin_ = lin;
    announced_rot_ = rot;
    sum_lin_ = sum_rot_ = 0;
    blocks_ = 0;
    image_.clear();
  }
  bool in_turn = downloading_ && number == uint8_t(blocks_ & 0xFF);
  bool same_sums = lin == announced_lin_ && rot == announced_rot_;
  bool refused = faults().download_block >= 0 && uint32_t(faults().download_block) == blocks_;
  if (!in_turn || !same_sums || refused) {
    check_condition(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
    return;
  }
  // A drive that ends the data phase early takes only what it asked for.
  bool cut = faults().short_block >= 0 && uint32_t(faults().short_block) == blocks_;
  auto data = std::make_shared<std::vector<uint8_t>>();
  receive_packet_data(data, cut ? transfer.length / 2 : transfer.length,
                      [this](const std::vector<uint8_t> &block) { take_block(block); });
}

// Running sums that equal the announced ones do not end the image: a block
// of zeros leaves both unchanged. A drive that knows its flash size programs
// after the last block; one that does not waits until the host is quiet.
void CdrwDrive::take_block(const std::vector<uint8_t> &data) {
  image_.insert(image_.end(), data.begin(), data.end());
  sum_linear(sum_lin_, data);
  sum_rotated(sum_rot_, data);
  ++blocks_;
  bool sums_agree = sum_lin_ == announced_lin_ && sum_rot_ == announced_rot_;
  if (config_.flash_size && image_.size() >= config_.flash_size) {
    downloading_ = false;
    blocks_ = 0;
    if (!sums_agree) {
      image_.clear();
      check_condition(SENSE_ILLEGAL_REQUEST, ASC_INVALID_FIELD);
      return;
    }
    complete();
    start_programming(now());
    return;
  }
  complete();
  if (!config_.flash_size && sums_agree) {
    program_when_idle_ = true;
    idle_at_us_ = now() + IDLE_BEFORE_PROGRAMMING_US;
  }
}

// The image is whole: the drive programs it, and answers NOT READY until
// it is done.
void CdrwDrive::start_programming(uint64_t at_us) {
  program_when_idle_ = false;
  downloading_ = false;
  programming_ = true;
  programmed_at_us_ = at_us + timing().programming_us;
  programming_image_ = std::move(image_);
  image_.clear();
  blocks_ = 0;
}

void CdrwDrive::settle() {
  if (program_when_idle_ && now() >= idle_at_us_) start_programming(idle_at_us_);
  if (!programming_ || now() < programmed_at_us_) return;
  programming_ = false;
  flash_ = std::move(programming_image_);
  programming_image_.clear();
  ++flash_count_;
  revision_ = config_.new_revision;
  if (!config_.flash_file.empty()) flash_file_error_ = write_flash_file(config_.flash_file, flash_);
}

void CdrwDrive::on_time(uint64_t) { settle(); }

uint64_t CdrwDrive::next_event_us() const {
  uint64_t next = Drive::next_event_us();
  if (program_when_idle_ && idle_at_us_ < next) next = idle_at_us_;
  if (programming_ && programmed_at_us_ < next) next = programmed_at_us_;
  return next;
}

}  // namespace kestrivo::machine::ide
