// SPDX-License-Identifier: GPL-2.0-or-later
// What sits on the simulated IDE channels: the channels' addresses and the
// device in each of the two positions, with its identity, timing and faults.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivo::machine::ide {

enum class Kind { none, ata_disk, cdrw, passthrough };
class ScsiTransport;  // machine/ide/passthrough.h

// Fault switches of one device. A "step" is one soft reset or one command
// the device accepted, counted from 1 since power-on; Drive::steps() tells
// how many there were, so a test can aim a fault at a chosen point.
struct Faults {
  uint32_t reset_from = 0;       // reset[:N]: soft resets from step N on never finish
  bool identify = false;         // identify: IDENTIFY (PACKET) DEVICE aborted
  bool inquiry = false;          // inquiry: INQUIRY ends in CHECK CONDITION
  int32_t download_block = -1;   // download:N: download block N (0-based) refused
  uint32_t busy_from = 0;        // busy[:N]: from step N on BSY never clears
  bool no_irq = false;           // no-irq: INTRQ is never asserted
  uint32_t gone_from = 0;        // gone[:N]: at step N the device leaves the bus
  int32_t short_block = -1;      // short:N: of download block N the drive takes half, then ends
  uint32_t flood = 0;            // flood:N: INQUIRY sends N bytes, whatever the host allowed
  // lazy_reason: a packet command ends with BSY and DRQ clear but the
  // interrupt reason (IO, CoD) left as its last phase had it.
  bool lazy_reason = false;
  bool any() const {
    return reset_from || identify || inquiry || download_block >= 0 || busy_from || no_irq ||
           gone_from || short_block >= 0 || flood || lazy_reason;
  }
};

// Parses a comma-separated list such as "busy:3,no-irq". A bare "reset",
// "busy" or "gone" means from step 1. Returns nothing on a bad list and
// says why in *error.
std::optional<Faults> parse_faults(std::string_view text, std::string *error = nullptr);

// How a packet device asks for the command packet after PACKET, as word 0
// of its IDENTIFY PACKET DEVICE data says (bits 6-5): DRQ within 3 ms, DRQ
// and INTRQ within 10 ms, or DRQ within 50 us.
enum class DrqType { microprocessor = 0, interrupt = 1, accelerated = 2 };

// The longest the protocol lets each DRQ type take to ask for the packet.
uint64_t packet_drq_limit_us(DrqType type);

// Machine-time costs of the device, in microseconds. The defaults are those
// of a real drive, well within what the ATA/ATAPI protocol allows.
struct Timing {
  uint64_t reset_us = 2000;        // BSY after SRST is released (drives: milliseconds)
  uint64_t command_us = 50;        // BSY after a command before its data or end
  // BSY after PACKET before the packet's DRQ; kPacketByType: half the
  // limit of the drive's DRQ type.
  static constexpr uint64_t kPacketByType = UINT64_MAX;
  uint64_t packet_us = kPacketByType;
  uint64_t block_us = 20;          // BSY after a data block before the next phase
  uint64_t programming_us = 20'000'000;  // the CD-RW programming its flash
  uint64_t power_on_us = 0;        // BSY after power-on (drives: up to seconds)
};

struct DriveConfig {
  Kind kind = Kind::none;
  // INQUIRY identity, padded with spaces to 8, 16 and 4 bytes.
  std::string vendor = "QVR";
  std::string product = "CD-RW PXT5294";
  std::string revision = "1.00";
  std::string new_revision = "1.10";  // reported once a flash was programmed
  std::string serial = "KS0001";
  std::filesystem::path flash_file;   // where the programmed flash goes; empty: memory only
  // Bytes of the drive's flash (a multiple of 16384): it programs after the
  // last block of that size. 0: it programs once the host has stopped
  // sending for a second and the sums agree.
  uint32_t flash_size = 0;
  DrqType drq = DrqType::microprocessor;
  Timing timing;
  Faults faults;
  std::shared_ptr<ScsiTransport> transport;  // passthrough: the real drive behind it
};

// What a host reads from an absent device 1 beside a present device 0.
enum class AbsentSlave {
  shadow,   // status 00h and device 1's own copy of the task file (qemu's IDE)
  device0,  // status 00h and device 0's registers, as ATA-4 lets device 0 answer
  floats,   // nobody answers: the bus value, as without device 0 answering
};

struct ChannelConfig {
  uint16_t base = 0x1F0;
  uint16_t control = 0x3F6;  // device control / alternate status port
  int irq = 14;
  std::array<DriveConfig, 2> device;  // device 0 (master), device 1 (slave)
  // What a read gives where no device drives the bus: FFh (pull-ups, no
  // controller), 7Fh (bit 7 pulled low) or 00h, as controllers differ.
  uint8_t bus_value = 0xFF;
  AbsentSlave absent_slave = AbsentSlave::shadow;
  // A soft reset leaves the selection as it was, as qemu's and Bochs'
  // channels do; otherwise it selects device 0, as each device clears its
  // DEV bit.
  bool reset_keeps_selection = false;
};

// The three channels of a PC that the program probes, with nothing attached.
// The tertiary channel's control port lies 200h above its base, plus 6.
ChannelConfig primary_channel();
ChannelConfig secondary_channel();
ChannelConfig tertiary_channel(uint16_t base = 0x168, int irq = 10);

struct IdeConfig {
  std::vector<ChannelConfig> channels;
};

// The standard three channels, empty; put devices into their slots.
IdeConfig standard_ide();

}  // namespace kestrivo::machine::ide
