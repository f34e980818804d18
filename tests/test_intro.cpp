// SPDX-License-Identifier: GPL-2.0-or-later
// The intro screen and the built-in texts it unscrambles.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "machine/machine.h"
#include "support/machine_dir.h"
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

// Runs the intro on a software PC whose clock counts microseconds and checks what appears, when,
// and what is left behind. A fixture test calls start, schedules a key if it needs one, runs
// IntroWindow under a ScreenWatch, and queries the watch only after finish. The unscrambled texts
// are global arrays changed in place, so several checks depend on whether the intro got far enough
// to convert them.
constexpr uint64_t kSecond = 1000000;
const char kTitle[] = "KESTRIVO firmware updater, version 1.0";
const char kMaker[] = "Distributed by your drive's supplier";
const char kAuthor[] = "Written by the KESTRIVO developers";

// A current directory of its own, with a settings file when given one.
class IntroTest : public ::testing::Test {
 protected:
  // The order matters: the machine is built on the folder, the scope on the machine, and the
  // picture to be restored is taken last. A null ini still gives a fresh folder, just without
  // KESTRIVO.INI.
  void start(const char *ini) {
    dir.emplace();
    if (ini) dir->write("KESTRIVO.INI", ini);
    m = std::make_unique<Machine>(kestrivo::test::in_dir(*dir));
    scope = std::make_unique<MachineScope>(*m);
    original = start_windows_over_pattern(*m);
  }
  // Undoes start in reverse, so the scope goes before the machine it refers to. Resetting empty
  // holders does nothing, which lets a test call this itself between runs.
  void TearDown() override {
    scope.reset();
    m.reset();
    dir.reset();
  }
  // Window row r of the intro is screen row 8 + r; inner width 78.
  static std::string centred(const Screen &s, int row, const std::string &text) {
    // The 34 characters of kAuthor start at column 1 + (78 - 34) / 2 = 23. An odd length rounds
    // down: the 27 of the prompt give 1 + 25 = 26.
    return s.text(8 + row, 1 + (78 - static_cast<int>(text.size())) / 2,
                  static_cast<int>(text.size()));
  }
  std::optional<kestrivo::test::TempDir> dir;
  std::unique_ptr<Machine> m;
  std::unique_ptr<MachineScope> scope;
  Screen original;
};

TEST(ConvertString, GivesThePlainTextsAndPointsAtTheTerminator) {
  Machine m;
  MachineScope scope(m);
  struct {
    char *stored;
    const char *plain;
  } texts[] = {{ApplicString, kTitle}, {OrgManufacturer, kMaker}, {AuthorString, kAuthor}};
  for (auto &t : texts) {
    EXPECT_STRNE(t.stored, t.plain);  // not readable as delivered
    char *end = ConvertString(t.stored);
    EXPECT_STREQ(t.stored, t.plain);
    // The conversion keeps the length, so the returned pointer is also the end of the plain text.
    EXPECT_EQ(end, t.stored + std::strlen(t.plain));
    EXPECT_LT(std::strlen(t.plain), 40u);
  }
}

TEST_F(IntroTest, WithoutKeyOrSettingsFileAllLinesShowThenThePromptThenItCloses) {
  start(nullptr);
  uint64_t t0 = m->now_us();
  int64_t author_us, prompt_us;
  Screen full;
  {
    ScreenWatch watch(*m, 1000);
    IntroWindow();
    watch.finish();
    author_us = watch.first_time([](const Screen &s) { return centred(s, 7, kAuthor) == kAuthor; });
    auto prompted = [](const Screen &s) {
      return centred(s, 8, " Press any key to continue ") == " Press any key to continue ";
    };
    prompt_us = watch.first_time(prompted);
    ASSERT_NE(watch.first(prompted), nullptr);
    // Copied out because the watch ends with this block, while the picture is checked after it.
    full = watch.first(prompted)->screen;
  }
  EXPECT_EQ(full.at(8, 1).ch, 0xDB);
  EXPECT_EQ(full.at(17, 80).ch, 0xDB);
  EXPECT_EQ(full.attr(8, 1), 0x1F);
  const struct {
    int row;
    const char *text;
    uint8_t attr;
  } lines[] = {{1, kTitle, 0x0F},
               {3, "Firmware update utility for", 0x1F},
               {4, "ATAPI CD/Rewritable drives.", 0x1F},
               {6, kMaker, 0x0F},
               {7, kAuthor, 0x17},
               {8, " Press any key to continue ", 0x1F}};
  for (const auto &l : lines) {
    EXPECT_EQ(centred(full, l.row, l.text), l.text) << l.row;
    // Column 40 lies inside even the shortest line, 27 characters over columns 26 to 52, so this
    // reads the text's own colour.
    EXPECT_EQ(full.attr(8 + l.row, 40), l.attr) << l.row;
  }
  // The two black bands run across the whole interior.
  for (int row : {9, 14}) {
    EXPECT_EQ(full.attr(row, 2), 0x0F);
    EXPECT_EQ(full.attr(row, 79), 0x0F);
    EXPECT_EQ(full.at(row, 2).ch, ' ');
  }
  double author_s = double(author_us - int64_t(t0)) / kSecond;
  double prompt_s = double(prompt_us - int64_t(t0)) / kSecond;
  double end_s = double(m->now_us() - t0) / kSecond;
  // The upper limits allow 10 ms beyond 1 second for the author line, 4 for the prompt and a
  // further 30 for the close.
  EXPECT_LE(author_s, 1.01);
  EXPECT_GT(prompt_s, 3.0);
  EXPECT_LE(prompt_s, 4.01);
  EXPECT_GT(end_s - prompt_s, 29.0);
  EXPECT_LE(end_s - prompt_s, 30.01);
  EXPECT_TRUE(same_cells(original, m->screen()));
}

