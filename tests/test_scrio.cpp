// SPDX-License-Identifier: GPL-2.0-or-later
// Screen primitives on the software PC: initialisation on both adapters,
// attribute conversion, rectangle copies, text, frames, scrolling.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "machine/machine.h"
#include "support/screen_watch.h"
#include "ui/scrio.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Screen;
using kestrivo::test::changed_cells;
using kestrivo::test::paint_pattern;
using kestrivo::test::same_cells;

namespace {

// The display kind has to be settled before a Machine is built, since ScrTest constructs its
// machine from these options.
MachineOptions mono_options() {
  MachineOptions o;
  o.mono = true;
  return o;
}

// Each test gets a fresh machine. ScrInitialize is not called here, so tests on this fixture can
// set up the state that it finds, such as a cursor shape or a painted screen.
class ScrTest : public ::testing::Test {
 protected:
  explicit ScrTest(MachineOptions o = {}) : m(o), scope(m) {}
  // The order of these two members matters: scope is built from m, and as members are destroyed in
  // reverse, it also ends while m still exists.
  Machine m;
  MachineScope scope;
};

class ScrColour : public ScrTest {
 protected:
  // The pattern goes on after ScrInitialize because colour initialisation clears the screen.
  // Painted first, it would be wiped and the tests would compare against blanks.
  void SetUp() override {
    ScrInitialize();
    paint_pattern(m);
  }
};

class ScrMono : public ScrTest {
 protected:
  // Options can only go in through the base constructor; by the time SetUp runs, the machine
  // already exists. There is no SetUp here, so each mono test calls ScrInitialize itself.
  ScrMono() : ScrTest(mono_options()) {}
};

TEST_F(ScrTest, ColourInitSetsMode3AndClearsEvenWhenAlreadyInMode3) {
  ScrInitialize();  // now in mode 3
  // Without this pattern the second ScrInitialize would meet an already blank screen, and the test
  // could not tell clearing from doing nothing.
  paint_pattern(m);
  ScrInitialize();
  EXPECT_EQ(m.video().mode(), 3);
  EXPECT_EQ(uScrSeg, 0xB800);
  EXPECT_EQ(nVideoCard, 1);
  EXPECT_EQ(nCurrActivePage, 0);
  Screen s = m.screen();
  for (int row = 1; row <= 25; row++) ASSERT_EQ(s.row_text(row), std::string(80, ' '));
}

TEST_F(ScrTest, CursorShapeFoundAtStartComesBack) {
  // An unusual shape set before ScrInitialize shows that ScrCursorOn brings back what was found at
  // the start and not a fixed default.
  pc_video_set_cursor_shape(0x0B0C);
  ScrInitialize();
  ScrCursorOff();
  EXPECT_EQ(m.video().cursor_shape(), 0x0F00);
  ScrCursorOn();
  EXPECT_EQ(m.video().cursor_shape(), 0x0B0C);
}

TEST_F(ScrMono, MonoInitLeavesScreenAloneAndSelectsB000) {
  // The pattern must go to segment 0xB000, the one that the mono screen is read from. Unlike the
  // colour case, initialisation has to keep it.
  paint_pattern(m, 0xB000);
  Screen before = m.screen();
  ScrInitialize();
  EXPECT_EQ(m.video().mode(), 7);
  EXPECT_EQ(uScrSeg, 0xB000);
  EXPECT_EQ(nVideoCard, 0);
  EXPECT_TRUE(same_cells(before, m.screen()));
}

TEST_F(ScrMono, AttributesAreReducedToMonochromeRenderings) {
  // The pairs below fit one rule: a non-zero background becomes 0x70, a zero one becomes 0x07, and
  // bits 0x80 and 0x08 are carried over. So 0x1F gives 0x70 + 0x08 = 0x78, 0xCF gives 0x80 + 0x70
  // + 0x08 = 0xF8, and 0x00 gives 0x07, which keeps text visible.
  ScrInitialize();
  const struct {
    int16_t in, out;
  } cases[] = {{0x1F, 0x78}, {0x47, 0x70}, {0xCF, 0xF8}, {0x07, 0x07},
               {0x0F, 0x0F}, {0x00, 0x07}, {0x9E, 0xF8}, {0x70, 0x70}};
  for (const auto &c : cases) EXPECT_EQ(ScrCvtAttr(c.in), c.out) << std::hex << c.in;
  // What reaches the screen is converted; the CGA register is left alone.
  ScrClearRect(2, 2, 3, 1, 0x1F);
  ScrSetCursorPos(5, 5);
  ScrTextOut("x", 0x00, 1);
  ScrDrawRect(10, 10, 3, 3, 0x47, 4);
  Screen s = m.screen();
  // The cleared strip covers columns 2 to 4 of row 2, so this is its middle cell.
  EXPECT_EQ(s.attr(2, 3), 0x78);
  EXPECT_EQ(s.attr(5, 5), 0x07);
  EXPECT_EQ(s.attr(10, 10), 0x70);
  // Exactly enough for the 2 by 2 save below: 2 * 2 * 2 = 8 bytes.
  char buf[8];
  ScrSaveRect(1, 1, 2, 2, buf);
  EXPECT_TRUE(m.mode_control().writes().empty());
}

TEST_F(ScrColour, ColourAttributesPassUnchanged) {
  for (int16_t a : {0x00, 0x1F, 0x47, 0xCF, 0x9F}) EXPECT_EQ(ScrCvtAttr(a), a);
}

// A rectangle's size is plain arithmetic, so no machine is needed. Two bytes go to each cell: 41
// by 5 gives 205 cells and 410 bytes, and a zero height gives 0.
TEST(ScrGetRectSize, IsWidthTimesHeightTimesTwo) {
  const struct {
    int16_t w, h, bytes;
  } cases[] = {{80, 25, 4000}, {60, 11, 1320}, {1, 1, 2}, {41, 5, 410}, {7, 0, 0}};
  for (const auto &c : cases) EXPECT_EQ(ScrGetRectSize(c.w, c.h), c.bytes) << c.w << "x" << c.h;
}

TEST_F(ScrColour, SaveThenRestoreGivesBackEveryCellAndTheLayoutIsRowMajor) {
  Screen original = m.screen();
  std::vector<char> buf(ScrGetRectSize(5, 3));
  ScrSaveRect(4, 7, 5, 3, buf.data());
  // Cell (row 4 + r, col 7 + c) is at byte (r * 5 + c) * 2: char, then attribute.
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) {
      // The casts matter where char is signed: a byte of 0x80 or more would turn negative and not
      // equal the unsigned cell value. For r = 1, c = 2 the character is at byte (5 + 2) * 2 = 14.
      EXPECT_EQ(static_cast<uint8_t>(buf[(r * 5 + c) * 2]), original.at(4 + r, 7 + c).ch);
      EXPECT_EQ(static_cast<uint8_t>(buf[(r * 5 + c) * 2 + 1]), original.at(4 + r, 7 + c).attr);
    }
  // Blanking the whole screen makes the restore visible: the 5 * 3 = 15 restored cells must then
  // be the only ones that differ.
  ScrClearRect(1, 1, 80, 25, 0x00);
  Screen cleared = m.screen();
  ScrRestoreRect(4, 7, 5, 3, buf.data());
  Screen s = m.screen();
  EXPECT_EQ(changed_cells(cleared, s).size(), 15u);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 5; c++) {
      EXPECT_EQ(s.at(4 + r, 7 + c).ch, original.at(4 + r, 7 + c).ch);
      EXPECT_EQ(s.at(4 + r, 7 + c).attr, original.at(4 + r, 7 + c).attr);
    }
  // Each copy is bracketed by video off / on.
  EXPECT_EQ(m.mode_control().writes(), (std::vector<uint8_t>{0x21, 0x29, 0x21, 0x29}));
}

