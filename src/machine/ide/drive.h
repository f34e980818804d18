// SPDX-License-Identifier: GPL-2.0-or-later
// One device position of a simulated IDE channel: the device's copy of the
// task-file registers and the PIO protocol machinery its commands share
// (BSY for a while, DRQ blocks, the interrupt). The kinds of device
// (AtaDisk, CdrwDrive, EmptySlot) say what each command does.
//
// Drive is the base class of every device on a channel. A new kind of
// device derives from it and implements:
//   set_signature()   the registers after a reset (power-on, SRST, DEVICE RESET)
//   ready_status()    the status once a reset is over
//   packet_device()   true for an ATAPI device (which commands of the
//                     command table it takes)
//   cmd_...()         the handlers of the command table for the commands it
//                     takes, built from busy_then, offer_block and
//                     accept_block, each ending in end_command (or
//                     abort_command)
// and may override on_reset() and on_time() (work of its own that falls
// due) with next_event_us(); leave_bus() takes it off the bus for good (a
// device that is gone). The base class checks the host's side of the
// protocol (commands while BSY or DRQ, reserved bits, stray data words) and
// reports every slip through on_slip; the device never has to. Every command
// ends in one place, which holds the device to the protocol too: a model
// whose error and ERR disagree records a slip of its own.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/ide/config.h"

namespace kestrivo::machine::ide {

// Status register (ATA/ATAPI-4).
enum : uint8_t {
  ST_BSY = 0x80,
  ST_DRDY = 0x40,
  ST_DF = 0x20,
  ST_DSC = 0x10,
  ST_DRQ = 0x08,
  ST_ERR = 0x01,  // CHK for a packet command
};
enum : uint8_t { ERR_ABRT = 0x04 };
// Interrupt reason, in the sector count register of a packet command.
enum : uint8_t { IR_COD = 0x01, IR_IO = 0x02 };
// Device control register.
enum : uint8_t { DC_NIEN = 0x02, DC_SRST = 0x04 };
enum : uint8_t { DEV_BIT = 0x10, DEV_LBA = 0x40, DEV_HEAD = 0x0F };
// Features of PACKET: DMA and overlapped.
enum : uint8_t { FEAT_DMA = 0x01, FEAT_OVL = 0x02 };

// A protocol slip of the host, seen by a device or the channel. A real
// drive would hang, lose data or misbehave on most of these. The last is a
// model's own: a simulated device that breaks the protocol fails the test
// as a host's slip does.
enum class Slip {
  stray_data,           // a data word with no DRQ block, or beyond it
  long_packet,          // packet words beyond the drive's 12 bytes
  command_while_busy,   // a command written while BSY or DRQ
  select_while_busy,    // the Device register written while BSY or DRQ
  register_while_busy,  // another command block register written while BSY or DRQ
  reserved_bits,        // Device register or Features bits the command does not allow
  unhandled_interrupt,  // INTRQ raised with nIEN clear and no handler hooked
  abandoned_phase,      // a data phase left unfinished
  error_bit_disagrees,  // the model ended a command with an error and ERR that disagree
};
const char *slip_name(Slip slip);

// The ATA commands the models know.
enum : uint8_t {
  CMD_DEVICE_RESET = 0x08,
  CMD_EXECUTE_DIAGNOSTIC = 0x90,
  CMD_PACKET = 0xA0,
  CMD_IDENTIFY_PACKET = 0xA1,
  CMD_IDENTIFY_DEVICE = 0xEC,
};

// The command table: 256 entries, each with its handler and the flags that
// say which kind of device takes it, after qemu's IDE.
class Drive;
using CommandHandler = void (Drive::*)();
enum : uint8_t {
  CMD_DISK = 0x01,          // an ATA disk takes it
  CMD_CD = 0x02,            // an ATAPI device takes it
  CMD_WHILE_BUSY = 0x04,    // taken even while BSY or DRQ (DEVICE RESET, ATAPI)
  CMD_NO_ADDRESS = 0x08,    // Device register: LBA and bits 3-0 reserved
  CMD_PIO_PACKET = 0x10,    // Features: DMA and OVL must be clear for PIO
  CMD_SETS_DSC = 0x20,      // DSC in its data phases and at an end without ERR
  // The error register holds the command's own output (a diagnostic code, a
  // packet command's sense key, which may be NO SENSE under CHK), not just
  // ABRT: it is not held to agree with ERR.
  CMD_OWN_ERROR = 0x40,
};
struct CommandInfo {
  const char *name;  // null: not a command any model knows
  uint8_t flags;
  CommandHandler run;  // what a device that takes it does
};
const CommandInfo &command_info(uint8_t opcode);

// Offsets of the command block registers.
enum Reg : int {
  REG_DATA = 0,
  REG_ERROR = 1,  // write: features
  REG_COUNT = 2,  // read during PACKET: interrupt reason
  REG_LBA_LOW = 3,
  REG_LBA_MID = 4,   // PACKET: byte count low
  REG_LBA_HIGH = 5,  // PACKET: byte count high
  REG_DEVICE = 6,
  REG_STATUS = 7,  // write: command
};

class Drive {
 public:
  Drive(Clock &clock, const Timing &timing, const Faults &faults);
  virtual ~Drive() = default;
  Drive(const Drive &) = delete;
  Drive &operator=(const Drive &) = delete;

