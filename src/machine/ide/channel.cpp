#include "machine/ide/channel.h"

#include "machine/ide/passthrough.h"

namespace kestrivo::machine::ide {

namespace {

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

Channel::Channel(Clock &clock, IrqLines &irqs, const ChannelConfig &config)
    : clock_(clock), irqs_(irqs), config_(config) {
  for (int i = 0; i < 2; ++i) {
    slots_[i] = make_drive(clock_, config_.device[size_t(i)]);
    configured_[i] = slots_[i] != nullptr;
  }
  // A missing device beside a present one is answered for (ATA-4); with no
  // device at all the channel floats.
  for (int i = 0; i < 2; ++i)
    if (!slots_[i] && configured_[1 - i]) slots_[i] = std::make_unique<EmptySlot>(clock_, i);
  for (auto &slot : slots_)
    if (slot) slot->on_interrupt_change = [this] { update_irq(); };
}

bool Channel::claims(uint16_t port) const {
  return (port >= config_.base && port <= config_.base + 7) || port == config_.control;
}

Drive *Channel::drive(int position) {
  return configured_[position] ? slots_[position].get() : nullptr;
}

CdrwDrive *Channel::cdrw(int position) {
  return config_.device[size_t(position)].kind == Kind::cdrw
             ? static_cast<CdrwDrive *>(slots_[position].get())
             : nullptr;
}

Drive *Channel::answering() const {
  Drive *d = selected();
  return d && d->present() ? d : nullptr;
}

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

void Channel::update_irq() {
  Drive *d = answering();
  bool level = d && d->drives_status() && d->interrupt_pending() && !(devctl_ & DC_NIEN);
  if (level == line_) return;
  line_ = level;
  irqs_.set_irq(config_.irq, level);
}

uint8_t Channel::alternate_status() const {
  Drive *d = answering();
  if (!d) return 0xFF;
  return d->drives_status() ? d->status() : 0x00;
}

uint8_t Channel::in8(uint16_t port) {
  if (port == config_.base + REG_DATA) return uint8_t(in16(port));
  sync();
  ++register_accesses_;
  if (floating()) return 0xFF;
  if (port == config_.control) return alternate_status();
  Drive *d = answering();
  if (!d) return 0xFF;
  int reg = port - config_.base;
  if (reg == REG_STATUS) {
    if (!d->drives_status()) return 0x00;
    uint8_t status = d->read_status();
    update_irq();
    return status;
  }
  return d->read_register(reg);
}

void Channel::out8(uint16_t port, uint8_t value) {
  if (port == config_.base + REG_DATA) {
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
    if (srst != was) {
      for (auto &slot : slots_) slot->set_srst(srst);
      dev_ = 0;  // a reset selects device 0
    }
    update_irq();
    return;
  }
  int reg = port - config_.base;
  if (reg == REG_STATUS) {
    if (Drive *d = answering()) d->write_command(value);
    update_irq();
    return;
  }
  if (reg == REG_DEVICE) dev_ = (value & DEV_BIT) ? 1 : 0;
  for (auto &slot : slots_) slot->write_register(reg, value);
  update_irq();
}

uint16_t Channel::in16(uint16_t port) {
  if (port != config_.base + REG_DATA) return PortDevice::in16(port);
  sync();
  ++data_words_;
  Drive *d = answering();
  if (floating() || !d) return 0xFFFF;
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

void Channel::ins16(uint16_t port, uint16_t *dst, uint32_t words) {
  if (port != config_.base + REG_DATA) {
    PortDevice::ins16(port, dst, words);
    return;
  }
  sync();
  data_words_ += words;
  Drive *d = answering();
  for (uint32_t i = 0; i < words; ++i) dst[i] = (floating() || !d) ? 0xFFFF : d->read_data();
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
  if (floating() || !d) return;
  for (uint32_t i = 0; i < words; ++i) d->write_data(src[i]);
  update_irq();
}

}  // namespace kestrivo::machine::ide