TEST_F(ScrColour, RestoreAtAnotherPlaceReproducesTheCells) {
  Screen original = m.screen();
  std::vector<char> buf(ScrGetRectSize(80, 2));
  ScrSaveRect(1, 1, 80, 2, buf.data());
  // Rows 24 and 25 are the last two, so this also covers a copy that ends in the screen's bottom
  // right cell. Source row 1 lands on row 24 and row 2 on row 25.
  ScrRestoreRect(24, 1, 80, 2, buf.data());
  Screen s = m.screen();
  for (int c = 1; c <= 80; c++) {
    EXPECT_EQ(s.at(24, c).ch, original.at(1, c).ch);
    EXPECT_EQ(s.at(25, c).attr, original.at(2, c).attr);
  }
  EXPECT_EQ(changed_cells(original, s).size(), 160u);
}

TEST_F(ScrColour, EmptyRectanglesCopyNothing) {
  Screen original = m.screen();
  // The four letters are a marker: a save that wrote even one cell would overwrite two of them.
  char buf[4] = {'a', 'b', 'c', 'd'};
  ScrSaveRect(3, 3, 2, 0, buf);
  ScrSaveRect(3, 3, -1, 2, buf);
  EXPECT_EQ(std::memcmp(buf, "abcd", 4), 0);
  ScrRestoreRect(3, 3, 2, 0, buf);
  ScrRestoreRect(3, 3, 0, 2, buf);
  EXPECT_TRUE(same_cells(original, m.screen()));
}