  // ---- what the channel passes on from the host
  uint8_t read_register(int reg) const;  // 1 to 6; the status while BSY
  void write_register(int reg, uint8_t value);
  uint8_t status() const { return status_; }  // alternate status
  uint8_t read_status();                      // acknowledges the interrupt
  void write_command(uint8_t command);
  uint16_t read_data();
  void write_data(uint16_t word);
  void set_srst(bool asserted);

  bool interrupt_pending() const { return irq_pending_; }
  // False once the device has left the bus (fault gone).
  bool present() const { return !gone_; }
  // The device answers as the channel's emulation of a missing device 1:
  // status 00h, and the channel keeps nothing of it in INTRQ.
  virtual bool drives_status() const { return true; }

  // ---- time
  virtual uint64_t next_event_us() const { return pending_ ? event_us_ : UINT64_MAX; }
  void run_due(uint64_t now_us);

  // ---- for tests
  uint32_t steps() const { return steps_; }
  uint32_t stray_data_accesses() const { return stray_data_; }
  uint8_t error() const { return error_; }
  // A DRQ block is waiting for the host (or half moved).
  bool data_pending() const { return (status_ & ST_DRQ) && !block_.empty(); }

  // The channel re-evaluates its INTRQ line when the interrupt state changes.
  std::function<void()> on_interrupt_change;
  // Every slip of the host this device sees.
  std::function<void(Slip, const std::string &)> on_slip;

 protected:
  // After a reset: the signature in the registers, and the status.
  virtual void set_signature() = 0;
  virtual uint8_t ready_status() const = 0;
  virtual bool packet_device() const = 0;
  // Whether the device takes `command`: by default as the command table says
  // for its kind; a device that answers every command itself overrides it
  // and execute() with it.
  virtual bool takes(uint8_t command) const;
  // A command the device takes: by default its handler in the table.
  virtual void execute(uint8_t command);

  // The handlers of the command table. Each aborts the command unless the
  // kind of device that takes it says what it does.
  virtual void cmd_device_reset() { abort_command(); }
  virtual void cmd_execute_diagnostic() { abort_command(); }
  virtual void cmd_packet() { abort_command(); }
  virtual void cmd_identify_packet() { abort_command(); }
  virtual void cmd_identify_device() { abort_command(); }
  // IDENTIFY (PACKET) DEVICE: identify_data() in one DRQ block, or ABRT
  // under the identify fault.
  void answer_identify();
  virtual std::vector<uint8_t> identify_data() const { return {}; }
  virtual void on_reset() {}
  // Work of the device's own that falls due (beside the register protocol).
  virtual void on_time(uint64_t /*now_us*/) {}

  // Called last by a device's constructor: BSY for the power-on time.
  void power_on();

