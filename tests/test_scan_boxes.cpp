// SPDX-License-Identifier: GPL-2.0-or-later
// The scan as the user sees it: one red progress box per position, where the
// message boxes stand, in their colours, gone again when the scan ends.
#include <gtest/gtest.h>

#include <string>

#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/run_stage.h"
#include "support/screen_watch.h"
#include "support/sim_drives.h"

using namespace kestrivo::machine;
using kestrivo::test::changed_cells;
using kestrivo::test::same_cells;
using kestrivo::test::ScreenWatch;

namespace {

TEST(ScanBoxes, EachPositionHasItsBoxInTheMessageBoxPlaceAndColours) {
  Machine m;
  ide::Ide ide = ide::attach_ide(m, kestrivo::test::with_drives({{1, kestrivo::test::cdrw()}}));
  Screen before;
  std::vector<ScreenWatch::Shot> shots;
  Screen after;
  auto outcome = kestrivo::test::run_stage(m, [&] {
    before = kestrivo::test::start_windows_over_pattern(m);
    ScreenWatch watch(m);
    Scan_Atapi_Targets();
    shots = watch.finish();
    after = m.screen();
  });
  ASSERT_EQ(outcome, Outcome::running);
  EXPECT_TRUE(kestrivo::test::no_slips(ide));
  EXPECT_TRUE(same_cells(before, after));

  // The fixed box: row 8, column 20, 41 by 5; interior columns 21 to 59.
  const int top = 8, left = 20, width = 41, height = 5;
  const int bottom = top + height - 1, right = left + width - 1;
  // Centred as the window manager centres: window column (39 - length) / 2.
  auto centred_col = [&](const std::string &text) { return left + (39 - int(text.size())) / 2; };
  const std::string title = "Scanning port";
  for (int pos = 0; pos < NUM_ATAPI_DEVICES; ++pos) {
    const std::string name = Port_Name[pos];
    SCOPED_TRACE(name);
    const int name_col = centred_col(name);
    // The last picture of this position's box whole, before it closed.
    const ScreenWatch::Shot *shot = nullptr;
    for (const auto &s : shots)
      if (s.screen.text(10, name_col, int(name.size())) == name &&
          s.screen.at(top, left).ch == 0xDB && s.screen.at(bottom, right).ch == 0xDB)
        shot = &s;
    ASSERT_NE(shot, nullptr);
    const Screen &s = shot->screen;
    for (auto [row, col] : changed_cells(before, s))
      ASSERT_TRUE(row >= top && row <= bottom && col >= left && col <= right) << row << "," << col;
    for (int row = top; row <= bottom; ++row)
      for (int col = left; col <= right; ++col) {
        const bool frame = row == top || row == bottom || col == left || col == right;
        const bool in_title = row == 9 && col >= centred_col(title) &&
                              col < centred_col(title) + int(title.size());
        const bool in_name = row == 10 && col >= name_col && col < name_col + int(name.size());
        const uint8_t want = in_title ? 0xCF : in_name ? 0x4F : 0x47;
        ASSERT_EQ(s.attr(row, col), want) << row << "," << col;
        if (frame) {
          const uint8_t ch = col == left || col == right ? 0xDB : row == top ? 0xDF : 0xDC;
          ASSERT_EQ(s.at(row, col).ch, ch) << row << "," << col;
        } else if (!in_title && !in_name) {
          ASSERT_EQ(s.at(row, col).ch, ' ') << row << "," << col;
        }
      }
    EXPECT_EQ(s.text(9, centred_col(title), int(title.size())), title);
  }
}

}  // namespace
