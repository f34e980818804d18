// SPDX-License-Identifier: GPL-2.0-or-later
// Reading the software PC's screen in tests: texts, positions, attributes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "machine/machine.h"

namespace kestrivo::test {

using machine::Screen;

// The row's characters with trailing blanks removed.
std::string trimmed_row(const Screen &s, int row);
// The first (row, column) where `text` stands on one row, 1-based.
std::optional<std::pair<int, int>> find_text(const Screen &s, std::string_view text);
bool has_text(const Screen &s, std::string_view text);
// Every one of `len` cells from (row, col) has attribute `attr`.
bool attr_run(const Screen &s, int row, int col, int len, uint8_t attr);
// The 25 rows, one per line, for failure messages.
std::string dump(const Screen &s);

}  // namespace kestrivo::test
