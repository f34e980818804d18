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
  bool any() const {
    return reset_from || identify || inquiry || download_block >= 0 || busy_from || no_irq ||
           gone_from || short_block >= 0;
  }
};

// Parses a comma-separated list such as "busy:3,no-irq". A bare "reset",
// "busy" or "gone" means from step 1. Returns nothing on a bad list and
// says why in *error.
std::optional<Faults> parse_faults(std::string_view text, std::string *error = nullptr);

// Machine-time costs of the device, in microseconds.
struct Timing {
  uint64_t reset_us = 2000;        // BSY after SRST is released
  uint64_t command_us = 50;        // BSY after a command before its data or end
  uint64_t packet_us = 0;          // BSY after PACKET before the packet's DRQ
  uint64_t block_us = 20;          // BSY after a data block before the next phase
  uint64_t programming_us = 20'000'000;  // the CD-RW programming its flash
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
  Timing timing;
  Faults faults;
  std::shared_ptr<ScsiTransport> transport;  // passthrough: the real drive behind it
};

struct ChannelConfig {
  uint16_t base = 0x1F0;
  uint16_t control = 0x3F6;  // device control / alternate status port
  int irq = 14;
  std::array<DriveConfig, 2> device;  // device 0 (master), device 1 (slave)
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
