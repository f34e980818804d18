// SPDX-License-Identifier: GPL-2.0-or-later
// The real task-file registers: a port device of the software PC whose
// accesses go to the machine's I/O ports.
//
// It claims only the ports of the three IDE channels; everything else the
// program touches (video, keyboard, interrupt controllers) stays the
// software PC's, so a slip can never reach the real keyboard controller or
// the real interrupt controllers.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "linux/channels.h"
#include "machine/bus.h"

namespace kestrivo::machine::linuxpc {

// Asks the kernel for the right to use exactly the channels' ports: ioperm
// for each command block and each control port, never iopl (which would
// open every port of the machine). Touches no port. On failure, the reason
// as the one-line refusal puts it ("Operation not permitted ...").
// `ioperm_call` stands in for ioperm(2) in tests.
using IopermCall = int (*)(unsigned long from, unsigned long num, int turn_on);
std::optional<std::string> grant_port_access(const ChannelTable &channels,
                                             IopermCall ioperm_call = nullptr);
// Gives back the right to those ports (all of it: a grant may have failed
// half way), as a run that does not go on on the ports must.
void revoke_port_access(const ChannelTable &channels, IopermCall ioperm_call = nullptr);

class RealPorts : public PortDevice {
 public:
  explicit RealPorts(const ChannelTable &channels) : channels_(channels) {}
  bool claims(uint16_t port) const override { return channels_.holds(port); }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;
  uint16_t in16(uint16_t port) override;
  void out16(uint16_t port, uint16_t value) override;
  void ins16(uint16_t port, uint16_t *dst, uint32_t words) override;
  void outs16(uint16_t port, const uint16_t *src, uint32_t words) override;

 private:
  ChannelTable channels_;
};

}  // namespace kestrivo::machine::linuxpc
