// SPDX-License-Identifier: GPL-2.0-or-later
// One simulated IDE channel on the port bus: the command block at base + 0
// to 7, device control / alternate status at the control port, INTRQ on its
// IRQ line, and the two device positions behind them.
//
// Writes to the command block reach both devices; reads and commands go to
// the one the DEV bit selects. A channel with no device at all floats: it
// reads the bus value (FFh, 7Fh or 00h) and keeps nothing. An absent device
// 1 beside device 0 answers as the channel's configuration says.
//
// The channel records every protocol slip of the host that it or its
// devices see (violations()); the tests fail a run that has any.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/bus.h"
#include "machine/ide/cdrw.h"
#include "machine/ide/config.h"
#include "machine/ide/disk.h"
#include "machine/ide/drive.h"

namespace kestrivo::machine::ide {

// One slip of the host, when and at which device position it was seen.
struct Violation {
  Slip slip;
  int device;
  uint64_t at_us;
  std::string what;
};
std::string describe(const Violation &v);

class Channel : public PortDevice, public TimedDevice {
 public:
  Channel(Clock &clock, IrqLines &irqs, const ChannelConfig &config);

  // Whether the program has a handler on an IRQ line; without it, an
  // interrupt the devices raise with nIEN clear is a slip of the host.
  // Unset: the channel does not judge.
  std::function<bool(int irq)> handler_hooked;
  const std::vector<Violation> &violations() const { return violations_; }
  // At the end of a run: a data phase still waiting is one left unfinished.
  void check_end_of_run();

  bool claims(uint16_t port) const override;
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;
  void ins16(uint16_t port, uint16_t *dst, uint32_t words) override;
  void outs16(uint16_t port, const uint16_t *src, uint32_t words) override;

  // Runs the devices' work that is due by now and updates INTRQ. Every port
  // access does this first; the machine calls it as time passes.
  void sync();
  uint64_t next_event_us() const override;
  void run_due() override { sync(); }

  const ChannelConfig &config() const { return config_; }
  // The device in a position (null when none was configured).
  Drive *drive(int position);
  CdrwDrive *cdrw(int position);
  bool irq_line() const { return line_; }
  bool interrupts_enabled() const { return !(devctl_ & DC_NIEN); }

  // Port accesses to this channel: data words and all the others.
  uint64_t data_words() const { return data_words_; }
  uint64_t register_accesses() const { return register_accesses_; }
  void reset_counters() { data_words_ = register_accesses_ = 0; }

 private:
  bool floating() const { return !slots_[0] && !slots_[1]; }
  Drive *selected() const { return slots_[dev_].get(); }
  // The selected device is on the bus and drives it.
  Drive *answering() const;
  void update_irq();
  uint8_t alternate_status() const;
  uint16_t bus_word() const { return uint16_t(config_.bus_value * 0x0101); }
  // The selected position is an absent device 1 that answers as configured.
  bool absent_slave_selected() const { return dev_ == 1 && !configured_[1] && configured_[0]; }
  void record(Slip slip, int device, const std::string &what);

  Clock &clock_;
  IrqLines &irqs_;
  ChannelConfig config_;
  std::unique_ptr<Drive> slots_[2];
  bool configured_[2] = {false, false};
  int dev_ = 0;
  uint8_t devctl_ = 0;
  bool line_ = false;
  uint64_t data_words_ = 0, register_accesses_ = 0;
  std::vector<Violation> violations_;
  bool end_checked_ = false;
};

}  // namespace kestrivo::machine::ide
