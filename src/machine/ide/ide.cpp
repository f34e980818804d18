#include "machine/ide/ide.h"

#include "machine/machine.h"

namespace kestrivo::machine::ide {

Channel *Ide::at_base(uint16_t base) {
  for (auto &c : channels)
    if (c->config().base == base) return c.get();
  return nullptr;
}

Ide attach_ide(Machine &machine, const IdeConfig &config) {
  Ide ide;
  for (const ChannelConfig &cc : config.channels) {
    auto channel = std::make_shared<Channel>(machine.clock(), machine, cc);
    machine.add_port_device(channel);
    ide.channels.push_back(std::move(channel));
  }
  return ide;
}

}  // namespace kestrivo::machine::ide
