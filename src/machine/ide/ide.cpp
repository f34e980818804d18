// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/ide.h"

#include "machine/machine.h"

namespace kestrivo::machine::ide {

// Builds one channel per configuration entry, hands it to both the machine and the returned Ide,
// and gathers slips by walking the channels in that order.
Channel *Ide::at_base(uint16_t base) {
  for (auto &c : channels)
    if (c->config().base == base) return c.get();
  return nullptr;
}

std::vector<Violation> Ide::violations() const {
  std::vector<Violation> all;
  for (auto &c : channels) all.insert(all.end(), c->violations().begin(), c->violations().end());
  return all;
}

std::vector<Violation> Ide::violations_at_end() {
  for (auto &c : channels) c->check_end_of_run();
  return violations();
}

Ide attach_ide(Machine &machine, const IdeConfig &config) {
  Ide ide;
  for (const ChannelConfig &cc : config.channels) {
    auto channel = std::make_shared<Channel>(machine.clock(), machine, cc);
    Machine *m = &machine;
    // The hook holds a bare pointer, so the machine must outlive every call to it.
    channel->handler_hooked = [m](int irq) {
      if (!m->options().device_irqs) return false;
      // IRQs 0-7 map to vectors 08h-0Fh and 8-15 to 70h-77h: IRQ 14 gives 70h + 14 - 8 = 76h.
      return m->vectors().is_program_handler(uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8));
    };
    machine.add_port_device(channel);
    ide.channels.push_back(std::move(channel));
  }
  return ide;
}

}  // namespace kestrivo::machine::ide