TEST_F(ScrColour, ClearAndScrollTouchOnlyTheRectangle) {
  Screen original = m.screen();
  ScrClearRect(3, 4, 5, 2, 0x1F);
  Screen s = m.screen();
  // Rows 3 to 4 by columns 4 to 8 make 10 cells; (4, 8), checked below, is the far corner.
  EXPECT_EQ(changed_cells(original, s).size(), 10u);
  EXPECT_EQ(s.text(3, 4, 5), "     ");
  EXPECT_EQ(s.attr(4, 8), 0x1F);

  // Repainting brings back the cells held in original, which the scroll checks use as their
  // source.
  paint_pattern(m);
  ScrScrollRectUp(10, 10, 4, 3, 1, 0x2E);
  s = m.screen();
  EXPECT_EQ(s.text(10, 10, 4), original.text(11, 10, 4));
  EXPECT_EQ(s.text(11, 10, 4), original.text(12, 10, 4));
  EXPECT_EQ(s.text(12, 10, 4), "    ");
  EXPECT_EQ(s.attr(12, 13), 0x2E);
  // All 4 * 3 cells count as changed, the two moved rows as well as the blanked one; a larger
  // number would mean that the scroll spilled outside.
  EXPECT_EQ(changed_cells(original, s).size(), 12u);

  paint_pattern(m);
  // Scrolling three rows down by two leaves one survivor: row 10 moves to row 12, and rows 10 and
  // 11 are blanked. Row 13 lies just below the rectangle and must stay.
  ScrScrollRectDown(10, 10, 4, 3, 2, 0x2E);
  s = m.screen();
  EXPECT_EQ(s.text(10, 10, 4), "    ");
  EXPECT_EQ(s.text(11, 10, 4), "    ");
  EXPECT_EQ(s.text(12, 10, 4), original.text(10, 10, 4));
  EXPECT_EQ(s.text(13, 10, 4), original.text(13, 10, 4));
}

TEST_F(ScrColour, CursorPositionsAreOneBased) {
  // The far corner would be off the screen if positions were taken as zero-based. The unequal pair
  // 3 and 17 used later would expose a swapped row and column.
  ScrSetCursorPos(25, 80);
  Screen s = m.screen();
  EXPECT_EQ(s.cursor_row, 25);
  EXPECT_EQ(s.cursor_col, 80);
  int16_t row = 0, col = 0;
  ScrSetCursorPos(3, 17);
  ScrGetCursorPos(&row, &col);
  EXPECT_EQ(row, 3);
  EXPECT_EQ(col, 17);
}

TEST_F(ScrColour, TextOutWritesAtMostCountCharactersAndLeavesCursorOnTheLast) {
  // Output stops at the count or at the end of the string, whichever comes first. Line feed,
  // carriage return and tab are put on the screen as characters and do not move the cursor, so the
  // last case fills six cells.
  const struct {
    const char *text;
    int16_t count;
    const char *shown;  // cells written from (5, 10)
  } cases[] = {
      {"ABCDEF", 3, "ABC"}, {"ABCDEF", 0, ""},   {"ABCDEF", -1, ""},
      {"ABC", 10, "ABC"},   {"", 5, ""},         {"A\nB\rC\t", 6, "A\nB\rC\t"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.count);
    paint_pattern(m);
    Screen before = m.screen();
    ScrSetCursorPos(5, 10);
    ScrTextOut(c.text, 0x1E, c.count);
    Screen s = m.screen();
    size_t n = std::strlen(c.shown);
    EXPECT_EQ(s.text(5, 10, static_cast<int>(n)), c.shown);
    for (size_t i = 0; i < n; i++) EXPECT_EQ(s.attr(5, 10 + static_cast<int>(i)), 0x1E);
    EXPECT_EQ(changed_cells(before, s).size(), n);
    EXPECT_EQ(s.cursor_row, 5);
    // Three characters from column 10 end at 10 + 3 - 1 = 12. When nothing is written the cursor
    // stays where it was set.
    EXPECT_EQ(s.cursor_col, n ? 10 + static_cast<int>(n) - 1 : 10);
  }
}

