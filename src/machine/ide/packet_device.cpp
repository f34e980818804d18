#include "machine/ide/packet_device.h"

namespace kestrivo::machine::ide {

void PacketDevice::set_signature() {
  count_ = 0x01;
  lba_low_ = 0x01;
  lba_mid_ = 0x14;
  lba_high_ = 0xEB;
}

uint64_t packet_drq_limit_us(DrqType type) {
  switch (type) {
    case DrqType::microprocessor: return 3000;
    case DrqType::interrupt: return 10000;
    case DrqType::accelerated: return 50;
  }
  return 3000;
}

uint64_t PacketDevice::packet_drq_us() const {
  if (timing().packet_us != Timing::kPacketByType) return timing().packet_us;
  return packet_drq_limit_us(drq()) / 2;
}

void PacketDevice::execute(uint8_t command) {
  const Timing &t = timing();
  switch (command) {
    case CMD_IDENTIFY_PACKET:
      busy_then(t.command_us, [this] {
        offer_block(identify_data(), ST_DRDY | ST_DSC, true,
                    [this] { finish(ST_DRDY | ST_DSC, false); });
      });
      return;
    case CMD_PACKET: {
      if (features_ & FEAT_DMA) {  // the data moves by PIO only
        busy_then(t.command_us, [this] { abort_command(); });
        return;
      }
      take_byte_count_limit();
      // An interrupt-DRQ device asks for the packet with INTRQ too.
      bool irq = drq() == DrqType::interrupt;
      busy_then(packet_drq_us(), [this, irq] {
        count_ = IR_COD;
        packet_block_ = true;
        accept_block(12, ST_DRDY | ST_DSC, irq,
                     [this](std::vector<uint8_t> cdb) { packet(std::move(cdb)); });
      });
      return;
    }
    case CMD_IDENTIFY_DEVICE:
      // An ATAPI device refuses the ATA identify and shows its signature, so
      // that a host learns what it is talking to.
      busy_then(t.command_us, [this] {
        set_signature();
        abort_command();
      });
      return;
    case CMD_DEVICE_RESET:
    case CMD_EXECUTE_DIAGNOSTIC:
      busy_then(t.reset_us, [this, command] {
        set_signature();
        set_error(0x01);
        finish(ready_status(), command == CMD_EXECUTE_DIAGNOSTIC);
      });
      return;
    default:
      busy_then(t.command_us, [this] { abort_command(); });
      return;
  }
}

}  // namespace kestrivo::machine::ide
