// SPDX-License-Identifier: GPL-2.0-or-later
// The window manager on the software PC: handles, save-under, the explode
// animation, window coordinates, clipping and centring, hide/show/move.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "machine/machine.h"
#include "support/screen_watch.h"
#include "ui/scrio.h"
#include "ui/win.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Screen;
using kestrivo::test::changed_cells;
using kestrivo::test::paint_pattern;
using kestrivo::test::same_cells;
using kestrivo::test::start_windows_over_pattern;
using kestrivo::test::ScreenWatch;

namespace {

// Longer than the 58 inner columns it is written to, so clipping has to cut it.
const std::string kBlanks78(78, ' ');

// As in any fixture that hands its machine to a scope, m is declared first. The options default to
// empty because TEST_F constructs the fixture without arguments.
class WinTest : public ::testing::Test {
 protected:
  explicit WinTest(MachineOptions o = {}) : m(o), scope(m) {
    original = start_windows_over_pattern(m);
  }
  HWND open_blue(int16_t row, int16_t col, int16_t w, int16_t h, int16_t explode = 1,
                 int16_t type = 5) {
    // The attribute before the border type is for the interior, the one after it for the frame.
    return WinCreateWindow(row, col, w, h, 0x1F, type, 0x1E, explode);
  }
  Machine m;
  MachineScope scope;
  Screen original;
};

// The far edges are exclusive: a window at row 3 with height 10 covers rows 3 to 12.
bool inside(int row, int col, int r0, int c0, int w, int h) {
  return row >= r0 && row < r0 + h && col >= c0 && col < c0 + w;
}

// Twenty windows fill the table. After number 7 is closed the next one gets 7 again, and
// WinTerminate has to release the memory of all that are still open.
TEST_F(WinTest, HandlesAreTheLowestFreeOneToTwenty) {
  for (HWND expected = 1; expected <= 20; expected++)
    EXPECT_EQ(open_blue(2, 2, 10, 5, 0), expected);
  Screen full = m.screen();
  EXPECT_EQ(open_blue(2, 2, 10, 5, 0), 0);
  EXPECT_TRUE(same_cells(full, m.screen()));  // the 21st draws nothing
  EXPECT_EQ(WinDestroyWindow(7), 1);
  EXPECT_EQ(open_blue(2, 2, 10, 5, 0), 7);
  WinTerminate();
  EXPECT_EQ(m.heap().blocks(), 0u);
}

TEST_F(WinTest, ClosingWhatIsNotOpenReturnsZeroAndChangesNothing) {
  HWND h = open_blue(3, 3, 12, 6);
  ASSERT_EQ(WinDestroyWindow(h), 1);
  // One handle just closed, zero, a negative one and two past the limit of twenty: none may reach
  // a window or touch the heap.
  for (HWND bad : {h, HWND(0), HWND(-1), HWND(21), HWND(300)}) EXPECT_EQ(WinDestroyWindow(bad), 0);
  EXPECT_TRUE(same_cells(original, m.screen()));
  EXPECT_EQ(m.heap().blocks(), 0u);
}

// A save-under takes two bytes a cell. The 10 x 5 window needs 100 and fits in the same heap, and
// its handle 1 shows that the failed call used up no slot.
TEST(WinHeap, NoRoomMeansNoWindowNoDrawingAndNoHandleTaken) {
  MachineOptions o;
  o.heap_limit = 600;  // a 60 x 11 save-under needs 1320 bytes
  Machine m(o);
  MachineScope scope(m);
  Screen before = start_windows_over_pattern(m);
  EXPECT_EQ(WinCreateWindow(8, 10, 60, 11, 0x1F, 5, 0x1F, 1), 0);
  EXPECT_TRUE(same_cells(before, m.screen()));
  EXPECT_EQ(m.heap().blocks(), 0u);
  EXPECT_EQ(WinCreateWindow(8, 10, 10, 5, 0x1F, 5, 0x1F, 1), 1);
}

// The cases include the full screen, a window ending exactly at row 25 and column 80, and a 3 x 3
// one whose interior is a single cell. Each is closed before the next opens, so the handle is 1
// every time.
TEST_F(WinTest, OpeningPaintsBackgroundAndFrameThenClosingRestoresEveryCell) {
  const struct {
    int16_t row, col, w, h, explode;
  } cases[] = {{8, 10, 60, 11, 1}, {8, 10, 60, 11, 0}, {1, 1, 80, 25, 1}, {1, 1, 80, 25, 0},
               {20, 70, 11, 6, 1}, {5, 5, 3, 3, 1},    {5, 5, 3, 3, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.row << "," << c.col << " " << c.w << "x" << c.h
                                    << " explode " << c.explode);
    HWND h = open_blue(c.row, c.col, c.w, c.h, c.explode);
    ASSERT_EQ(h, 1);
    Screen s = m.screen();
    int bottom = c.row + c.h - 1, right = c.col + c.w - 1;
    EXPECT_EQ(s.at(c.row, c.col).ch, 0xDB);
    EXPECT_EQ(s.at(bottom, right).ch, 0xDB);
    // The top edge is drawn with upper half blocks and the bottom edge with lower ones; the
    // corners are full blocks.
    EXPECT_EQ(s.at(c.row, c.col + 1).ch, 0xDF);
    EXPECT_EQ(s.at(bottom, c.col + 1).ch, 0xDC);
    EXPECT_EQ(s.attr(c.row, c.col), 0x1E);
    EXPECT_EQ(s.at(c.row + 1, c.col + 1).ch, ' ');
    EXPECT_EQ(s.attr(bottom - 1, right - 1), 0x1F);
    // Nothing outside the rectangle may change, since the save-under covers the window's own cells
    // and closing could not repair more.
    for (auto [row, col] : changed_cells(original, s))
      ASSERT_TRUE(inside(row, col, c.row, c.col, c.w, c.h)) << row << "," << col;
    // The screen cursor stands on window position (1, 1).
    EXPECT_EQ(s.cursor_row, c.row + 1);
    EXPECT_EQ(s.cursor_col, c.col + 1);
    EXPECT_EQ(WinDestroyWindow(h), 1);
    EXPECT_TRUE(same_cells(original, m.screen()));
  }
  EXPECT_EQ(m.heap().blocks(), 0u);
}

TEST_F(WinTest, ExplodeGrowsTheExampleWindowInTenFrames) {
  // Each frame first clears its rectangle, so the extent of the cells that
  // differ from the screen beneath steps through the frames in order.
  std::vector<std::tuple<int, int, int, int>> frames;  // top, bottom, left, right
  {
    // The inner block ends the watch once its pictures have been reduced to rectangles.
    ScreenWatch watch(m);
    open_blue(8, 10, 60, 11, 1);
    for (const auto &shot : watch.finish()) {
      // The start values lie off the 25 x 80 screen, so the first differing cell replaces them,
      // and a bottom still at 0 means that nothing differs yet.
      int top = 99, bottom = 0, left = 99, right = 0;
      for (auto [r, c] : changed_cells(original, shot.screen)) {
        top = std::min(top, r), bottom = std::max(bottom, r);
        left = std::min(left, c), right = std::max(right, c);
      }
      if (bottom == 0) continue;
      std::tuple<int, int, int, int> f{top, bottom, left, right};
      // Several pictures may show the same frame; a rectangle is noted just when it differs from
      // the one before.
      if (frames.empty() || frames.back() != f) frames.push_back(f);
    }
  }
  const std::vector<std::tuple<int, int, int, int>> expected = {
      {12, 14, 37, 42}, {11, 15, 34, 45}, {10, 16, 31, 48}, {9, 17, 28, 51}, {8, 18, 25, 54},
      {8, 18, 22, 57},  {8, 18, 19, 60},  {8, 18, 16, 63},  {8, 18, 13, 66}, {8, 18, 10, 69}};
  // Growth is one row and three columns on each side per frame. From 12-14 the rows reach 8-18 in
  // the fifth frame and stay there, while the columns go on from 37-42 to 10-69 in the tenth.
  EXPECT_EQ(frames, expected);
}

// The first frame in the example above is 6 wide and 3 high. These windows are smaller in at least
// one direction or, at 1 x 1, have no interior at all, so the frame must be cut down to fit.
TEST_F(WinTest, ExplodeOfWindowsSmallerThanItsFirstFrameStaysInsideTheWindow) {
  const struct {
    int16_t row, col, w, h;
  } cases[] = {{10, 10, 5, 3}, {10, 10, 6, 2}, {10, 10, 3, 3}, {10, 10, 1, 1}, {10, 10, 4, 2}};
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    // Cells are gathered over all pictures, because a frame that strayed outside could be painted
    // over again before the window is finished.
    std::set<std::pair<int, int>> touched;
    HWND h;
    {
      ScreenWatch watch(m);
      h = WinCreateWindow(c.row, c.col, c.w, c.h, 0x1F, 5, 0x1F, 1);
      for (const auto &shot : watch.finish())
        for (auto cell : changed_cells(original, shot.screen)) touched.insert(cell);
    }
    for (auto [row, col] : touched)
      EXPECT_TRUE(inside(row, col, c.row, c.col, c.w, c.h)) << row << "," << col;
    // Same picture as without the animation.
    Screen exploded = m.screen();
    // The exploded window has to go before the plain one opens, or the second would save and
    // restore the first one's picture.
    WinDestroyWindow(h);
    EXPECT_TRUE(same_cells(original, m.screen()));
    h = WinCreateWindow(c.row, c.col, c.w, c.h, 0x1F, 5, 0x1F, 0);
    EXPECT_TRUE(same_cells(exploded, m.screen()));
    WinDestroyWindow(h);
  }
}

