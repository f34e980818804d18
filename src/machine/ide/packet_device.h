// The ATA side of an ATAPI device, shared by every packet device model:
// IDENTIFY PACKET DEVICE, PACKET (whose 12-byte packet goes to packet()),
// the ATA IDENTIFY refused with the signature shown, DEVICE RESET and
// EXECUTE DEVICE DIAGNOSTIC; every other command is aborted. A model says
// what its identify data and its packets are.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/ide/drive.h"

namespace kestrivo::machine::ide {

// The ATA commands an ATAPI device takes.
inline constexpr uint8_t CMD_DEVICE_RESET = 0x08;
inline constexpr uint8_t CMD_EXECUTE_DIAGNOSTIC = 0x90;
inline constexpr uint8_t CMD_PACKET = 0xA0;
inline constexpr uint8_t CMD_IDENTIFY_PACKET = 0xA1;
inline constexpr uint8_t CMD_IDENTIFY_DEVICE = 0xEC;

class PacketDevice : public Drive {
 public:
  using Drive::Drive;

 protected:
  // The packet signature: 01h 01h 14h EBh.
  void set_signature() override;
  uint8_t ready_status() const override { return 0x00; }  // DRDY clear after reset
  void execute(uint8_t command) override;
  bool packet_device() const override { return true; }

  virtual std::vector<uint8_t> identify_data() const = 0;
  // How the device asks for the packet (IDENTIFY word 0).
  virtual DrqType drq() const = 0;
  virtual void packet(std::vector<uint8_t> cdb) = 0;
  // Until DRQ for the packet: as set, or half the DRQ type's limit.
  uint64_t packet_drq_us() const;
};

}  // namespace kestrivo::machine::ide
