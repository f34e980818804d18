// SPDX-License-Identifier: GPL-2.0-or-later
// Every timed two-stage wait, both of its bounds. KeyDelay(n) reads the
// calendar clock in whole seconds, so it ends between n - 1 and n seconds
// after its call; each screen is started at a quarter and at three quarters
// into a second, where a wait one second shorter ends before n - 1 and one
// a second longer after n, whichever end it errs at.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/machine_dir.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/temp_dir.h"
#include "ui/win.h"
#include "ui/wincode.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Screen;
using kestrivo::test::has_text;
using kestrivo::test::ScreenWatch;
using kestrivo::test::TempDir;

namespace {

constexpr uint64_t kSecond = 1000000;
// What drawing the screen after its marker text and before the wait may
// take, and the watch's grain.
constexpr double kSlack = 0.05;

struct Row {
  const char *screen;
  std::map<std::string, std::string> files;  // the current directory
  std::function<void()> run;
  const char *marker;  // drawn just before the first wait
  const char *prompt;  // null: one wait, no prompt
  int first, second;   // KeyDelay's seconds (second: 0 without a prompt)
};

}  // namespace

TEST(PromptWaits, BothBoundsOfEveryTimedWait) {
  uint16_t lin = 0, rot = 0;
  const std::string image = kestrivo::test::test_image(1);
  const std::string bad_sums = kestrivo::test::flash_file(image, 16384, {1, 2});
  const Row rows[] = {
      {"error box", {}, [] { ErrorWindow("Timed message"); }, "Timed message",
       " Press any key to continue ", 3, 60},
      {"notice box", {}, [] { NoticeWindow("Timed notice"); }, "Timed notice", nullptr, 10, 0},
      {"settings refusal", {}, [] { WarningIniWindow(-1); },
       "Missing KESTRIVO.INI file, can't continue.", " Press any key to quit ", 3, 60},
      {"environment refusal", {}, [] { WarningOsWindow(1); }, "This software cannot be started from",
       " Press any key to quit ", 3, 120},
      {"port settings", {}, [] { PortInformationWindow(); }, "Interrupt (dec): ",
       " Press any key to continue ", 2, 60},
      {"help", {}, [] { HelpInformationWindow(); }, " Help information ",
       " Press any key to continue ", 2, 200},
      // KeyDelay(1), the author line, KeyDelay(3): 4 seconds from the title.
      {"intro", {}, [] { IntroWindow(); }, "KESTRIVO firmware updater, version 1.0",
       " Press any key to continue ", 4, 30},
      {"no firmware files", {}, [] { ParseFlashFile(FlashFileName); }, "No files *.CVT found",
       " Press any key to quit ", 2, 60},
      {"failed integrity check", {{"FW.CVT", bad_sums}},
       [&] { CheckFlashFileIntegrity("FW.CVT", &lin, &rot); }, "Failed.",
       " Press any key to continue ", 5, 45},
  };
  for (const Row &r : rows) {
    for (double into_second : {0.25, 0.75}) {
      SCOPED_TRACE(std::string(r.screen) + ", started " + std::to_string(into_second) +
                   " s into a second");
      TempDir dir(r.files);
      Machine m(kestrivo::test::in_dir(dir));
      MachineScope scope(m);
      WinInitialize();
      const uint64_t start = (m.now_us() / kSecond + 1) * kSecond + uint64_t(into_second * kSecond);
      m.idle_for_us(start - m.now_us());
      std::optional<ScreenWatch> watch(std::in_place, m, 1000);
      r.run();
      const uint64_t closed_us = m.now_us();
      watch->finish();
      const int64_t drawn = watch->first_time([&](const Screen &s) { return has_text(s, r.marker); });
      ASSERT_GE(drawn, 0);
      const double late = double(uint64_t(drawn) % kSecond) / kSecond;
      ASSERT_GT(late, 0.1) << "the wait must start well inside a second";
      ASSERT_LT(late, 0.9) << "the wait must start well inside a second";
      double waited = double(closed_us - uint64_t(drawn)) / kSecond;
      if (r.prompt) {
        const int64_t prompted =
            watch->first_time([&](const Screen &s) { return has_text(s, r.prompt); });
        ASSERT_GE(prompted, 0);
        const double first = double(prompted - drawn) / kSecond;
        EXPECT_GE(first, r.first - 1) << "the prompt came too early";
        EXPECT_LE(first, r.first + kSlack) << "the prompt came too late";
        waited = double(closed_us - uint64_t(prompted)) / kSecond;
        EXPECT_GE(waited, r.second - 1) << "closed too early after the prompt";
        EXPECT_LE(waited, r.second + kSlack) << "closed too late after the prompt";
      } else {
        EXPECT_GE(waited, r.first - 1) << "closed too early";
        EXPECT_LE(waited, r.first + kSlack) << "closed too late";
      }
      watch.reset();
    }
  }
}