// A save-under holds what lay there when its window opened, including parts of the windows below.
// Closing in reverse order therefore peels off one layer at a time; here window c lies within b
// and both cover part of a.
TEST_F(WinTest, OverlappingWindowsClosedInReverseOrderRestoreTheScreen) {
  HWND a = open_blue(3, 5, 40, 12);
  WinSetCursorPos(a, 2, 2);
  WinTextOut(a, "under the second window", 0x1E);
  Screen with_a = m.screen();
  HWND b = WinCreateWindow(8, 20, 50, 10, 0x47, 5, 0x47, 0);
  HWND c = WinCreateWindow(10, 30, 20, 5, 0x2F, 5, 0x2F, 1);
  WinDestroyWindow(c);
  WinDestroyWindow(b);
  EXPECT_TRUE(same_cells(with_a, m.screen()));
  WinDestroyWindow(a);
  EXPECT_TRUE(same_cells(original, m.screen()));
}

// Closing 1 first puts the original back over its whole area. Closing 2 then writes back its older
// copy, so rows 8 to 12, columns 20 to 34, show window 1 again although it is closed. This is the
// required result, not an accident of the test.
TEST_F(WinTest, TerminateClosesInAscendingOrderSoTheLaterSaveUnderWins) {
  HWND a = open_blue(3, 5, 30, 10);
  Screen with_a = m.screen();
  HWND b = WinCreateWindow(8, 20, 30, 10, 0x47, 5, 0x47, 0);
  ASSERT_EQ(a, 1);
  ASSERT_EQ(b, 2);
  WinTerminate();
  Screen s = m.screen();
  for (int r = 1; r <= 25; r++)
    for (int col = 1; col <= 80; col++) {
      // Where the two overlap, window 2 had saved window 1 as it was then.
      const Screen &want = inside(r, col, 3, 5, 30, 10) && inside(r, col, 8, 20, 30, 10)
                               ? with_a
                               : original;
      ASSERT_EQ(s.at(r, col).ch, want.at(r, col).ch) << r << "," << col;
      ASSERT_EQ(s.attr(r, col), want.attr(r, col)) << r << "," << col;
    }
  // The table is indexed by the handle itself, with no shift by one.
  EXPECT_EQ(WinHandle[1], nullptr);
  EXPECT_EQ(WinHandle[2], nullptr);
  EXPECT_EQ(m.heap().blocks(), 0u);
}

