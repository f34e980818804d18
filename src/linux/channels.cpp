// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/channels.h"

#include <cstdio>
#include <cstring>

namespace kestrivo::machine::linuxpc {

// The sums are unsigned, so an unusable base shows its real reach: FE00h prints 10006h as its
// control port, where control() would wrap to 6.
std::string IdeChannel::ports_text() const {
  char text[40];
  std::snprintf(text, sizeof text, "%Xh-%Xh, %Xh", unsigned(base), unsigned(base) + 7,
                unsigned(base) + 0x206);
  return text;
}

// tertiary_refusal relies on this order: the tertiary channel must stay at index 2.
ChannelTable channel_table(uint16_t tertiary_base) {
  return ChannelTable{{{"primary", 0x1F0}, {"secondary", 0x170}, {"tertiary", tertiary_base}}};
}

std::optional<std::string> tertiary_refusal(const ChannelTable &channels) {
  const IdeChannel &t = channels.channel[2];
  char base[8];
  std::snprintf(base, sizeof base, "%Xh", unsigned(t.base));
  // FDF9h is the highest base, as FDF9h + 206h = FFFFh. This test comes first so that the 16-bit
  // sums below cannot wrap.
  if (t.base < 0x100 || unsigned(t.base) + 0x206 > 0xFFFF)
    return "kestrivo: the tertiary IDE channel at " + std::string(base) + " (ports " +
           t.ports_text() +
           ") would reach ports outside 100h-FFFFh: give its real base, 100h to FDF9h, with "
           "pXXX iXX";
  for (int c = 0; c < 2; ++c) {
    const IdeChannel &other = channels.channel[c];
    // The control port counts too: base 370h covers 376h, the secondary channel's control port,
    // and is refused.
    bool overlap = other.holds(t.control());
    for (int i = 0; i < 8; ++i) overlap = overlap || other.holds(uint16_t(t.base + i));
    if (overlap)
      return "kestrivo: the tertiary IDE channel at " + std::string(base) + " (ports " +
             t.ports_text() + ") overlaps the " + other.name + " channel (ports " +
             other.ports_text() + "): give the tertiary channel's real base with pXXX iXX";
  }
  return std::nullopt;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;  // the program counts anything else as a 0 digit
}

}  // namespace

CommandLine read_command_line(int argc, char **argv) {
  CommandLine line;
  if (argc <= 1) return line;
  if (argc != 3 || (argv[1][0] != 'p' && argv[1][0] != 'P') ||
      (argv[2][0] != 'i' && argv[2][0] != 'I')) {
    line.valid = false;
    return line;
  }
  // The program sums the digits from the last with 16-bit weights, so only
  // the last four characters count.
  const char *text = argv[1] + 1;
  size_t len = std::strlen(text);
  uint16_t sum = 0, weight = 1;
  // The weight goes 1, 16, 256, 4096 and then wraps to 0, which ends the loop. "p1E8" gives 8 +
  // 14*16 + 1*256 = 1E8h; a bare "p" gives 0, which tertiary_refusal rejects.
  for (size_t i = len; i > 0 && weight != 0; --i) {
    sum = uint16_t(sum + hex_digit(text[i - 1]) * weight);
    weight = uint16_t(weight * 16);
  }
  line.tertiary_base = sum;
  return line;
}

}  // namespace kestrivo::machine::linuxpc
