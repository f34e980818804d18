// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/drive.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <utility>

namespace kestrivo::machine::ide {

const char *slip_name(Slip slip) {
  switch (slip) {
    case Slip::stray_data: return "stray data word";
    case Slip::long_packet: return "packet longer than 12 bytes";
    case Slip::command_while_busy: return "command while BSY or DRQ";
    case Slip::select_while_busy: return "device selected while BSY or DRQ";
    case Slip::register_while_busy: return "register written while BSY or DRQ";
    case Slip::reserved_bits: return "reserved bits set";
    case Slip::unhandled_interrupt: return "interrupt with no handler";
    case Slip::abandoned_phase: return "data phase abandoned";
    case Slip::error_bit_disagrees: return "model: error and ERR disagree";
  }
  return "?";
}

namespace {

std::string hex(uint8_t v) {
  char b[8];
  std::snprintf(b, sizeof b, "%02Xh", v);
  return b;
}

}  // namespace

// ATA/ATAPI-4 section numbers beside each entry.
const CommandInfo &command_info(uint8_t opcode) {
  static const std::array<CommandInfo, 256> table = [] {
    std::array<CommandInfo, 256> t{};
    t[CMD_DEVICE_RESET] = {"DEVICE RESET",  // 8.7
                           CMD_CD | CMD_WHILE_BUSY | CMD_NO_ADDRESS | CMD_OWN_ERROR,
                           &Drive::cmd_device_reset};
    t[CMD_EXECUTE_DIAGNOSTIC] = {"EXECUTE DEVICE DIAGNOSTIC",  // 8.9
                                 CMD_DISK | CMD_CD | CMD_OWN_ERROR,
                                 &Drive::cmd_execute_diagnostic};
    t[CMD_PACKET] = {"PACKET",  // 8.21
                     CMD_CD | CMD_NO_ADDRESS | CMD_PIO_PACKET | CMD_SETS_DSC | CMD_OWN_ERROR,
                     &Drive::cmd_packet};
    t[CMD_IDENTIFY_PACKET] = {"IDENTIFY PACKET DEVICE",  // 8.13
                              CMD_CD | CMD_NO_ADDRESS | CMD_SETS_DSC,
                              &Drive::cmd_identify_packet};
    // An ATAPI device takes IDENTIFY DEVICE only to abort it with its
    // signature in the registers.
    t[CMD_IDENTIFY_DEVICE] = {"IDENTIFY DEVICE",  // 8.12
                              CMD_DISK | CMD_CD | CMD_NO_ADDRESS | CMD_SETS_DSC,
                              &Drive::cmd_identify_device};
    return t;
  }();
  return table[opcode];
}

void Drive::execute(uint8_t command) { (this->*command_info(command).run)(); }

void Drive::abort_command() {
  busy_then(timing_.command_us, [this] { end_command(ST_DRDY | ST_ERR, ERR_ABRT, true); });
}

// PIO data-in: the interrupt comes with the block, none at the end.
void Drive::answer_identify() {
  if (faults_.identify) {
    abort_command();
    return;
  }
  busy_then(timing_.command_us, [this] {
    offer_block(identify_data(), true, [this] { end_command(ST_DRDY, 0, false); });
  });
}

bool Drive::takes(uint8_t command) const {
  return command_info(command).flags & (packet_device() ? CMD_CD : CMD_DISK);
}

Drive::Drive(Clock &clock, const Timing &timing, const Faults &faults)
    : clock_(clock), timing_(timing), faults_(faults) {}

// ------------------------------------------------------------ registers

uint8_t Drive::read_register(int reg) const {
  // While BSY the other registers are not valid; devices put the status on
  // the bus for them.
  if (status_ & ST_BSY) return status_;
  switch (reg) {
    case REG_ERROR: return error_;
    case REG_COUNT: return count_;
    case REG_LBA_LOW: return lba_low_;
    case REG_LBA_MID: return lba_mid_;
    case REG_LBA_HIGH: return lba_high_;
    case REG_DEVICE: return device_;
    default: return 0xFF;
  }
}

void Drive::write_register(int reg, uint8_t value) {
  // A device ignores the task file while BSY.
  if (status_ & ST_BSY) return;
  switch (reg) {
    // This address is Features when written and Error when read, so error_ stays untouched.
    case REG_ERROR: features_ = value; break;
    case REG_COUNT: count_ = value; break;
    case REG_LBA_LOW: lba_low_ = value; break;
    case REG_LBA_MID: lba_mid_ = value; break;
    case REG_LBA_HIGH: lba_high_ = value; break;
    case REG_DEVICE: device_ = value; break;
    default: break;
  }
}

uint8_t Drive::read_status() {
  // While BSY the interrupt is kept, so a poll in that state does not lose it.
  if (irq_pending_ && !(status_ & ST_BSY)) {
    irq_pending_ = false;
    if (on_interrupt_change) on_interrupt_change();
  }
  return status_;
}

void Drive::write_command(uint8_t command) {
  if (gone_) return;
  const CommandInfo &info = command_info(command);
  if (status_ & (ST_BSY | ST_DRQ)) {
    // As qemu: ignored, but for DEVICE RESET to a packet device.
    bool allowed = (info.flags & CMD_WHILE_BUSY) && takes(command);
    if (!allowed) {
      slip(Slip::command_while_busy, "command " + hex(command) + " with status " + hex(status_));
      return;
    }
    if (data_pending()) slip(Slip::abandoned_phase, "DEVICE RESET in a data phase");
  }
  count_step(false);
  if (stuck_ || gone_) return;
  if (irq_pending_) {
    irq_pending_ = false;
    if (on_interrupt_change) on_interrupt_change();
  }
  end_transfer();
  after_packet_ = false;
  error_ = 0;
  command_ = command;
  if (!takes(command)) {
    abort_command();
    return;
  }
  if (info.name && (info.flags & CMD_NO_ADDRESS) && (device_ & (DEV_LBA | DEV_HEAD)))
    slip(Slip::reserved_bits, std::string(info.name) + " with Device register " + hex(device_));
  if ((info.flags & CMD_PIO_PACKET) && (features_ & (FEAT_DMA | FEAT_OVL)))
    slip(Slip::reserved_bits, std::string(info.name) + " with Features " + hex(features_));
  // Work of the device's own that fell due shows in its answer.
  on_time(now());
  execute(command);
}

void Drive::set_srst(bool asserted) {
  if (gone_) return;
  if (asserted) {
    if (srst_) return;
    srst_ = true;
    if (data_pending()) slip(Slip::abandoned_phase, "soft reset in a data phase");
    // The running command's action is cancelled, or it would fire during the reset and could clear
    // BSY.
    pending_ = false;
    event_ = nullptr;
    end_transfer();
    status_ = ST_BSY;
    if (irq_pending_) {
      irq_pending_ = false;
      if (on_interrupt_change) on_interrupt_change();
    }
    return;
  }
  if (!srst_) return;
  srst_ = false;
  // Counted on release, so one assert and release pair is one step. A fault that hits here returns
  // before busy_then(), and the device stays in BSY or off the bus.
  count_step(true);
  if (stuck_ || gone_) return;
  on_reset();
  busy_then(timing_.reset_us, [this] {
    set_signature();
    error_ = 0x01;  // diagnostic code: no error
    device_ = 0;
    status_ = ready_status();
  });
}

void Drive::count_step(bool is_reset) {
  ++steps_;
  if (faults_.gone_from && steps_ >= faults_.gone_from) {
    leave_bus();
    return;
  }
  bool hang = (faults_.busy_from && steps_ >= faults_.busy_from) ||
              (is_reset && faults_.reset_from && steps_ >= faults_.reset_from);
  if (hang) {
    // With busy_from 3, steps 1 and 2 run normally and step 3 sets stuck_, after which busy_then()
    // schedules nothing and BSY stays.
    stuck_ = true;
    pending_ = false;
    event_ = nullptr;
    end_transfer();
    status_ = ST_BSY;
  }
}

// ------------------------------------------------------------------ data

uint16_t Drive::read_data() {
  if (!(status_ & ST_DRQ) || !block_in_ || block_pos_ >= block_.size()) {
    ++stray_data_;
    slip(Slip::stray_data, "data read with status " + hex(status_));
    return 0xFFFF;
  }
  // Low byte first. The bytes AAh, BBh, CCh read as BBAAh and then 00CCh, since an odd last byte
  // has no partner.
  uint16_t word = block_[block_pos_];
  if (block_pos_ + 1 < block_.size()) word |= uint16_t(block_[block_pos_ + 1] << 8);
  block_pos_ += 2;
  if (block_pos_ >= block_.size()) {
    // The continuation is moved out before end_transfer() clears it, and called last because it
    // may set up the next block at once; clearing DRQ after that would cut the new block off.
    auto done = std::move(block_read_);
    end_transfer();
    status_ &= uint8_t(~ST_DRQ);
    if (done) done();
  }
  return word;
}

void Drive::write_data(uint16_t word) {
  if (!(status_ & ST_DRQ) || block_in_ || block_pos_ >= block_.size()) {
    ++stray_data_;
    if (after_packet_)
      slip(Slip::long_packet, "packet word after the 12 bytes");
    else
      slip(Slip::stray_data, "data written with status " + hex(status_));
    return;
  }
  block_[block_pos_] = uint8_t(word);
  if (block_pos_ + 1 < block_.size()) block_[block_pos_ + 1] = uint8_t(word >> 8);
  block_pos_ += 2;
  if (block_pos_ >= block_.size()) {
    auto done = std::move(block_written_);
    auto data = std::move(block_);
    // Remembers whether the block just completed was the command packet, so that further words are
    // named a long packet until the next block or command.
    after_packet_ = packet_block_;
    packet_block_ = false;
    end_transfer();
    status_ &= uint8_t(~ST_DRQ);
    if (done) done(std::move(data));
  }
}

void Drive::end_transfer() {
  block_.clear();
  block_pos_ = 0;
  block_read_ = nullptr;
  block_written_ = nullptr;
}

// ------------------------------------------------------ protocol blocks

void Drive::run_due(uint64_t now_us) {
  // An action may schedule the next one, due at once (zero-time phases).
  while (pending_ && now_us >= event_us_) {
    // Cleared and moved out before the call, since the action may schedule its successor in these
    // same fields.
    pending_ = false;
    auto action = std::move(event_);
    event_ = nullptr;
    if (action) action();
  }
  on_time(now_us);
}

void Drive::power_on() {
  if (timing_.power_on_us) busy_then(timing_.power_on_us, [this] { status_ = ready_status(); });
}

void Drive::busy_then(uint64_t us, std::function<void()> action) {
  // A hung or gone device schedules nothing more, so its command chain stops here.
  if (stuck_ || gone_) return;
  status_ = uint8_t((status_ | ST_BSY) & ~ST_DRQ);
  // There is one pending action, so a new call replaces the old. At 1000 us with us = 50 it falls
  // due at 1050.
  pending_ = true;
  event_us_ = now() + us;
  event_ = std::move(action);
  if (us == 0) run_due(now());
}

void Drive::offer_block(std::vector<uint8_t> data, bool interrupt, std::function<void()> done) {
  after_packet_ = false;
  block_ = std::move(data);
  block_pos_ = 0;
  block_in_ = true;
  block_read_ = std::move(done);
  status_ = uint8_t(ST_DRDY | dsc() | ST_DRQ);
  if (interrupt) raise_interrupt();
}

void Drive::accept_block(uint32_t bytes, bool interrupt,
                         std::function<void(std::vector<uint8_t>)> done) {
  after_packet_ = false;
  block_.assign(bytes, 0);
  block_pos_ = 0;
  block_in_ = false;
  block_written_ = std::move(done);
  status_ = uint8_t(ST_DRDY | dsc() | ST_DRQ);
  if (interrupt) raise_interrupt();
}

void Drive::end_command(uint8_t status, uint8_t error, bool interrupt) {
  const uint8_t flags = command_info(command_).flags;
  if (!(flags & CMD_OWN_ERROR) && bool(status & ST_ERR) != (error != 0))
    slip(Slip::error_bit_disagrees, "command " + hex(command_) + " ended with status " +
                                        hex(status) + ", error " + hex(error));
  error_ = error;
  if (!(status & ST_ERR)) status |= dsc();
  status_ = uint8_t(status & ~(ST_BSY | ST_DRQ));
  if (interrupt) raise_interrupt();
}

void Drive::leave_bus() {
  gone_ = true;
  pending_ = false;
  event_ = nullptr;
  end_transfer();
  if (irq_pending_) {
    irq_pending_ = false;
    if (on_interrupt_change) on_interrupt_change();
  }
}

void Drive::raise_interrupt() {
  if (faults_.no_irq || gone_) return;
  irq_pending_ = true;
  if (on_interrupt_change) on_interrupt_change();
}

// ------------------------------------------------------------ empty slot

EmptySlot::EmptySlot(Clock &clock, int position)
    : Drive(clock, Timing{0, 0, 0, 0, 0}, Faults{}), position_(position) {
  set_signature();
  set_status(ready_status());
}

void EmptySlot::set_signature() {
  count_ = 0x01;
  lba_low_ = 0x01;
  lba_mid_ = 0xFF;
  lba_high_ = 0xFF;
}

void EmptySlot::execute(uint8_t) {
  // Position 0 aborts a command without any busy time; position 1 leaves its status as it was.
  if (position_ == 0) abort_command();
}

// ------------------------------------------------------------- helpers

void put_word(std::vector<uint8_t> &identify, int word, uint16_t value) {
  identify[size_t(word) * 2] = uint8_t(value);
  identify[size_t(word) * 2 + 1] = uint8_t(value >> 8);
}

void put_ata_string(std::vector<uint8_t> &identify, int first_word, int words,
                    const std::string &text) {
  // Short text is padded with spaces and long text is cut. For KS at word 10, K goes to byte 21
  // and S to byte 20.
  for (int i = 0; i < words * 2; ++i) {
    char c = size_t(i) < text.size() ? text[size_t(i)] : ' ';
    // The first character of each pair goes into the high byte.
    identify[size_t(first_word) * 2 + size_t(i ^ 1)] = uint8_t(c);
  }
}

// ------------------------------------------------- packet data phases

uint16_t Drive::take_byte_count_limit() {
  uint16_t written = uint16_t(lba_mid_ | (lba_high_ << 8));
  // Limits of 0 and FFFFh become FFFEh, the largest even count that fits; the raw value is
  // returned so the caller can still see what the host wrote.
  byte_count_limit_ = (written == 0 || written == 0xFFFF) ? 0xFFFE : written;
  return written;
}

uint32_t Drive::next_packet_chunk(size_t remaining) const {
  // With 100 bytes left and a limit of 33 the result is 32; with 5 left and a limit of 2048 it is
  // 5, odd but last.
  uint32_t n = uint32_t(std::min<size_t>(remaining, byte_count_limit_));
  // Only the last block of a transfer may have an odd length.
  if (n < remaining && (n & 1)) --n;
  return n;
}

void Drive::send_packet_data(std::shared_ptr<std::vector<uint8_t>> data,
                             std::function<void()> done, size_t pos) {
  if (pos >= data->size()) {
    done();
    return;
  }
  uint32_t n = next_packet_chunk(data->size() - pos);
  std::vector<uint8_t> chunk(data->begin() + long(pos), data->begin() + long(pos + n));
  lba_mid_ = uint8_t(n);
  lba_high_ = uint8_t(n >> 8);
  count_ = IR_IO;
  offer_block(std::move(chunk), true,
              [this, data, done = std::move(done), pos, n]() mutable {
                busy_then(timing().block_us, [this, data, done = std::move(done), pos, n]() mutable {
                  send_packet_data(data, std::move(done), pos + n);
                });
              });
}

void Drive::receive_packet_data(std::shared_ptr<std::vector<uint8_t>> data, uint32_t total,
                                std::function<void(std::vector<uint8_t>)> done) {
  if (data->size() >= total) {
    done(std::move(*data));
    return;
  }
  uint32_t n = next_packet_chunk(total - data->size());
  lba_mid_ = uint8_t(n);
  lba_high_ = uint8_t(n >> 8);
  count_ = 0;  // data, host to device
  accept_block(n, true,
               [this, data, total, done = std::move(done)](std::vector<uint8_t> block) mutable {
                 data->insert(data->end(), block.begin(), block.end());
                 busy_then(timing().block_us, [this, data, total, done = std::move(done)]() mutable {
                   receive_packet_data(data, total, std::move(done));
                 });
               });
}

}  // namespace kestrivo::machine::ide
