// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/screen_text.h"

namespace kestrivo::test {

// Reads the 25 by 80 screen row by row as text, for test checks and failure messages. Rows and
// columns count from 1, and a text search stays within one row.
std::string trimmed_row(const Screen &s, int row) {
  std::string t = s.row_text(row);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

std::optional<std::pair<int, int>> find_text(const Screen &s, std::string_view text) {
  for (int row = 1; row <= 25; ++row) {
    // An empty text matches at once, at (1, 1).
    size_t at = s.row_text(row).find(text);
    if (at != std::string::npos) return std::make_pair(row, int(at) + 1);
  }
  return std::nullopt;
}

bool has_text(const Screen &s, std::string_view text) { return find_text(s, text).has_value(); }

// A run that leaves columns 1 to 80 fails before the cell is read; a length of 0 succeeds.
bool attr_run(const Screen &s, int row, int col, int len, uint8_t attr) {
  for (int c = col; c < col + len; ++c)
    if (c < 1 || c > 80 || s.attr(row, c) != attr) return false;
  return true;
}

std::string dump(const Screen &s) {
  std::string out;
  for (int row = 1; row <= 25; ++row) {
    out += trimmed_row(s, row);
    out += '\n';
  }
  return out;
}

}  // namespace kestrivo::test
