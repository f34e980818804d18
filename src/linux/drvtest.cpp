// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-drvtest: the program's own ATA/ATAPI driver on the real IDE
// ports, without the program's screens. For each of the six positions it
// does what the device scan does (configure, soft reset, IDENTIFY PACKET
// DEVICE, INQUIRY) and reports what answered; on every CD drive it then
// reads 16 KiB with READ(10) under a byte-count limit of 2048, so that the
// drive splits the data into several DRQ blocks, and compares the bytes
// with the disc image.
//
//   kestrivo-drvtest [--tertiary HEX] [--iso FILE] [--lba N]
//
// Exit status 0 when every step that was tried worked, 1 otherwise, or a
// refusal status of kestrivo when the ports may not be used.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "ata/ataio.h"
#include "linux/channels.h"
#include "linux/lock.h"
#include "linux/ports.h"
#include "linux/preflight.h"
#include "machine/machine.h"

namespace lp = kestrivo::machine::linuxpc;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::MachineScope;
using kestrivo::machine::PortDevice;

namespace {

// The real ports, counting the string reads of each data register: one per
// DRQ block, as the driver moves each block with one rep insw.
class CountingPorts : public PortDevice {
 public:
  explicit CountingPorts(const lp::ChannelTable &channels) : real_(channels) {}
  bool claims(uint16_t port) const override { return real_.claims(port); }
  uint8_t in8(uint16_t port) override { return real_.in8(port); }
  void out8(uint16_t port, uint8_t value) override { real_.out8(port, value); }
  uint16_t in16(uint16_t port) override { return real_.in16(port); }
  void out16(uint16_t port, uint16_t value) override { real_.out16(port, value); }
  void ins16(uint16_t port, uint16_t *dst, uint32_t words) override {
    ++data_in_blocks;
    real_.ins16(port, dst, words);
  }
  void outs16(uint16_t port, const uint16_t *src, uint32_t words) override {
    real_.outs16(port, src, words);
  }
  int data_in_blocks = 0;

 private:
  lp::RealPorts real_;
};

const char *const kPositionName[6] = {"primary master",   "primary slave",  "secondary master",
                                      "secondary slave",  "tertiary master", "tertiary slave"};
const int16_t kIrq[6] = {14, 14, 15, 15, 10, 10};

uint8_t buffer[16384];
uint8_t packet[16];

std::string quoted(const uint8_t *p, size_t n) {
  std::string s = "\"";
  for (size_t i = 0; i < n; ++i) s += (p[i] >= 0x20 && p[i] < 0x7F) ? char(p[i]) : '?';
  return s + "\"";
}

std::string failure(const char *step) {
  char text[96];
  std::snprintf(text, sizeof text, "%s failed (driver error %u, status %02Xh, error %02Xh)", step,
                unsigned(reg_cmd_info.ec), unsigned(reg_cmd_info.st), unsigned(reg_cmd_info.er));
  return text;
}

}  // namespace