  // Building blocks of the commands.
  uint64_t now() const { return clock_.now_us(); }
  const Timing &timing() const { return timing_; }
  const Faults &faults() const { return faults_; }
  // BSY, then `action` after `us` (a later call replaces a pending one).
  void busy_then(uint64_t us, std::function<void()> action);
  // One DRQ block for the host to read; `done` runs when it is read whole.
  // The status is DRDY and DRQ, with DSC as the command table says.
  void offer_block(std::vector<uint8_t> data, bool interrupt, std::function<void()> done);
  // One DRQ block of `bytes` for the host to write; `done` gets it.
  void accept_block(uint32_t bytes, bool interrupt, std::function<void(std::vector<uint8_t>)> done);
  // The end of every command, ATA or packet (after qemu's ide_exec_cmd):
  // BSY and DRQ clear, `error` in the error register, `status` with DSC
  // where the command table says the command sets it and ERR is clear, and
  // INTRQ if `interrupt`. An error and ERR come together or not at all
  // (but for CMD_OWN_ERROR); a model that breaks that records the slip
  // error_bit_disagrees, and the registers stay as it set them.
  void end_command(uint8_t status, uint8_t error, bool interrupt);
  // ABRT after the command's time, as for a command the device does not take.
  void abort_command();
  // The data phases of a packet command, cut into DRQ blocks of at most the
  // host's byte-count limit: the limit is taken from the byte count
  // registers when PACKET is written (returns what the host wrote there).
  uint16_t take_byte_count_limit();
  // `data` from `pos` on to the host; `done` once the last block is read.
  void send_packet_data(std::shared_ptr<std::vector<uint8_t>> data, std::function<void()> done,
                        size_t pos = 0);
  // `total` bytes from the host, added to `data`; `done` gets them all.
  void receive_packet_data(std::shared_ptr<std::vector<uint8_t>> data, uint32_t total,
                           std::function<void(std::vector<uint8_t>)> done);
  void raise_interrupt();
  // Gone from the bus for good: the channel reads as if nothing were there,
  // and no reset brings it back.
  void leave_bus();
  void set_status(uint8_t s) { status_ = s; }
  void slip(Slip s, const std::string &what) {
    if (on_slip) on_slip(s, what);
  }

  // The device's copy of the task file.
  uint8_t features_ = 0, count_ = 0, lba_low_ = 0, lba_mid_ = 0, lba_high_ = 0, device_ = 0;

 private:
  friend const CommandInfo &command_info(uint8_t opcode);  // names the handlers
  void count_step(bool is_reset);
  uint32_t next_packet_chunk(size_t remaining) const;
  void end_transfer();
  // DSC, where the command in progress sets it.
  uint8_t dsc() const { return (command_info(command_).flags & CMD_SETS_DSC) ? ST_DSC : 0; }

  Clock &clock_;
  Timing timing_;
  Faults faults_;
  uint8_t status_ = 0;
  uint8_t error_ = 0x01;
  uint8_t command_ = 0;  // the last command the device took
  bool irq_pending_ = false;
  bool srst_ = false;
  bool stuck_ = false;  // BSY for good (faults busy and reset)
  bool gone_ = false;
  uint32_t steps_ = 0;
  uint32_t stray_data_ = 0;
  bool after_packet_ = false;  // the last block written was a command packet
  uint32_t byte_count_limit_ = 0;  // of the packet command in progress

  bool pending_ = false;
  uint64_t event_us_ = 0;
  std::function<void()> event_;

  // The DRQ block in progress.
  std::vector<uint8_t> block_;
  size_t block_pos_ = 0;
  bool block_in_ = false;  // device to host
  std::function<void()> block_read_;
  std::function<void(std::vector<uint8_t>)> block_written_;

 protected:
  // The block being written is a command packet (for the slip's name).
  bool packet_block_ = false;
};

// A position without a device, on a channel whose other position has one.
// As device 1 it reads as the status 00h that device 0 answers for a missing
// device 1, and ignores commands. As device 0 (beside a device 1) it reads
// 50h and aborts every command, as controllers were seen to do. After a
// reset its signature is 01h 01h FFh FFh.
class EmptySlot : public Drive {
 public:
  EmptySlot(Clock &clock, int position);
  bool drives_status() const override { return position_ == 0; }

 protected:
  void set_signature() override;
  uint8_t ready_status() const override { return position_ == 0 ? ST_DRDY | ST_DSC : 0; }
  void execute(uint8_t command) override;
  bool packet_device() const override { return false; }
  bool takes(uint8_t) const override { return true; }

 private:
  int position_;
};

// ATA strings in IDENTIFY data: two characters a word, the first in the high
// byte, padded with spaces.
void put_ata_string(std::vector<uint8_t> &identify, int first_word, int words,
                    const std::string &text);
void put_word(std::vector<uint8_t> &identify, int word, uint16_t value);

}  // namespace kestrivo::machine::ide
