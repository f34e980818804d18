// SPDX-License-Identifier: GPL-2.0-or-later
// The ATA side of an ATAPI device, shared by every packet device model:
// IDENTIFY PACKET DEVICE, PACKET, the ATA IDENTIFY refused with the
// signature shown, DEVICE RESET and EXECUTE DEVICE DIAGNOSTIC; every other
// command is aborted. And the packet side's frame: each packet taken is
// logged and looked up in the model's packet table, and every packet
// command ends through complete() or check_condition().
//
// A model says what its identify data are and gives its packet table: for
// each operation code it knows, the handler, how the data length is found
// in the packet, and whether the command is taken while the drive programs
// its flash. An operation code with no row ends in ILLEGAL REQUEST.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "machine/ide/drive.h"
#include "machine/ide/scsi.h"

namespace kestrivo::machine::ide {

using Cdb = std::vector<uint8_t>;  // the 12 bytes of a packet

// What a packet command moves, as its packet says.
struct Transfer {
  ScsiDirection direction = ScsiDirection::none;
  uint32_t length = 0;  // bytes; 0 moves nothing, whatever the direction
};

// How a packet command's data length is found in its packet: the direction
// and a recipe over the packet's bytes (none: no data).
struct DataLength {
  ScsiDirection direction = ScsiDirection::none;
  uint32_t (*bytes)(const Cdb &cdb) = nullptr;
  Transfer of(const Cdb &cdb) const;
};

// The recipes the tables use: a byte, a big-endian field, a fixed size.
namespace length {
template <size_t I>
uint32_t byte(const Cdb &c) {
  return c[I];
}
template <size_t I>
uint32_t be16(const Cdb &c) {
  return uint32_t(c[I] << 8 | c[I + 1]);
}
template <size_t I>
uint32_t be24(const Cdb &c) {
  return uint32_t(c[I] << 16 | c[I + 1] << 8 | c[I + 2]);
}
template <uint32_t N>
uint32_t fixed(const Cdb &) {
  return N;
}
}  // namespace length

constexpr DataLength no_data() { return {}; }
constexpr DataLength data_in(uint32_t (*bytes)(const Cdb &)) { return {ScsiDirection::in, bytes}; }
constexpr DataLength data_out(uint32_t (*bytes)(const Cdb &)) { return {ScsiDirection::out, bytes}; }

class PacketDevice;
using PacketHandler = void (PacketDevice::*)(const Cdb &cdb, Transfer transfer);

struct PacketCommand {
  PacketHandler run = nullptr;  // null: not a command the model knows
  DataLength length;
  bool while_programming = false;  // taken while the drive programs its flash
};
using PacketTable = std::array<PacketCommand, 256>;

// A model's handler as a row's: `run` must be a member of the model whose
// table holds the row.
template <class Model>
PacketHandler handler(void (Model::*run)(const Cdb &, Transfer)) {
  return static_cast<PacketHandler>(run);
}

class PacketDevice : public Drive {
 public:
  using Drive::Drive;

  // ---- what the device received, for tests
  // Every packet taken, in order.
  const std::vector<std::array<uint8_t, 12>> &packets() const { return packets_; }
  // The byte-count limit the host gave with each PACKET command, in order.
  const std::vector<uint16_t> &byte_count_limits() const { return limits_; }

 protected:
  // The packet signature: 01h 01h 14h EBh.
  void set_signature() override;
  uint8_t ready_status() const override { return 0x00; }  // DRDY clear after reset
  bool packet_device() const override { return true; }

  void cmd_device_reset() override { reset_by_command(false); }
  void cmd_execute_diagnostic() override { reset_by_command(true); }
  void cmd_packet() override;
  void cmd_identify_packet() override { answer_identify(); }
  void cmd_identify_device() override;

  std::vector<uint8_t> identify_data() const override = 0;
  // How the device asks for the packet (IDENTIFY word 0).
  virtual DrqType drq() const = 0;
  virtual const PacketTable &packet_table() const = 0;
  // The drive is programming its flash: only the rows marked for it run.
  virtual bool programming() const { return false; }
  // Until DRQ for the packet: as set, or half the DRQ type's limit.
  uint64_t packet_drq_us() const;

  // The end of every packet command, through the one end of every command
  // (end_command): GOOD, or CHECK CONDITION with its sense kept for REQUEST
  // SENSE (ABORTED COMMAND in the error register where the sense holds no
  // key).
  void complete();
  void check_condition(std::vector<uint8_t> sense);
  void check_condition(uint8_t key, uint8_t asc, uint8_t ascq = 0) {
    check_condition(fixed_sense(key, asc, ascq));
  }
  // REQUEST SENSE answered from the kept sense (NO SENSE when none), which
  // it then drops.
  void request_sense(const Cdb &cdb, Transfer transfer);
  bool has_sense() const { return !sense_.empty(); }

 private:
  void reset_by_command(bool interrupt);
  void end_reason();
  void take_packet(std::vector<uint8_t> cdb);
  void run_packet(const Cdb &cdb);

  std::vector<uint8_t> sense_;
  std::vector<std::array<uint8_t, 12>> packets_;
  std::vector<uint16_t> limits_;
};

}  // namespace kestrivo::machine::ide
