// SPDX-License-Identifier: GPL-2.0-or-later
// Puts simulated IDE channels into a software PC.
#pragma once

#include <memory>
#include <vector>

#include "machine/ide/channel.h"
#include "machine/ide/config.h"

namespace kestrivo::machine {
class Machine;
}

namespace kestrivo::machine::ide {

// The channels of a machine, in the order of the configuration, so that a
// test can look at what each drive received.
struct Ide {
  std::vector<std::shared_ptr<Channel>> channels;
  Channel &channel(size_t i) { return *channels.at(i); }
  // The channel at a base address, or null.
  Channel *at_base(uint16_t base);
  // Every slip of the host on any channel so far, in channel order.
  std::vector<Violation> violations() const;
  // The same at the end of a run: a data phase still waiting counts as
  // abandoned.
  std::vector<Violation> violations_at_end();
};

// Plugs one channel per entry of `config` into the machine's port bus and
// interrupt lines, and lets the machine drive their timing. An interrupt
// raised where the program has no handler (or the machine delivers none)
// is recorded as a slip.
Ide attach_ide(Machine &machine, const IdeConfig &config);

}  // namespace kestrivo::machine::ide
