// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/config.h"

#include <charconv>

namespace kestrivo::machine::ide {

namespace {

bool parse_number(std::string_view text, int64_t *out) {
  if (text.empty()) return false;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *out);
  // The whole text must be a number that fits: 3x stops early and is refused, as is an overflow.
  return ec == std::errc() && end == text.data() + text.size();
}

bool fail(std::string *error, std::string why) {
  if (error) *error = std::move(why);
  return false;
}

// One switch of the list, "name" or "name:N".
bool apply_switch(std::string_view item, Faults &f, std::string *error) {
  std::string_view name = item, arg;
  bool has_arg = false;
  if (auto colon = item.find(':'); colon != std::string_view::npos) {
    name = item.substr(0, colon);
    arg = item.substr(colon + 1);
    has_arg = true;
  }
  int64_t n = 1;
  // A bare name keeps n at 1. A colon with nothing after it, as in busy:, is refused because
  // parse_number() takes no empty text.
  if (has_arg && !parse_number(arg, &n))
    return fail(error, "fault '" + std::string(item) + "': N must be a number");

  bool takes_step = name == "reset" || name == "busy" || name == "gone";
  if (takes_step) {
    // 0 is not accepted, because in these fields it means the fault is off.
    if (n < 1 || n > UINT32_MAX)
      return fail(error, "fault '" + std::string(item) + "': steps count from 1");
    uint32_t step = uint32_t(n);
    if (name == "reset") f.reset_from = step;
    if (name == "busy") f.busy_from = step;
    if (name == "gone") f.gone_from = step;
    return true;
  }
  if (name == "download") {
    // Block 0 is valid here, since -1 marks the fault as off; a bare name is refused.
    if (!has_arg || n < 0 || n > INT32_MAX)
      return fail(error, "fault 'download' needs a block number: download:N");
    f.download_block = int32_t(n);
    return true;
  }
  if (name == "short") {
    if (!has_arg || n < 0 || n > INT32_MAX)
      return fail(error, "fault 'short' needs a block number: short:N");
    f.short_block = int32_t(n);
    return true;
  }
  if (name == "flood") {
    if (!has_arg || n < 1 || n > 0xFFFF)
      return fail(error, "fault 'flood' needs a byte count 1-65535: flood:N");
    f.flood = uint32_t(n);
    return true;
  }
  if (has_arg) return fail(error, "fault '" + std::string(name) + "' takes no number");
  if (name == "identify") return f.identify = true;
  if (name == "inquiry") return f.inquiry = true;
  if (name == "no-irq") return f.no_irq = true;
  if (name == "lazy_reason") return f.lazy_reason = true;
  return fail(error, "unknown fault '" + std::string(name) + "'");
}

}  // namespace

std::optional<Faults> parse_faults(std::string_view text, std::string *error) {
  Faults f;
  while (!text.empty()) {
    size_t comma = text.find(',');
    std::string_view item = text.substr(0, comma);
    if (item.empty()) {
      fail(error, "empty fault in the list");
      return std::nullopt;
    }
    if (!apply_switch(item, f, error)) return std::nullopt;
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Catches a trailing comma, which the loop condition would otherwise accept as the end of the
    // list.
    if (text.empty()) {
      fail(error, "empty fault in the list");
      return std::nullopt;
    }
  }
  return f;
}

ChannelConfig primary_channel() { return ChannelConfig{0x1F0, 0x3F6, 14, {}}; }
ChannelConfig secondary_channel() { return ChannelConfig{0x170, 0x376, 15, {}}; }
ChannelConfig tertiary_channel(uint16_t base, int irq) {
  // The default base 168h gives control port 36Eh.
  return ChannelConfig{base, uint16_t(base + 0x206), irq, {}};
}

IdeConfig standard_ide() {
  return IdeConfig{{primary_channel(), secondary_channel(), tertiary_channel()}};
}

}  // namespace kestrivo::machine::ide
