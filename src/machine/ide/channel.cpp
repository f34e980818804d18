// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/channel.h"

#include <cstdio>

#include "machine/ide/passthrough.h"

namespace kestrivo::machine::ide {

namespace {

// Null stands for a position with no drive; the constructor takes configured_ from that.
std::unique_ptr<Drive> make_drive(Clock &clock, const DriveConfig &config) {
  switch (config.kind) {
    case Kind::ata_disk: return std::make_unique<AtaDisk>(clock, config);
    case Kind::cdrw: return std::make_unique<CdrwDrive>(clock, config);
    case Kind::passthrough: return std::make_unique<PassthroughDrive>(clock, config);
    case Kind::none: break;
  }
  return nullptr;
}

}  // namespace

std::string describe(const Violation &v) {
  return std::string(slip_name(v.slip)) + " (device " + std::to_string(v.device) + ", " +
         std::to_string(v.at_us) + " us): " + v.what;
}

Channel::Channel(Clock &clock, IrqLines &irqs, const ChannelConfig &config)
    : clock_(clock), irqs_(irqs), config_(config) {
  for (int i = 0; i < 2; ++i) {
    slots_[i] = make_drive(clock_, config_.device[size_t(i)]);
    configured_[i] = slots_[i] != nullptr;
  }
  // A missing device beside a present one is answered for (ATA-4, and
  // qemu); on a bus where nobody answers for it, it floats like a channel
  // with no device at all.
  if (config_.absent_slave != AbsentSlave::floats)
    for (int i = 0; i < 2; ++i)
      if (!slots_[i] && configured_[1 - i]) slots_[i] = std::make_unique<EmptySlot>(clock_, i);
  for (int i = 0; i < 2; ++i) {
    if (!slots_[i]) continue;
    slots_[i]->on_interrupt_change = [this] { update_irq(); };
    slots_[i]->on_slip = [this, i](Slip slip, const std::string &what) { record(slip, i, what); };
  }
}

void Channel::record(Slip slip, int device, const std::string &what) {
  violations_.push_back(Violation{slip, device, clock_.now_us(), what});
}

// Runs once, however often it is called. The sync comes first so that each device is judged by its
// state at the present time, not at the last port access.
void Channel::check_end_of_run() {
  if (end_checked_) return;
  end_checked_ = true;
  sync();
  for (int i = 0; i < 2; ++i)
    if (slots_[i] && slots_[i]->data_pending()) record(Slip::abandoned_phase, i, "still DRQ at the end");
}

// With a base of 1F0h, this claims 1F0h to 1F7h and the one control port.
bool Channel::claims(uint16_t port) const {
  return (port >= config_.base && port <= config_.base + 7) || port == config_.control;
}

Drive *Channel::drive(int position) {
  return configured_[position] ? slots_[position].get() : nullptr;
}

// The cast relies on make_drive, which builds a CdrwDrive for Kind::cdrw.
CdrwDrive *Channel::cdrw(int position) {
  return config_.device[size_t(position)].kind == Kind::cdrw
             ? static_cast<CdrwDrive *>(slots_[position].get())
             : nullptr;
}

// Null covers both an empty slot and a device that is no longer present; callers then let the bus
// value stand or drop the write.
Drive *Channel::answering() const {
  Drive *d = selected();
  return d && d->present() ? d : nullptr;
}

// Port accesses call this before they touch a device, so registers and the interrupt line reflect
// the time of the access. Both devices advance, not just the selected one.
void Channel::sync() {
  uint64_t now = clock_.now_us();
  for (auto &slot : slots_)
    if (slot) slot->run_due(now);
  update_irq();
}

uint64_t Channel::next_event_us() const {
  uint64_t next = UINT64_MAX;
  for (auto &slot : slots_)
    if (slot) next = std::min(next, slot->next_event_us());
  return next;
}

// The line follows the selected device alone and is held low by nIEN. Anything that changes the
// selection, the control register or a pending interrupt must therefore come back here. Only a
// change of level reaches irqs_.
void Channel::update_irq() {
  Drive *d = answering();
  bool level = d && d->drives_status() && d->interrupt_pending() && !(devctl_ & DC_NIEN);
  if (level == line_) return;
  line_ = level;
  // Checked only when the line rises, so an interrupt that stays pending is recorded once. With no
  // handler_hooked set, the check is skipped.
  if (level && handler_hooked && !handler_hooked(config_.irq))
    record(Slip::unhandled_interrupt, dev_, "IRQ " + std::to_string(config_.irq) + " raised");
  irqs_.set_irq(config_.irq, level);
}

// Uses status(), not read_status(), so that looking here does not acknowledge a pending interrupt
// as a read of the Status register does.
uint8_t Channel::alternate_status() const {
  Drive *d = answering();
  if (!d) return config_.bus_value;
  return d->drives_status() ? d->status() : 0x00;
}

uint8_t Channel::in8(uint16_t port) {
  // A byte read still takes a whole word from the drive; its high byte is lost.
  if (port == config_.base + REG_DATA) return uint8_t(in16(port));
  sync();
  ++register_accesses_;
  if (floating()) return config_.bus_value;
  if (port == config_.control) return alternate_status();
  Drive *d = answering();
  if (!d) return config_.bus_value;
  int reg = port - config_.base;
  if (reg == REG_STATUS) {
    if (!d->drives_status()) return 0x00;
    // Reading Status acknowledges the interrupt, so the line is worked out again at once.
    uint8_t status = d->read_status();
    update_irq();
    return status;
  }
  // Device 0 answering for the absent device 1 gives its own registers.
  if (config_.absent_slave == AbsentSlave::device0 && absent_slave_selected() &&
      slots_[0]->present())
    return slots_[0]->read_register(reg);
  return d->read_register(reg);
}

void Channel::out8(uint16_t port, uint8_t value) {
  if (port == config_.base + REG_DATA) {
    // The byte goes out as a full word with a zero high byte.
    out16(port, value);
    return;
  }
  sync();
  ++register_accesses_;
  if (floating()) return;
  if (port == config_.control) {
    uint8_t old = devctl_;
    devctl_ = value;
    bool srst = value & DC_SRST, was = old & DC_SRST;
    // Devices are told of changes in SRST only: setting it twice in a row gives one call, and
    // clearing it gives the second. Both devices get it, whichever is selected.
    if (srst != was) {
      for (auto &slot : slots_)
        if (slot) slot->set_srst(srst);
      if (!config_.reset_keeps_selection) dev_ = 0;  // a reset selects device 0
    }
    // Needed even without a reset, since the write may have changed nIEN or the selection.
    update_irq();
    return;
  }
  int reg = port - config_.base;
  // This offset is Status when read and Command when written. Only the selected device gets the
  // command, unlike the task-file writes below, which go to both.
  if (reg == REG_STATUS) {
    if (Drive *d = answering()) d->write_command(value);
    update_irq();
    return;
  }
  // The host must wait for BSY and DRQ clear before it writes the task
  // file. Both devices still latch the Device register, so a selection
  // while BSY (the only way past a device that hangs) does select.
  if (Drive *d = answering(); d && d->drives_status() && (d->status() & (ST_BSY | ST_DRQ))) {
    char what[48];
    std::snprintf(what, sizeof what, "register %d = %02Xh with status %02Xh", reg, value, d->status());
    record(reg == REG_DEVICE ? Slip::select_while_busy : Slip::register_while_busy, dev_, what);
  }
  // Changed after the busy check, which concerns the device selected until now, and before
  // update_irq, which must see the new one.
  if (reg == REG_DEVICE) dev_ = (value & DEV_BIT) ? 1 : 0;
  for (auto &slot : slots_)
    if (slot) slot->write_register(reg, value);
  update_irq();
}

uint16_t Channel::in16(uint16_t port) {
  if (port != config_.base + REG_DATA) return PortDevice::in16(port);
  sync();
  // Counted even when nobody answers, as are the words of the block transfers below.
  ++data_words_;
  Drive *d = answering();
  if (floating() || !d) return bus_word();
  uint16_t word = d->read_data();
  update_irq();
  return word;
}

void Channel::out16(uint16_t port, uint16_t value) {
  if (port != config_.base + REG_DATA) {
    PortDevice::out16(port, value);
    return;
  }
  sync();
  ++data_words_;
  Drive *d = answering();
  if (floating() || !d) return;
  d->write_data(value);
  update_irq();
}

// One sync serves the whole block, so this loop itself lets no time pass between words. With
// nobody answering, the buffer is still filled, with the bus word.
void Channel::ins16(uint16_t port, uint16_t *dst, uint32_t words) {
  if (port != config_.base + REG_DATA) {
    PortDevice::ins16(port, dst, words);
    return;
  }
  sync();
  data_words_ += words;
  Drive *d = answering();
  for (uint32_t i = 0; i < words; ++i) dst[i] = (floating() || !d) ? bus_word() : d->read_data();
  update_irq();
}

void Channel::outs16(uint16_t port, const uint16_t *src, uint32_t words) {
  if (port != config_.base + REG_DATA) {
    PortDevice::outs16(port, src, words);
    return;
  }
  sync();
  data_words_ += words;
  Drive *d = answering();
  // The words are dropped here, but the host's transfer ends normally: a write to an empty bus
  // reports nothing.
  if (floating() || !d) return;
  for (uint32_t i = 0; i < words; ++i) d->write_data(src[i]);
  update_irq();
}

}  // namespace kestrivo::machine::ide