TEST_F(IntroTest, TheSettingsFileNamesTheManufacturer) {
  start("[MANUFACTURER]\r\n\"Example Drives Ltd\"\r\n");
  // Two seconds falls after the author line and before the prompt, so AuthorString is already
  // plain when the window closes.
  m->press_at(m->now_us() + 2 * kSecond, key_named("ENTER"));
  Screen shown;
  {
    ScreenWatch watch(*m, 1000);
    IntroWindow();
    watch.finish();
    // The last picture before closing began to restore the top row.
    const auto *shot = watch.last([](const Screen &s) { return s.at(8, 1).ch == 0xDB; });
    ASSERT_NE(shot, nullptr);
    shown = shot->screen;
  }
  EXPECT_EQ(centred(shown, 6, "Example Drives Ltd"), "Example Drives Ltd");
  EXPECT_EQ(shown.attr(14, 40), 0x0F);
  EXPECT_STREQ(Manufacturer, "Example Drives Ltd");
  EXPECT_NE(std::strcmp(OrgManufacturer, kMaker), 0);  // never unscrambled
  EXPECT_STREQ(AuthorString, kAuthor);
}

// A key ends the intro in whichever stage it comes: in the first second
// before the author line, in the next three before the prompt, and the
// window closes at once.
TEST_F(IntroTest, AKeyClosesItAtOnceInEachStage) {
  const struct {
    double key_s;
    bool author;
  } cases[] = {{0.5, false}, {1.5, true}, {2.5, true}, {3.9, true}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key_s);
    start(nullptr);
    uint64_t t0 = m->now_us();
    // For 0.5 this is t0 + 500000, fixed before the intro starts.
    uint64_t key_us = t0 + uint64_t(c.key_s * kSecond);
    m->press_at(key_us, key_named("SPACE"));
    int64_t author_us, prompt_us;
    {
      ScreenWatch watch(*m, 1000);
      IntroWindow();
      watch.finish();
      author_us = watch.first_time([](const Screen &s) { return centred(s, 7, kAuthor) == kAuthor; });
      prompt_us = watch.first_time([](const Screen &s) {
        return centred(s, 8, " Press any key to continue ") == " Press any key to continue ";
      });
    }
    EXPECT_EQ(author_us >= 0, c.author);
    // first_time gives -1 for a picture that never came.
    EXPECT_EQ(prompt_us, -1);
    EXPECT_GE(m->now_us(), key_us);
    EXPECT_LT(m->now_us() - key_us, 10000u);
    // The intro must take the key out of the buffer, or the next read would receive it.
    EXPECT_EQ(m->keyboard().buffered(), 0);
    EXPECT_TRUE(same_cells(original, m->screen()));
    // The next start would replace the machine while the old scope still refers to it.
    TearDown();
  }
}

TEST_F(IntroTest, AKeyAtOnceEndsItBeforeTheAuthorLine) {
  start(nullptr);
  // Pressed before IntroWindow is called, so the key is already waiting when the first stage
  // begins.
  m->press(key_named("SPACE"));
  uint64_t t0 = m->now_us();
  int64_t author_us;
  {
    ScreenWatch watch(*m, 1000);
    IntroWindow();
    watch.finish();
    author_us = watch.first_time([](const Screen &s) { return centred(s, 7, kAuthor) == kAuthor; });
  }
  EXPECT_LT(m->now_us() - t0, kSecond);
  EXPECT_EQ(author_us, -1);
  // Holds only if the array is still scrambled when the test begins; the early key then ends the
  // intro before its conversion.
  EXPECT_NE(std::strcmp(AuthorString, kAuthor), 0);
  EXPECT_STREQ(ApplicString, kTitle);  // plain for the completion screen
  EXPECT_TRUE(same_cells(original, m->screen()));
}

}  // namespace