TEST_F(WinTest, BorderTypesNinetyNineAndOtherValues) {
  // Type 99 has no frame, so the inner size equals the outer size and position (1, 1) is the
  // corner cell, screen (2, 2).
  HWND none = open_blue(2, 2, 10, 4, 0, 99);
  EXPECT_EQ(WinGetWindowWidth(none), 10);
  EXPECT_EQ(WinGetWindowHeight(none), 4);
  WinSetCursorPos(none, 1, 1);
  WinTextOut(none, "0123456789ABC", 0x1E);
  Screen s = m.screen();
  EXPECT_EQ(s.text(2, 2, 11), "0123456789" + original.text(2, 12, 1));  // clipped at 10
  EXPECT_EQ(s.at(5, 2).ch, ' ');   // no frame: the corner cell is plain background
  EXPECT_EQ(s.attr(5, 11), 0x1F);
  WinDestroyWindow(none);

  // Any type without a drawing of its own, such as 7, still gives up one cell on each side: 10
  // wide leaves 8, and (1, 1) is screen (3, 3).
  HWND seven = open_blue(2, 2, 10, 4, 0, 7);
  EXPECT_EQ(WinGetWindowWidth(seven), 8);
  WinSetCursorPos(seven, 1, 1);
  WinTextOut(seven, "abc", 0x1E);
  s = m.screen();
  EXPECT_EQ(s.text(2, 2, 10), "          ");  // margin in the window attribute
  EXPECT_EQ(s.attr(2, 2), 0x1F);
  EXPECT_EQ(s.text(3, 2, 4), " abc");
  WinDestroyWindow(seven);
  EXPECT_TRUE(same_cells(original, m.screen()));
}

