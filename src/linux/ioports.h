// SPDX-License-Identifier: GPL-2.0-or-later
// Who holds the IDE ports: /proc/ioports read before kestrivo touches any.
//
// A kernel driver bound to a channel (ata_piix, pata_legacy, any libata or
// old IDE driver) polls and takes interrupts on the very registers kestrivo
// drives by hand; racing it garbles both. So the program starts only when no
// kernel driver holds a port of the three channels.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "linux/channels.h"

namespace kestrivo::machine::linuxpc {

// One line of /proc/ioports: "  0170-0177 : ata_piix".
struct IoRegion {
  uint32_t first = 0, last = 0;
  int depth = 0;  // nesting: two spaces of indent per level
  std::string name;
};

// The regions of the whole text, or nothing when it is not what the kernel
// writes (then `problem` says where): a check that cannot read the list must
// not take it as "nobody holds the ports". Every line is "FIRST-LAST : name"
// in hexadecimal, indented two spaces per level under its parent and lying
// within it; the list is not empty.
std::optional<std::vector<IoRegion>> parse_ioports(std::string_view text,
                                                   std::string *problem = nullptr);

// A region that holds a port of one of the channels and is not merely the
// bus window or the PCI function the ports belong to. For the tertiary
// channel, which the command line may put anywhere, a PCI function counts
// too: its ports are another device's.
struct PortClaim {
  int channel = 0;        // index into the channel table
  uint16_t port = 0;      // the first port of the channel found held
  std::string claimant;   // the region's name: the driver
};

std::optional<PortClaim> find_claim(const std::vector<IoRegion> &regions,
                                    const ChannelTable &channels);

// The one-line refusal for a claim: which channel, which driver, how to free it.
std::string claim_message(const PortClaim &claim, const ChannelTable &channels);

}  // namespace kestrivo::machine::linuxpc
