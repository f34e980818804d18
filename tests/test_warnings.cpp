// SPDX-License-Identifier: GPL-2.0-or-later
// The two start-up refusals: texts, geometry, colours and their waits.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "support/screen_watch.h"
#include "ui/wincode.h"

using kestrivo::machine::key_named;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Screen;
using kestrivo::test::same_cells;
using kestrivo::test::start_windows_over_pattern;
using kestrivo::test::ScreenWatch;

namespace {

// The machine clock counts microseconds; 64-bit unsigned keeps sums with now_us() in one type.
constexpr uint64_t kSecond = 1000000;

// scope takes m by reference, so m has to stay declared ahead of it. The constructor body then
// starts the windows and keeps the patterned screen that the tests compare with at their end.
class WarningTest : public ::testing::Test {
 protected:
  WarningTest() : scope(m) {
    original = start_windows_over_pattern(m);
  }
  // Both times are made signed before subtracting, so a time before t0 comes out negative and does
  // not wrap.
  double seconds_since(uint64_t t0, int64_t at) const { return double(at - int64_t(t0)) / kSecond; }
  Machine m;
  MachineScope scope;
  Screen original;
};

TEST_F(WarningTest, SettingsRefusalBoxes) {
  const struct {
    int16_t error;
    const char *message;
    int col, width;
  } cases[] = {
      {-2, "Missing [RECORDERS] header in KESTRIVO.INI file.", 12, 56},
      {-1, "Missing KESTRIVO.INI file, can't continue.", 15, 50},
      {0, "No valid device inquiry strings found in KESTRIVO.INI file.", 6, 67},
  };
  // The three rounds share one machine whose clock runs on, hence a fresh t0 in each.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.error);
    uint64_t t0 = m.now_us();
    const std::string msg = c.message;
    const int inner = c.width - 2;
    // Centring rounds down from the frame column: 48 letters in an inner width of 54 give 12 + 3 =
    // 15. The 23-cell prompt lands on column 27 in all three cases.
    const int msg_col = c.col + (inner - static_cast<int>(msg.size())) / 2;
    const int head_col = c.col + (inner - 7) / 2;
    const int prompt_col = c.col + (inner - 23) / 2;
    // The watch must exist before the call, which returns after the box has already gone; the
    // pictures are searched afterwards.
    ScreenWatch watch(m, 1000);
    WarningIniWindow(c.error);
    watch.finish();
    auto boxed = [&](const Screen &s) {
      return s.text(10, msg_col, static_cast<int>(msg.size())) == msg;
    };
    const auto *shown = watch.first(boxed);
    ASSERT_NE(shown, nullptr);
    const Screen &s = shown->screen;
    // Rows 8 and 12 hold opposite corners, so the box is five rows high.
    EXPECT_EQ(s.at(8, c.col).ch, 0xDB);
    EXPECT_EQ(s.at(12, c.col + c.width - 1).ch, 0xDB);
    EXPECT_NE(s.at(8, c.col - 1).ch, 0xDB);
    EXPECT_EQ(s.attr(8, c.col), 0x47);
    EXPECT_EQ(s.attr(10, msg_col), 0x4F);
    EXPECT_EQ(s.text(9, head_col, 7), " Error ");
    // 0xCF is the message colour 0x4F with the top attribute bit, 0x80, added.
    EXPECT_EQ(s.attr(9, head_col + 1), 0xCF);
    auto prompted = [&](const Screen &sc) {
      return sc.text(11, prompt_col, 23) == " Press any key to quit " &&
             sc.attr(11, prompt_col) == 0x0F;
    };
    // first_time gives -1 when no picture matches, so this stops before the arithmetic uses it.
    ASSERT_GE(watch.first_time(prompted), 0);
    double prompt_s = seconds_since(t0, watch.first_time(prompted));
    EXPECT_GT(prompt_s, 2.0);
    EXPECT_LE(prompt_s, 3.01);
    double end_s = seconds_since(t0, static_cast<int64_t>(m.now_us()));
    // No key is pressed here, so the refusal ends by itself about a minute after the prompt.
    EXPECT_GT(end_s - prompt_s, 59.0);
    EXPECT_LE(end_s - prompt_s, 60.01);
    EXPECT_TRUE(same_cells(original, m.screen()));
  }
}