// The inner right edge is window column 58, so text from column 50 has room for 58 - 50 + 1 = 9
// characters. Column 59 is the frame and takes none.
TEST_F(WinTest, TextOutIsClippedAtTheInnerRightEdgeAndLeavesTheCursor) {
  HWND h = open_blue(8, 10, 60, 11);  // inner width 58
  ASSERT_EQ(WinGetWindowWidth(h), 58);
  const struct {
    int16_t col;
    const char *text;
    int written;
  } cases[] = {{1, kBlanks78.c_str(), 58}, {50, "ABCDEFGHIJKLMNOP", 9}, {58, "xy", 1},
               {59, "xy", 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.col);
    WinClearScreen(h, 0x1F);
    Screen before = m.screen();
    ScrSetCursorPos(24, 3);
    WinSetCursorPos(h, 3, c.col);
    // WinSetCursorPos also moves the screen cursor. It is put back at (24, 3) here so that the
    // checks below show whether WinTextOut moves it.
    ScrSetCursorPos(24, 3);
    WinTextOut(h, c.text, 0x0F);
    Screen s = m.screen();
    // The blank text counts too: its cells differ from the cleared ones by attribute 0x0F alone.
    EXPECT_EQ(changed_cells(before, s).size(), static_cast<size_t>(c.written));
    EXPECT_EQ(s.text(11, 10 + c.col, c.written), std::string(c.text, c.written));
    if (c.written) {
      EXPECT_EQ(s.attr(11, 10 + c.col + c.written - 1), 0x0F);
    }
    EXPECT_EQ(s.cursor_row, 24);
    EXPECT_EQ(s.cursor_col, 3);
  }
  // The window cursor does not advance: the next text lands on the same cells.
  WinSetCursorPos(h, 2, 5);
  // Both texts start at window column 5, screen column 15, so "AB" covers the first two letters of
  // "first".
  WinTextOut(h, "first", 0x1F);
  WinTextOut(h, "AB", 0x1F);
  EXPECT_EQ(m.screen().text(10, 15, 5), "ABrst");
}

