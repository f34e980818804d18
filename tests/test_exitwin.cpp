// SPDX-License-Identifier: GPL-2.0-or-later
// The completion screen: both variants, and that it stays for good.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "support/run_stage.h"
#include "support/screen_watch.h"
#include "ui/wincode.h"

using kestrivo::machine::key_named;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Outcome;
using kestrivo::machine::Screen;
using kestrivo::test::outcome_of;
using kestrivo::test::ScreenWatch;

namespace {

constexpr uint64_t kSecond = 1000000;
// The blanks at both ends belong to the text. Its 48 characters start at screen column 10 + (58 -
// 48) / 2 = 15, and sizeof counts one more for the closing zero.
const char kPowerDown[] = " Please power down your computer and drive now. ";

// Window position (r, c) is screen (9 + r, 10 + c); the interior is 58 wide.
int centre_col(const std::string &text) { return 10 + (58 - static_cast<int>(text.size())) / 2; }

// What one showing of the window leaves behind. A power_down_s still at -1 means the last line
// never came, and that value fails the time checks of both tests.
struct ExitRun {
  Screen screen;
  double power_down_s = -1;  // when the last line appeared
  Outcome outcome = Outcome::running;
};

// Times count from t0, just before the window opens. The key has to be queued and the watch set up
// before the call, because ExitWindow is expected to idle for good; outcome_of then gives control
// back with the way it ended.
ExitRun run_exit_window(Machine &m, int16_t ok, bool key) {
  // The intro has made the title readable by now.
  ConvertString(ApplicString);
  uint64_t t0 = m.now_us();
  if (key) m.press_at(t0 + kSecond, key_named("ENTER"));
  ExitRun r;
  ScreenWatch watch(m, 1000);
  r.outcome = outcome_of([&] { ExitWindow(ok); });
  watch.finish();
  int64_t at = watch.first_time([](const Screen &s) {
    return s.text(17, centre_col(kPowerDown), int(sizeof kPowerDown - 1)) == kPowerDown;
  });
  // Both times are signed before the subtraction; a negative one means no match and leaves the
  // default in place.
  if (at >= 0) r.power_down_s = double(at - int64_t(t0)) / kSecond;
  r.screen = m.screen();
  return r;
}

TEST(ExitWindow, Variants) {
  const struct {
    int16_t ok;
    uint8_t clr;
    const char *rows[4];  // rows 3 to 6
    uint8_t row3_clr;
  } cases[] = {
      {1,
       0x1F,
       {"Firmware update complete.", "The drive is ready to be used after your system",
        "and drive have been powered down and restarted.",
        "Please remove any disks from your A: floppy drive."},
       0x1E},
      {0,
       0x4F,
       {"Firmware update failed to complete.", "",
        "Please retry to flash the drive after restarting", "your drive and system."},
       0x4F},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.ok);
    Machine m;
    MachineScope scope(m);
    WinInitialize();
    WinClearScreen(0, 0);
    ExitRun r = run_exit_window(m, c.ok, false);
    const Screen &s = r.screen;
    EXPECT_EQ(r.outcome, Outcome::idle_forever);
    // Opposite corners of the frame, window (0, 0) and (9, 59): 10 rows by 60 columns.
    EXPECT_EQ(s.at(9, 10).ch, 0xDB);
    EXPECT_EQ(s.attr(9, 10), c.clr);
    EXPECT_EQ(s.at(18, 69).ch, 0xDB);
    EXPECT_EQ(s.attr(18, 69), c.clr);
    // The title band is black across the interior, the title centred on it.
    std::string title = ApplicString;
    EXPECT_EQ(s.text(10, centre_col(title), static_cast<int>(title.size())), title);
    for (int col = 11; col <= 68; col++) ASSERT_EQ(s.attr(10, col), 0x0F) << col;
    for (int i = 0; i < 4; i++) {
      std::string text = c.rows[i];
      int row = 12 + i;
      // An empty text has no first cell whose colour could be checked, so the row's whole
      // interior, columns 11 to 68, must be blank instead.
      if (text.empty()) {
        EXPECT_EQ(s.text(row, 11, 58), std::string(58, ' '));
        continue;
      }
      EXPECT_EQ(s.text(row, centre_col(text), static_cast<int>(text.size())), text) << row;
      EXPECT_EQ(s.attr(row, centre_col(text)), i == 0 ? c.row3_clr : c.clr) << row;
    }
    EXPECT_EQ(s.attr(17, centre_col(kPowerDown)), c.clr);
    // With no key pressed the line follows after a pause of more than 2 and at most 3 seconds,
    // plus 0.01 of tolerance.
    EXPECT_GT(r.power_down_s, 2.0);
    EXPECT_LE(r.power_down_s, 3.01);
  }
}

TEST(ExitWindow, AKeyOnlyBringsTheLastLineSooner) {
  Machine m;
  MachineScope scope(m);
  WinInitialize();
  ExitRun r = run_exit_window(m, 1, true);
  // The key at one second cuts the pause short, but the outcome below is still idle_forever: no
  // key leaves this screen.
  EXPECT_NEAR(r.power_down_s, 1.0, 0.01);
  EXPECT_EQ(r.outcome, Outcome::idle_forever);
  EXPECT_EQ(r.screen.text(17, centre_col(kPowerDown), int(sizeof kPowerDown - 1)), kPowerDown);
}

}  // namespace
