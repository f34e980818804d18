// SPDX-License-Identifier: GPL-2.0-or-later
// The timed key wait, the red message boxes and the orderly end of the
// screen, on the software PC with its virtual clock.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "support/screen_watch.h"
#include "ui/scrio.h"
#include "ui/wincode.h"

using kestrivo::machine::key_named;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Screen;
using kestrivo::test::changed_cells;
using kestrivo::test::same_cells;
using kestrivo::test::start_windows_over_pattern;
using kestrivo::test::ScreenWatch;

namespace {

// The machine's clock counts microseconds.
constexpr uint64_t kSecond = 1000000;

// The code under test runs directly in the test, not in a session, and acts on m for as long as
// scope lives. m is declared first so that it exists before scope and outlives it. Tests that draw
// call start_screen() first, which keeps the background in original to compare with later.
class DialogTest : public ::testing::Test {
 protected:
  DialogTest() : scope(m) {}
  void start_screen() {
    original = start_windows_over_pattern(m);
  }
  // Presses a key and lets the BIOS put it into its buffer.
  void key_now(const char *name) {
    m.press(key_named(name));
    m.deliver_events();
  }
  bool key_waiting() {
    uint16_t k;
    // Peeking leaves the key in the buffer, so a test can ask without using it up.
    return pc_kbd_peek(&k) != 0;
  }
  Machine m;
  MachineScope scope;
  Screen original;
};

TEST_F(DialogTest, KeyDelay) {
  // The deadline is reckoned in whole seconds, so the part of a second already gone at the call is
  // lost. A wait of 3 begun at 10.9 ends at 13.0, after 2.1 seconds. Hence the range from 2 to 3,
  // and for a wait of 1 the range from 0 to 1.
  const struct {
    const char *name;
    int16_t seconds;
    const char *key;  // waiting before the call, or null
    int16_t result;
    bool key_left;
    double min_s, max_s;  // how long the call took
  } cases[] = {
      {"zero returns at once and leaves the key", 0, "a", 0, true, 0, 0.01},
      {"negative returns at once and leaves the key", -5, "a", 0, true, 0, 0.01},
      {"a waiting key ends it at once and is consumed", 3, "a", 1, false, 0, 0.01},
      {"an extended key is consumed whole", 3, "F1", 1, false, 0, 0.01},
      {"no key: the deadline, in whole seconds", 3, nullptr, 0, false, 2, 3.001},
      {"one second can end almost at once", 1, nullptr, 0, false, 0, 1.001},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    while (key_waiting()) pc_kbd_read();
    if (c.key) key_now(c.key);
    uint64_t t0 = m.now_us();
    EXPECT_EQ(KeyDelay(c.seconds), c.result);
    double took = double(m.now_us() - t0) / kSecond;
    EXPECT_GE(took, c.min_s);
    EXPECT_LE(took, c.max_s);
    // For zero and negative waits the key must still be there, which shows that the buffer was not
    // read.
    EXPECT_EQ(key_waiting(), c.key_left);
  }
}

TEST_F(DialogTest, KeyDelayEndsWhenAKeyComesDuringTheWait) {
  uint64_t t0 = m.now_us();
  // The key is set to come halfway through a second, so a return at 2.5 shows that the wait looks
  // for keys all the time and not just when a second turns.
  m.press_at(t0 + 2 * kSecond + kSecond / 2, key_named("ENTER"));
  EXPECT_EQ(KeyDelay(60), 1);
  EXPECT_NEAR(double(m.now_us() - t0) / kSecond, 2.5, 0.01);
  EXPECT_FALSE(key_waiting());
}

TEST_F(DialogTest, AlertWindowGeometry) {
  start_screen();
  // A fitted box is its text plus 8 wide, so 10 characters give 18 and none give 8. Without
  // fitting it is 41 wide whatever the text. The column is (81 - width) / 2 rounded down: (81 -
  // 18) / 2 = 31.
  const struct {
    std::string text;
    int16_t autofit;
    int col, width;
  } cases[] = {
      {"0123456789", 1, 31, 18},
      {"0123456789", 0, 20, 41},
      {"Missing KESTRIVO.INI file, can't continue.", 1, 15, 50},
      {std::string(37, 'm'), 0, 20, 41},
      {"", 1, 36, 8},
      {std::string(70, 'm'), 1, 1, 78},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    HWND h = AlertWindow(" Head ", c.text.c_str(), c.autofit);
    ASSERT_NE(h, 0);
    EXPECT_EQ(WinGetWindowRow(h), 8);
    EXPECT_EQ(WinGetWindowCol(h), c.col);
    // The window functions count the inside, without the frame: 2 columns less, and 3 rows between
    // the frame rows 8 and 12.
    EXPECT_EQ(WinGetWindowWidth(h), c.width - 2);
    EXPECT_EQ(WinGetWindowHeight(h), 3);
    Screen s = m.screen();
    EXPECT_EQ(s.at(8, c.col).ch, 0xDB);
    EXPECT_EQ(s.at(12, c.col + c.width - 1).ch, 0xDB);
    EXPECT_EQ(s.attr(8, c.col), 0x47);
    EXPECT_EQ(s.attr(11, c.col + 1), 0x47);  // row 3 free, in the box colour
    const std::string &text = c.text;
    // For the 18 wide box at column 31 this is 31 + (16 - 6) / 2 = 36, where 6 is the length of "
    // Head ".
    int head_col = c.col + (c.width - 2 - 6) / 2;
    EXPECT_EQ(s.text(9, head_col, 6), " Head ");
    EXPECT_EQ(s.attr(9, head_col + 1), 0xCF);
    if (!text.empty()) {
      int text_col = c.col + (c.width - 2 - static_cast<int>(text.size())) / 2;
      EXPECT_EQ(s.text(10, text_col, static_cast<int>(text.size())), text);
      EXPECT_EQ(s.attr(10, text_col), 0x4F);
    }
    // Not one cell outside the box may change, so the box casts no shadow and its text does not
    // run over.
    for (auto [row, col] : changed_cells(original, s)) {
      ASSERT_GE(row, 8);
      ASSERT_LE(row, 12);
      ASSERT_GE(col, c.col);
      ASSERT_LT(col, c.col + c.width);
    }
    WinDestroyWindow(h);
    EXPECT_TRUE(same_cells(original, m.screen()));
  }
}

// When the prompt of a box appears and when the box goes.
struct Timing {
  int64_t prompt_us = -1;
  int64_t closed_us = -1;
};

TEST_F(DialogTest, ErrorWindowShowsItsPromptAfterThreeSecondsAndClosesSixtyLater) {
  start_screen();
  uint64_t t0 = m.now_us();
  Timing t;
  bool text_at_once = false;
  {
    // The watch takes pictures of the screen while ErrorWindow blocks, as the test cannot look in
    // between. finish() comes before the questions to it.
    ScreenWatch watch(m, 1000);
    ErrorWindow("Drive not ready");
    watch.finish();
    t.prompt_us = watch.first_time(
        [](const Screen &s) { return s.text(11, 26, 27) == " Press any key to continue "; });
    for (const auto &shot : watch.shots())
      if (shot.screen.text(10, 32, 15) == "Drive not ready") {
        // Looks at the first picture with the text: it must come within a tenth of a second, long
        // before the prompt.
        text_at_once = shot.us - t0 < kSecond / 10;
        break;
      }
  }
  EXPECT_TRUE(text_at_once);
  ASSERT_GE(t.prompt_us, 0);
  double prompt_s = double(t.prompt_us - int64_t(t0)) / kSecond;
  EXPECT_GT(prompt_s, 2.0);
  EXPECT_LE(prompt_s, 3.01);
  double total_s = double(m.now_us() - t0) / kSecond;
  // The second wait is 60 whole seconds and so lasts between 59 and 60, counted from the prompt
  // and not from the opening.
  EXPECT_GT(total_s, prompt_s + 59.0);
  EXPECT_LE(total_s, prompt_s + 60.01);
  EXPECT_TRUE(same_cells(original, m.screen()));
}

TEST_F(DialogTest, ErrorWindowKeyInTheFirstSecondsClosesItWithoutPrompt) {
  start_screen();
  uint64_t t0 = m.now_us();
  // The first wait lasts at least 2 seconds, so a key after 1 falls safely before the prompt.
  m.press_at(t0 + kSecond, key_named("SPACE"));
  int64_t prompt;
  {
    ScreenWatch watch(m, 1000);
    ErrorWindow("Drive not ready");
    watch.finish();
    prompt = watch.first_time([](const Screen &s) { return s.text(11, 27, 5) == "Press"; });
  }
  // The watch gives -1 when no picture matched, so the prompt was not shown even briefly.
  EXPECT_EQ(prompt, -1);
  EXPECT_LT(m.now_us() - t0, 2 * kSecond);
  EXPECT_TRUE(same_cells(original, m.screen()));
  EXPECT_FALSE(key_waiting());
}

TEST_F(DialogTest, NoticeWindowTakesTheWholeExtendedKeyOrClosesAfterTenSeconds) {
  start_screen();
  uint64_t t0 = m.now_us();
  m.press_at(t0 + 4 * kSecond, key_named("F1"));
  {
    ScreenWatch watch(m, 1000);
    NoticeWindow("Not flashable");
    watch.finish();
    // Fitted: 13 + 8 = 21 wide at column 29, a blank header, the text on row 2.
    int64_t shown = watch.first_time([](const Screen &s) {
      return s.text(10, 32, 13) == "Not flashable" && s.attr(10, 32) == 0x4F &&
             s.at(8, 29).ch == 0xDB && s.at(8, 49).ch == 0xDB;
    });
    EXPECT_GE(shown, 0);
  }
  EXPECT_NEAR(double(m.now_us() - t0) / kSecond, 4.0, 0.01);
  EXPECT_FALSE(key_waiting());
  // The console read beneath sees nothing of F1 (no 0, then 3Bh).
  m.press_at(m.now_us() + kSecond, key_named("x"));
  EXPECT_EQ(pc_getch(), 'x');
  EXPECT_TRUE(same_cells(original, m.screen()));

  t0 = m.now_us();
  // The same box with no key at all: a wait of 10 whole seconds, which lasts between 9 and 10.
  NoticeWindow("Not flashable");
  double took = double(m.now_us() - t0) / kSecond;
  EXPECT_GT(took, 9.0);
  EXPECT_LE(took, 10.01);
}

TEST_F(DialogTest, WithoutAFreeHandleTheBoxesAreNotShownButStillWait) {
  start_screen();
  // Twenty open windows use up the handles, so the next box cannot be made.
  for (int i = 0; i < 20; i++) WinCreateWindow(1, 1, 4, 3, 0x07, 5, 0x07, 0);
  Screen full = m.screen();
  EXPECT_EQ(AlertWindow(" x ", "y", 1), 0);
  uint64_t t0 = m.now_us();
  ErrorWindow("nobody sees this");
  // Both waits, 3 and 60 seconds, must run although there is no box. The key wait does not depend
  // on the window.
  EXPECT_GT(m.now_us() - t0, 62 * kSecond);
  EXPECT_TRUE(same_cells(full, m.screen()));
  // Closing handle 0, which AlertWindow gives when it fails, does nothing but return 0, so a
  // caller may pass it on.
  EXPECT_EQ(WinDestroyWindow(0), 0);
}

TEST(EndWindows, LeavesABlankScreenInTheUsersColoursAndTheCursorBack) {
  // The last case starts with 9Eh, a blinking cell. The screen must come back as 1Eh, the same
  // colours without the top bit, or all of it would blink.
  const struct {
    uint8_t start_attr, end_attr;
  } cases[] = {{0x07, 0x07}, {0x1E, 0x1E}, {0x9E, 0x1E}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int(c.start_attr));
    Machine fresh;
    MachineScope s2(fresh);
    // DOS left the cursor on a cell in the user's colours.
    pc_video_set_cursor_shape(0x0607);
    // The cursor and the cell under it are set before WinInitialize, because the user's colours
    // and cursor shape have to be there when the windows start.
    pc_video_set_cursor_pos(0, 12, 40);
    pc_video_write_char_attr('C', 0, c.start_attr, 1);
    WinInitialize();
    ScrCursorOff();
    WinClearScreen(0, 0);
    // Two overlapping windows are left open on purpose: EndWindows has to close them itself, which
    // the checks on the handles and the heap show.
    HWND a = WinCreateWindow(8, 10, 60, 11, 0x1F, 5, 0x1F, 1);
    WinCreateWindow(9, 12, 20, 5, 0x47, 5, 0x47, 0);
    WinCenterText(a, 2, "still open", 0x1E);
    EndWindows();
    Screen s = fresh.screen();
    for (int r = 1; r <= 25; r++)
      for (int col = 1; col <= 80; col++) {
        ASSERT_EQ(s.at(r, col).ch, ' ') << r << "," << col;
        ASSERT_EQ(s.attr(r, col), c.end_attr) << r << "," << col;
      }
    EXPECT_EQ(s.cursor_row, 1);
    EXPECT_EQ(s.cursor_col, 1);
    EXPECT_EQ(fresh.video().cursor_shape(), 0x0607);
    for (int h = 0; h <= 20; h++) EXPECT_EQ(WinHandle[h], nullptr);
    // No block left means that the windows and whatever they had saved were freed.
    EXPECT_EQ(fresh.heap().blocks(), 0u);
  }
}

}  // namespace