// The start column is half of 58 minus the length, rounded down: 27 letters give 31 / 2 = 15. For
// 59 the difference would be -1; taken as unsigned it is huge, its half lies far beyond the right
// edge, and nothing is written.
TEST_F(WinTest, CenterTextColumnsIncludingTheUnsignedWrap) {
  // Inner width 58; window column c is screen column 10 + c.
  const struct {
    int len;
    int column;  // window column where the text starts; -1: nothing written
  } cases[] = {{34, 12}, {27, 15}, {1, 28}, {57, 0}, {58, 0}, {59, -1}, {60, -1}, {255, -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.len);
    HWND h = open_blue(8, 10, 60, 11);
    Screen before = m.screen();
    std::string text(c.len, 'x');
    WinCenterText(h, 4, text.c_str(), 0x1E);
    Screen s = m.screen();
    // The record is read through this pointer before the window is destroyed, in both branches.
    PWINDATA w = WinCvtHandle(h);
    EXPECT_EQ(w->cCurRow, 4);
    if (c.column < 0) {
      EXPECT_TRUE(same_cells(before, s));
      // The out-of-range column is still stored in the window, along with the row.
      EXPECT_GT(w->cCurCol, 58);
      WinDestroyWindow(h);
      continue;
    }
    EXPECT_EQ(w->cCurCol, c.column);
    // Column 0 is the left frame cell; the text then ends one or two
    // cells short of the inner right edge.
    int shown = std::min(c.len, 58 - c.column + 1);
    EXPECT_EQ(s.text(12, 10 + c.column, shown), std::string(shown, 'x'));
    EXPECT_EQ(changed_cells(before, s).size(), static_cast<size_t>(shown));
    WinDestroyWindow(h);
  }
}

// A position is turned down when row and column are both too large. With one of them in range it
// is accepted, even on the frame.
TEST_F(WinTest, CursorPositionIsRefusedOnlyWhenBothCoordinatesAreBeyond) {
  HWND h = open_blue(8, 10, 60, 11);  // inner 58 x 9
  WinSetCursorPos(h, 10, 1);          // bottom frame row
  Screen s = m.screen();
  EXPECT_EQ(s.cursor_row, 18);
  EXPECT_EQ(s.cursor_col, 11);
  // Row 10 and column 59 are both past 9 and 58, so the window keeps (10, 1) from the call before.
  WinSetCursorPos(h, 10, 59);
  EXPECT_EQ(WinCvtHandle(h)->cCurRow, 10);
  EXPECT_EQ(WinCvtHandle(h)->cCurCol, 1);
  EXPECT_EQ(m.screen().cursor_col, 11);
  WinSetCursorPos(h, 3, 0);  // left frame, accepted
  EXPECT_EQ(m.screen().cursor_col, 10);
  WinSetCursorPos(0, 20, 40);  // handle 0: the screen
  EXPECT_EQ(m.screen().cursor_row, 20);
  EXPECT_EQ(m.screen().cursor_col, 40);
  // An unknown handle is ignored and does not fall back to the screen as handle 0 does.
  WinSetCursorPos(5, 2, 2);  // no such window
  EXPECT_EQ(m.screen().cursor_row, 20);
}

