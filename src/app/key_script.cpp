// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/key_script.h"

#include <cctype>

#include "app/host_io.h"

namespace kestrivo::app {
namespace {

// "S" or "S.F": seconds with up to six decimals, as microseconds.
bool parse_seconds(std::string_view s, uint64_t *us) {
  uint64_t whole = 0, frac = 0;
  size_t i = 0, digits = 0;
  for (; i < s.size() && isdigit((unsigned char)s[i]); ++i, ++digits) {
    whole = whole * 10 + uint64_t(s[i] - '0');
    // Tested at each digit, so `whole` cannot overflow however long the number is, and the
    // microseconds stay at about 10^14.
    if (whole > 100000000) return false;
  }
  uint64_t scale = 1000000;
  if (i < s.size() && s[i] == '.') {
    for (++i; i < s.size() && isdigit((unsigned char)s[i]); ++i, ++digits) {
      // ".25" adds 2 * 100000 and 5 * 10000, 250000 in all. Digits past the sixth are accepted but
      // add nothing.
      if (scale > 1) {
        scale /= 10;
        frac += uint64_t(s[i] - '0') * scale;
      }
    }
  }
  // Digits on either side of the point will do, so "5." and ".5" pass while "." and an empty text
  // do not.
  if (i != s.size() || digits == 0) return false;
  *us = whole * 1000000 + frac;
  return true;
}

}  // namespace

std::vector<ScriptKey> parse_key_script(std::string_view text) {
  std::vector<ScriptKey> keys;
  uint64_t t = 0;
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = text[i];
    if (isspace(c)) {
      ++i;
      continue;
    }
    size_t end = i;
    while (end < text.size() && !isspace((unsigned char)text[end])) ++end;
    const std::string_view token = text.substr(i, end - i);
    i = end;
    if (token.substr(0, 5) == "wait:") {
      uint64_t us;
      if (!parse_seconds(token.substr(5), &us))
        throw KeyScriptError("bad wait '" + quote_value(token) + "': want wait:SECONDS");
      // Waits add up: "wait:1.5 p wait:2 0" types p at 1500000 and 0 at 3500000.
      t += us;
      continue;
    }
    std::optional<machine::Key> key = machine::find_key(token);
    if (!key) throw KeyScriptError("unknown key '" + quote_value(token) + "' in the key script");
    keys.push_back({t, *key});
  }
  return keys;
}

std::string strip_script_comments(std::string_view text) {
  std::string out;
  bool at_blank = true;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '#' && at_blank) {
      while (i < text.size() && text[i] != '\n') ++i;
      // A comment that ends in a newline falls through, so the newline is kept and still separates
      // the tokens around it.
      if (i == text.size()) break;
    }
    out += text[i];
    // Only a "#" after a blank or at the very start opens a comment; "a#b" stays whole.
    at_blank = isspace((unsigned char)text[i]) != 0;
  }
  return out;
}

}  // namespace kestrivo::app