TEST_F(WarningTest, SettingsRefusalClosesOnAKeyWithoutThePrompt) {
  uint64_t t0 = m.now_us();
  // The call blocks, so the key has to be scheduled beforehand, at two seconds and thus ahead of
  // the prompt.
  m.press_at(t0 + 2 * kSecond, key_named("ESC"));
  ScreenWatch watch(m, 1000);
  WarningIniWindow(-1);
  watch.finish();
  // This box would show its prompt from column 27 with a leading blank, which puts "Press" at 28.
  EXPECT_EQ(watch.first_time([](const Screen &s) { return s.text(11, 28, 5) == "Press"; }), -1);
  EXPECT_LT(m.now_us() - t0, 3 * kSecond);
  EXPECT_TRUE(same_cells(original, m.screen()));
}

TEST_F(WarningTest, EnvironmentRefusal) {
  // Window position (r, c) is screen (6 + r, 10 + c); the interior is 59 wide.
  const struct {
    int16_t os;
    const char *name;
  } cases[] = {{1, "IBM OS/2."}, {2, "Microsoft Windows."}, {3, "Quarterdeck DESQview."}};
  const struct {
    int row;
    const char *text;
  } lines[] = {
      {4, "It will only run on Ms-Dos versions 3.30 or higher."},
      {6, "Please copy KESTRIVO.EXE, KESTRIVO.INI and a suitable"},
      {7, "firmware file *.CVT on to a bootable Ms-Dos floppy disk,"},
      {8, "and then start your system from this disk."},
      {9, "The flash application can then be started from the dos "},
      {10, "command prompt, and does not need any drivers installed."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.os);
    uint64_t t0 = m.now_us();
    ScreenWatch watch(m, 1000);
    WarningOsWindow(c.os);
    watch.finish();
    auto prompted = [](const Screen &s) {
      return s.text(18, 28, 23) == " Press any key to quit ";
    };
    const auto *shot = watch.first(prompted);
    ASSERT_NE(shot, nullptr);
    const Screen &s = shot->screen;
    // The fixed part has 37 characters and the DESQview name 21. From column 12 these 58 end at
    // column 69, the last one inside the frame.
    std::string first = std::string("This software cannot be started from ") + c.name;
    EXPECT_EQ(s.text(9, 12, static_cast<int>(first.size())), first);
    EXPECT_EQ(s.attr(9, 12), 0x4F);
    if (c.os == 3) {
      EXPECT_EQ(first.size(), 58u);
      EXPECT_EQ(s.at(9, 70).ch, 0xDB);  // the last character touches the frame
    }
    for (const auto &l : lines)
      EXPECT_EQ(s.text(6 + l.row, 12, static_cast<int>(std::string(l.text).size())), l.text);
    // The whole interior of the heading row is coloured, not just the word: columns 11 to 69 are
    // the 59 inner cells.
    for (int col = 11; col <= 69; col++) ASSERT_EQ(s.attr(7, col), 0x0C) << col;
    EXPECT_EQ(s.text(7, 35, 9), " WARNING ");
    EXPECT_EQ(s.at(6, 10).ch, 0xDB);
    EXPECT_EQ(s.at(19, 70).ch, 0xDB);
    EXPECT_EQ(s.attr(18, 30), 0x4F);
    double prompt_s = seconds_since(t0, static_cast<int64_t>(shot->us));
    EXPECT_GT(prompt_s, 2.0);
    EXPECT_LE(prompt_s, 3.01);
    double end_s = seconds_since(t0, static_cast<int64_t>(m.now_us()));
    // The wait after the prompt is two minutes here, twice that of the settings refusal.
    EXPECT_GT(end_s - prompt_s, 119.0);
    EXPECT_LE(end_s - prompt_s, 120.01);
    EXPECT_TRUE(same_cells(original, m.screen()));
  }
}

// A key in the first three seconds closes the environment refusal at once,
// before its prompt.
TEST_F(WarningTest, EnvironmentRefusalClosesOnAKeyWithoutThePrompt) {
  for (double key_s : {0.5, 2.5}) {
    SCOPED_TRACE(key_s);
    uint64_t key_us = m.now_us() + uint64_t(key_s * kSecond);
    m.press_at(key_us, key_named("SPACE"));
    ScreenWatch watch(m, 1000);
    WarningOsWindow(2);
    watch.finish();
    ASSERT_NE(watch.first([](const Screen &s) { return s.text(7, 35, 9) == " WARNING "; }), nullptr);
    EXPECT_EQ(watch.first_time([](const Screen &s) { return s.text(18, 29, 5) == "Press"; }), -1);
    EXPECT_GE(m.now_us(), key_us);
    EXPECT_LT(m.now_us() - key_us, 10000u);
    // The key must be taken out of the buffer; one left over from the first round would close the
    // second before its own key time.
    EXPECT_EQ(m.keyboard().buffered(), 0);
    EXPECT_TRUE(same_cells(original, m.screen()));
  }
}

}  // namespace