TEST_F(WinTest, ClearScreenAndScrolling) {
  HWND h = open_blue(5, 5, 20, 6);  // inner 18 x 4 at (6, 6)
  // Rows are filled with their own digit, so a scroll shows which row moved where.
  for (int16_t r = 1; r <= 4; r++) {
    WinSetCursorPos(h, r, 1);
    WinTextOut(h, std::string(18, static_cast<char>('0' + r)).c_str(), 0x1E);
  }
  WinScrollWindowUp(h);
  Screen s = m.screen();
  // Row 2 has moved to the top, and the freed bottom row is blank in the window attribute, not in
  // the text's 0x1E.
  EXPECT_EQ(s.text(6, 6, 18), std::string(18, '2'));
  EXPECT_EQ(s.text(9, 6, 18), std::string(18, ' '));
  EXPECT_EQ(s.attr(9, 6), 0x1F);
  EXPECT_EQ(s.at(5, 5).ch, 0xDB);

  WinClearScreen(h, 0x2A);
  s = m.screen();
  // Clearing also makes the given attribute the window's own, which later scrolls use for their
  // blank line.
  EXPECT_EQ(WinGetWindowClr(h), 0x2A);
  for (int r = 6; r <= 9; r++) EXPECT_EQ(s.text(r, 6, 18), std::string(18, ' '));
  // Column 23 is the last inner one; column 24, checked below, is the right frame.
  EXPECT_EQ(s.attr(7, 23), 0x2A);
  EXPECT_EQ(s.attr(5, 5), 0x1E);  // frame untouched
  EXPECT_EQ(s.attr(7, 24), 0x1E);

  WinSetCursorPos(h, 1, 1);
  WinTextOut(h, "top", 0x2F);
  WinScrollWindowDown(h);
  s = m.screen();
  EXPECT_EQ(s.text(7, 6, 3), "top");
  EXPECT_EQ(s.attr(6, 6), 0x2A);  // the new blank line takes the new attribute

  // Handle 0 clears the whole screen, across the window that is still open.
  WinClearScreen(0, 0x00);
  s = m.screen();
  for (int r = 1; r <= 25; r++) ASSERT_EQ(s.row_text(r), std::string(80, ' '));
  EXPECT_EQ(s.attr(25, 80), 0x00);
}

TEST_F(WinTest, AccessorsGiveOuterCornerInnerSizeAndZeroForNoWindow) {
  HWND h = WinCreateWindow(4, 6, 30, 8, 0x47, 5, 0x4F, 0);
  EXPECT_EQ(WinGetWindowRow(h), 4);
  EXPECT_EQ(WinGetWindowCol(h), 6);
  EXPECT_EQ(WinGetWindowWidth(h), 28);
  EXPECT_EQ(WinGetWindowHeight(h), 6);
  EXPECT_EQ(WinGetWindowClr(h), 0x47);
  EXPECT_EQ(WinGetWindowBdrClr(h), 0x4F);
  EXPECT_EQ(WinGetBorderType(h), 5);
  for (HWND bad : {HWND(0), HWND(2), HWND(-1), HWND(21)}) {
    // Joining the results with OR gives 0 only if every one of them is 0. Handle 2 is within range
    // but not open.
    EXPECT_EQ(WinGetWindowRow(bad) | WinGetWindowCol(bad) | WinGetWindowWidth(bad) |
                  WinGetWindowHeight(bad) | WinGetWindowClr(bad) | WinGetWindowBdrClr(bad) |
                  WinGetBorderType(bad),
              0);
    EXPECT_EQ(WinCvtHandle(bad), nullptr);
  }
}