// The expected picture of a frame: for each cell of the rectangle, the
// character from the style's table, or 0 for "not written".
std::vector<std::pair<std::pair<int, int>, uint8_t>> frame_cells(int row, int col, int w, int h,
                                                                 const BOXTYPE &b) {
  std::vector<std::pair<std::pair<int, int>, uint8_t>> out;
  int bottom = row + h - 1, right = col + w - 1;
  for (int r = row; r <= bottom; r++)
    for (int c = col; c <= right; c++) {
      bool top = r == row, bot = r == bottom, left = c == col, rt = c == right;
      uint8_t ch = 0;
      // Corners are tested before sides and edges because a corner cell also satisfies those
      // conditions. Interior cells match no branch, keep 0 and are left out.
      if (top && left) ch = b.cUpperLeft;
      else if (top && rt) ch = b.cUpperRight;
      else if (bot && left) ch = b.cLowerLeft;
      else if (bot && rt) ch = b.cLowerRight;
      else if (left) ch = b.cLeft;
      else if (rt) ch = b.cRight;
      else if (top) ch = b.cTop;
      else if (bot) ch = b.cBottom;
      if (ch) out.push_back({{r, c}, ch});
    }
  return out;
}

TEST_F(ScrColour, FramesOfEachStyleAndDegenerateSize) {
  // Each row runs upper left, lower left, upper right, lower right, left, right, top, bottom. The
  // memcmp below compares raw bytes, so changing the order or width of BOXTYPE's fields would
  // break it.
  const uint8_t styles[6][8] = {
      {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},
      {0xD5, 0xD4, 0xB8, 0xBE, 0xB3, 0xB3, 0xCD, 0xCD},
      {0xD6, 0xD3, 0xB7, 0xBD, 0xBA, 0xBA, 0xC4, 0xC4},
      {0xC9, 0xC8, 0xBB, 0xBC, 0xBA, 0xBA, 0xCD, 0xCD},
      {0xDA, 0xC0, 0xBF, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4},
      {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},
  };
  for (int t = 0; t < 6; t++) EXPECT_EQ(std::memcmp(&BoxTypes[t], styles[t], 8), 0) << t;

  // Corners first, then the sides, then the edges: the cursor stays on the
  // last cell written.
  const struct {
    // The frame starts at (6, 20). At 6 by 4 the bottom edge comes last, on row 9, and the cursor
    // is expected at the start of its run, column 21, not at its end. At 2 by 4 there are no
    // edges, so the right side's last cell (8, 21) is the final one; at 2 by 2 it is the lower
    // right corner (7, 21).
    int w, h, last_row, last_col;
  } sizes[] = {{6, 4, 9, 21}, {2, 4, 8, 21}, {6, 2, 7, 21}, {2, 2, 7, 21}, {3, 3, 8, 21}};
  for (int type = 0; type <= 5; type++)
    for (const auto &sz : sizes) {
      SCOPED_TRACE(testing::Message() << "type " << type << " " << sz.w << "x" << sz.h);
      paint_pattern(m);
      Screen before = m.screen();
      ScrDrawRect(6, 20, static_cast<int16_t>(sz.w), static_cast<int16_t>(sz.h), 0x3B,
                  static_cast<int16_t>(type));
      Screen s = m.screen();
      // A 6 by 4 frame has 2 * (6 + 4) - 4 = 16 cells. Style 0 draws with spaces, which are not 0,
      // so its cells are counted as written too.
      auto expected = frame_cells(6, 20, sz.w, sz.h, BoxTypes[type]);
      for (const auto &[pos, ch] : expected) {
        EXPECT_EQ(s.at(pos.first, pos.second).ch, ch) << pos.first << "," << pos.second;
        EXPECT_EQ(s.attr(pos.first, pos.second), 0x3B);
      }
      // The inside (and everything else) is left as it was.
      EXPECT_EQ(changed_cells(before, s).size(), expected.size());
      EXPECT_EQ(s.cursor_row, sz.last_row);
      EXPECT_EQ(s.cursor_col, sz.last_col);
    }
}

TEST_F(ScrColour, FrameRequestsOutsideTheTableOrTooSmallDrawNothing) {
  Screen before = m.screen();
  // Styles run from 0 to 5 and both sides must be at least 2. The first rows step outside the
  // table with a good size; the others use a valid style with a side that is too small, zero or
  // negative.
  const struct {
    int16_t w, h, type;
  } cases[] = {{6, 4, 6}, {6, 4, -1}, {6, 4, 99}, {1, 4, 5}, {6, 1, 5}, {0, 0, 5}, {-3, 4, 1}};
  for (const auto &c : cases) ScrDrawRect(6, 20, c.w, c.h, 0x3B, c.type);
  EXPECT_TRUE(same_cells(before, m.screen()));
}

}  // namespace
