// SPDX-License-Identifier: GPL-2.0-or-later
// The three IDE channels that kestrivo may touch on a real PC, and the
// command line that can move the third one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kestrivo::machine::linuxpc {

struct IdeChannel {
  const char *name;  // "primary", "secondary", "tertiary"
  uint16_t base;     // command block at base..base+7
  // Device control / alternate status: the one port of the control block
  // the driver uses, 200h + 6 above the command block. (A base that would
  // carry it past FFFFh is refused before the channel is used.)
  uint16_t control() const { return uint16_t(base + 0x206); }
  bool holds(uint16_t port) const {
    return uint16_t(port - base) < 8 || port == control();
  }
  // "170h-177h, 376h"
  std::string ports_text() const;
};

struct ChannelTable {
  IdeChannel channel[3];
  bool holds(uint16_t port) const {
    for (const IdeChannel &c : channel)
      if (c.holds(port)) return true;
    return false;
  }
};

ChannelTable channel_table(uint16_t tertiary_base);

// Why the program may not drive the tertiary channel at the base the command
// line gave, before anything is touched: its ports must lie in 100h-FFFFh
// without wrapping past FFFFh (the program counts in 16 bits, so a wrapped
// port would be a low one: the DMA or interrupt controller), and none may be
// a port of the primary or secondary channel. The one-line refusal, or
// nothing when the base is usable.
std::optional<std::string> tertiary_refusal(const ChannelTable &channels);

// The command line as the program will read it: valid when empty or exactly
// `pXXX iXX`. An invalid one only prints the usage, so it needs no ports.
struct CommandLine {
  bool valid = true;
  uint16_t tertiary_base = 0x168;
};
CommandLine read_command_line(int argc, char **argv);

}  // namespace kestrivo::machine::linuxpc
