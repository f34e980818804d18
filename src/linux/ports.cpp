// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/ports.h"

#include <cerrno>
#include <cstring>

#include <unistd.h>

#if (defined(__x86_64__) || defined(__i386__)) && !defined(KESTRIVO_NO_PORT_IO)
#include <sys/io.h>
#define KESTRIVO_HAVE_PORTS 1
#endif

namespace kestrivo::machine::linuxpc {

namespace {

std::string reason(int err) {
  std::string text = std::strerror(err);
  // Root refused is the kernel's lockdown (Secure Boot): "run it as root"
  // would send the user round in a circle.
  if (err == EPERM)
    text += geteuid() == 0 ? " (the kernel's lockdown forbids port access even to root;"
                             " the kernel path reaches the CD/DVD drives its drivers see)"
                           : " (run it as root)";
  if (err == ENOSYS) text += " by this kernel";
  return text;
}

// Eight ports of each command block and the one control port: nothing more
// (the floppy controller's 3F7h beside the primary's 3F6h stays closed).
std::optional<std::string> ask_for_each(const ChannelTable &channels, IopermCall call) {
  for (const IdeChannel &c : channels.channel)
    if (call(c.base, 8, 1) != 0 || call(c.control(), 1, 1) != 0) return reason(errno);
  return std::nullopt;
}

}  // namespace

void revoke_port_access(const ChannelTable &channels, IopermCall ioperm_call) {
#ifdef KESTRIVO_HAVE_PORTS
  if (!ioperm_call) ioperm_call = ::ioperm;
#endif
  if (!ioperm_call) return;
  for (const IdeChannel &c : channels.channel) {
    ioperm_call(c.base, 8, 0);
    ioperm_call(c.control(), 1, 0);
  }
}

#ifdef KESTRIVO_HAVE_PORTS

std::optional<std::string> grant_port_access(const ChannelTable &channels,
                                             IopermCall ioperm_call) {
  return ask_for_each(channels, ioperm_call ? ioperm_call : ::ioperm);
}

uint8_t RealPorts::in8(uint16_t port) { return inb(port); }
void RealPorts::out8(uint16_t port, uint8_t value) { outb(value, port); }
uint16_t RealPorts::in16(uint16_t port) { return inw(port); }
void RealPorts::out16(uint16_t port, uint16_t value) { outw(value, port); }
void RealPorts::ins16(uint16_t port, uint16_t *dst, uint32_t words) { insw(port, dst, words); }
void RealPorts::outs16(uint16_t port, const uint16_t *src, uint32_t words) {
  outsw(port, src, words);
}

#else

std::optional<std::string> grant_port_access(const ChannelTable &channels,
                                             IopermCall ioperm_call) {
  if (ioperm_call) return ask_for_each(channels, ioperm_call);
  return std::string("this is not an x86 machine");
}

// Never reached: without port access the program does not start.
uint8_t RealPorts::in8(uint16_t) { return 0xFF; }
void RealPorts::out8(uint16_t, uint8_t) {}
uint16_t RealPorts::in16(uint16_t) { return 0xFFFF; }
void RealPorts::out16(uint16_t, uint16_t) {}
void RealPorts::ins16(uint16_t, uint16_t *dst, uint32_t words) { std::memset(dst, 0xFF, words * 2); }
void RealPorts::outs16(uint16_t, const uint16_t *, uint32_t) {}

#endif

}  // namespace kestrivo::machine::linuxpc