// Hiding exchanges the window's cells with what lay beneath and showing exchanges them back. Each
// returns 1 when it did so, and 0 when the window was already in that state or does not exist.
TEST_F(WinTest, HideShowAndMove) {
  HWND h = open_blue(5, 5, 20, 6);
  WinSetCursorPos(h, 2, 2);
  WinTextOut(h, "mine", 0x1E);
  Screen shown = m.screen();

  EXPECT_EQ(WinHideWindow(h), 1);
  EXPECT_TRUE(same_cells(original, m.screen()));
  EXPECT_EQ(WinHideWindow(h), 0);  // a second hide keeps the window's cells
  EXPECT_EQ(WinShowWindow(h), 1);
  EXPECT_TRUE(same_cells(shown, m.screen()));
  EXPECT_EQ(WinShowWindow(h), 0);

  // Moving a shown window, onto an overlapping place, carries its cells.
  WinMoveWindow(h, 7, 12);
  Screen moved = m.screen();
  // The text at window position (2, 2) moves with the corner: 7 + 2 and 12 + 2.
  EXPECT_EQ(moved.text(9, 14, 4), "mine");
  // Differences are allowed in the new rectangle alone, so the part of the old place not covered
  // again must have been restored.
  for (auto [row, col] : changed_cells(original, moved))
    ASSERT_TRUE(inside(row, col, 7, 12, 20, 6)) << row << "," << col;
  EXPECT_EQ(WinGetWindowRow(h), 7);

  // Moving a hidden window: showing takes the save-under at the new place.
  WinHideWindow(h);
  WinMoveWindow(h, 15, 50);
  // While hidden, a move changes the stored position and paints nothing.
  EXPECT_TRUE(same_cells(original, m.screen()));
  WinShowWindow(h);
  EXPECT_EQ(m.screen().text(17, 52, 4), "mine");
  WinDestroyWindow(h);
  EXPECT_TRUE(same_cells(original, m.screen()));
  EXPECT_EQ(m.heap().blocks(), 0u);
  for (HWND bad : {HWND(0), HWND(3)}) {
    EXPECT_EQ(WinHideWindow(bad), 0);
    EXPECT_EQ(WinShowWindow(bad), 0);
  }
}

// While a window is hidden its old place may be repainted by others. Output to it must not appear
// there, and closing must free its memory without writing anything back.
TEST_F(WinTest, AHiddenWindowTakesNoOutputAndClosesWithoutPainting) {
  HWND h = open_blue(5, 5, 20, 6);
  WinHideWindow(h);
  // What the screen shows there now belongs to someone else.
  ScrClearRect(1, 1, 80, 25, 0x70);
  Screen now = m.screen();
  WinSetCursorPos(h, 2, 2);
  WinTextOut(h, "lost", 0x1E);
  WinCenterText(h, 3, "lost", 0x1E);
  WinClearScreen(h, 0x2A);
  WinScrollWindowUp(h);
  WinScrollWindowDown(h);
  EXPECT_TRUE(same_cells(now, m.screen()));
  EXPECT_EQ(WinDestroyWindow(h), 1);
  EXPECT_TRUE(same_cells(now, m.screen()));
  EXPECT_EQ(m.heap().blocks(), 0u);
}

// Hiding and moving need memory for a copy of the window's cells. Without it both must give up
// before they change the screen or the window's record.
TEST(WinHeap, HideAndMoveWithoutRoomLeaveTheWindowAsItWas) {
  Machine m;
  MachineScope scope(m);
  WinInitialize();
  paint_pattern(m);
  HWND h = WinCreateWindow(2, 2, 60, 20, 0x1F, 5, 0x1F, 0);  // its cells: 2400 bytes
  std::vector<void *> blocks;
  // The heap is used up after the window has its save-under. What remains cannot hold a block of
  // 256 bytes, far less the 2400 needed.
  for (void *p; (p = pc_malloc(256)) != nullptr;) blocks.push_back(p);
  Screen before = m.screen();
  EXPECT_EQ(WinHideWindow(h), 0);
  WinMoveWindow(h, 4, 4);
  EXPECT_TRUE(same_cells(before, m.screen()));
  EXPECT_EQ(WinGetWindowRow(h), 2);
  // A null pHidden marks the window as still shown; the failed hide must leave no half-made state.
  EXPECT_EQ(WinCvtHandle(h)->pHidden, nullptr);
  for (void *p : blocks) pc_free(p);
}

}  // namespace
