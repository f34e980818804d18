// The three IDE channels that kestrivo may touch on a real PC, and the
// command line that can move the third one.
#pragma once

#include <cstdint>
#include <string>

namespace kestrivo::machine::linuxpc {

struct IdeChannel {
  const char *name;  // "primary", "secondary", "tertiary"
  uint16_t base;     // command block at base..base+7
  // Device control / alternate status: the one port of the control block
  // the driver uses, 200h + 6 above the command block.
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

// The command line as the program will read it: valid when empty or exactly
// `pXXX iXX`. An invalid one only prints the usage, so it needs no ports.
struct CommandLine {
  bool valid = true;
  uint16_t tertiary_base = 0x168;
};
CommandLine read_command_line(int argc, char **argv);

}  // namespace kestrivo::machine::linuxpc