int main(int argc, char **argv) {
  uint16_t tertiary = 0x168;
  std::string iso_path;
  uint32_t lba = 16;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--tertiary" && i + 1 < argc) tertiary = uint16_t(std::strtoul(argv[++i], nullptr, 16));
    else if (a == "--iso" && i + 1 < argc) iso_path = argv[++i];
    else if (a == "--lba" && i + 1 < argc) lba = uint32_t(std::strtoul(argv[++i], nullptr, 0));
    else {
      std::fprintf(stderr, "usage: kestrivo-drvtest [--tertiary HEX] [--iso FILE] [--lba N]\n");
      return 2;
    }
  }
  std::vector<uint8_t> iso;
  if (!iso_path.empty()) {
    std::ifstream in(iso_path, std::ios::binary);
    iso.assign(std::istreambuf_iterator<char>(in), {});
    if (iso.size() < (lba + 8) * 2048) {
      std::fprintf(stderr, "kestrivo-drvtest: %s holds no 16 KiB at sector %u\n", iso_path.c_str(),
                   unsigned(lba));
      return 2;
    }
  }

  lp::ChannelTable channels = lp::channel_table(tertiary);
  lp::InstanceLock lock;
  std::string refusal;
  if (int status = lp::preflight(channels, {}, &lock, &refusal)) {
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return status;
  }

  MachineOptions options;
  options.device_irqs = false;
  options.real_clock = true;
  Machine m(options);
  auto ports = std::make_shared<CountingPorts>(channels);
  m.add_port_device(ports);
  MachineScope scope(m);

  int failures = 0;
  const uint16_t bases[3] = {0x1F0, 0x170, tertiary};
  for (int pos = 0; pos < 6; ++pos) {
    int16_t dev = int16_t(pos & 1);
    uint16_t base = bases[pos / 2];
    std::string line = "position " + std::to_string(pos) + " (" + kPositionName[pos] + "): ";

    int_enable_irq(kIrq[pos]);
    reg_atapi_delay_flag = 1;
    pio_set_iobase_addr(base, uint16_t(base + 0x200));
    reg_config();
    int16_t kind = reg_config_info[dev];
    if (kind != DEVICE_ATAPI) {
      std::printf("%s%s\n", line.c_str(), kind == DEVICE_ATA ? "ATA" : "no ATAPI device");
      int_disable_irq();
      continue;
    }
    line += "ATAPI";
    if (reg_reset(0, dev) != 0) {
      std::printf("%s, %s\n", line.c_str(), failure("soft reset").c_str());
      ++failures;
      int_disable_irq();
      continue;
    }
    if (reg_pio_data_in_lba(dev, 0xA1, 0, 0, 0, pc_far_seg(buffer), pc_far_off(buffer), 1, 0) != 0) {
      std::printf("%s, %s\n", line.c_str(), failure("IDENTIFY PACKET DEVICE").c_str());
      ++failures;
      int_disable_irq();
      continue;
    }
    std::memset(packet, 0, sizeof packet);
    std::memset(buffer, 0, 4096);
    packet[0] = 0x12;
    packet[4] = 0x40;
    if (reg_packet(dev, 12, pc_far_seg(packet), pc_far_off(packet), 0, 64, pc_far_seg(buffer),
                   pc_far_off(buffer)) != 0) {
      std::printf("%s, %s\n", line.c_str(), failure("INQUIRY").c_str());
      ++failures;
      int_disable_irq();
      continue;
    }
    std::printf("%s, inquiry %s revision %s\n", line.c_str(), quoted(buffer + 8, 24).c_str(),
                quoted(buffer + 32, 4).c_str());

    if (!iso.empty()) {
      // READ(10): 8 sectors of 2048 bytes from `lba`; the byte-count limit
      // of 2048 makes the drive hand them over one DRQ block at a time.
      std::memset(packet, 0, sizeof packet);
      std::memset(buffer, 0, sizeof buffer);
      packet[0] = 0x28;
      packet[2] = uint8_t(lba >> 24);
      packet[3] = uint8_t(lba >> 16);
      packet[4] = uint8_t(lba >> 8);
      packet[5] = uint8_t(lba);
      packet[8] = 8;
      ports->data_in_blocks = 0;
      std::string read = "position " + std::to_string(pos) + ": READ(10) ";
      if (reg_packet(dev, 12, pc_far_seg(packet), pc_far_off(packet), 0, 2048, pc_far_seg(buffer),
                     pc_far_off(buffer)) != 0) {
        // Sense key 2, NOT READY, in the error register's high nibble: a
        // drive without a disc, which is no fault of the driver.
        if ((reg_cmd_info.st & 0x01) && (reg_cmd_info.er >> 4) == 2) {
          std::printf("%sno disc in the drive\n", read.c_str());
        } else {
          std::printf("%s%s\n", read.c_str(), failure("").c_str() + 1);
          ++failures;
        }
      } else {
        const uint8_t *want = iso.data() + size_t(lba) * 2048;
        size_t diff = 0;
        while (diff < sizeof buffer && buffer[diff] == want[diff]) ++diff;
        std::printf("%s%lu bytes in %d DRQ blocks, %s\n", read.c_str(),
                    (unsigned long)reg_cmd_info.totalBytesXfer, ports->data_in_blocks,
                    diff == sizeof buffer ? "equal to the image"
                                          : ("differ from the image at byte " + std::to_string(diff)).c_str());
        if (diff != sizeof buffer || reg_cmd_info.totalBytesXfer != sizeof buffer) ++failures;
      }
    }
    int_disable_irq();
  }
  std::printf("drvtest: %s\n", failures ? "FAILED" : "done");
  return failures ? 1 : 0;
}
