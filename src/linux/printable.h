// SPDX-License-Identifier: GPL-2.0-or-later
// Text from files others may write (a record under /run, a process's name,
// a mount point), made fit for a terminal: printable ASCII stays as it is,
// every other byte and the backslash show as \xHH, so that no escape
// sequence reaches the terminal and the shown form reads back unambiguously.
#pragma once

#include <cstdio>
#include <string>

namespace kestrivo::machine::linuxpc {

inline std::string printable(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += char(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

}  // namespace kestrivo::machine::linuxpc
