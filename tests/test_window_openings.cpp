// SPDX-License-Identifier: GPL-2.0-or-later
// How each window of a whole run comes onto the screen: every screen opens
// with the explode animation, the red message boxes (the scan's progress
// boxes, notices, the settings refusal) appear at once.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

using namespace kestrivo::machine;
using kestrivo::test::Answer;
using kestrivo::test::choose;
using kestrivo::test::flash_file;
using kestrivo::test::has_text;
using kestrivo::test::kTestSettings;
using kestrivo::test::OpeningWatch;
using kestrivo::test::test_image;
using kestrivo::test::WholeRun;
using kestrivo::test::WindowPlace;

namespace {

// One expected window of a run: its place doubles as its identity for the watch, and its openings
// must all happen in the same way, exploding or at once.
struct Expected {
  const char *window;
  WindowPlace place;
  bool explodes;
  int openings;
};

// On the device list: the port settings, the help, a position with no drive
// (a notice), then the drive at position 0; the usual user elsewhere.
Answer visit_everything() {
  // Held through a shared pointer so that copies of the returned callable go on from one count,
  // and so that the lambda can advance it without being mutable.
  auto visits = std::make_shared<int>(0);
  Answer usual = choose(0);
  return [visits, usual](const Screen &s, int wait) -> std::optional<std::string> {
    if (has_text(s, " Current Port settings ") || has_text(s, " Help information ")) return "SPACE";
    // The notice is centred from column 15 with width 50, so column 20 of row 8 falls inside it
    // and shows its 0x47 colour. Without this test, a prompt still readable around the notice
    // would use up the next key.
    const bool notice = s.attr(8, 20) == 0x47;
    // The count stops at 4, which keeps the index inside the key table; later device lists fall
    // through to the usual answer.
    if (has_text(s, "Choose the port number of the Atapi device to be flashed") && !notice &&
        *visits < 4) {
      static const char *keys[] = {"P", "H", "1", "0"};
      return std::string(keys[(*visits)++]);
    }
    return usual(s, wait);
  };
}

// Colour alone does not settle the manner of opening: the environment refusal is 0x47 like the
// message boxes, yet is expected to explode.
TEST(WindowOpenings, ScreensExplodeAndMessageBoxesAppearAtOnce) {
  const std::string image = test_image(2);
  const std::map<std::string, std::string> program = {
      {"KESTRIVO.INI", kTestSettings}, {"FW.CVT", flash_file(image, int32_t(image.size()))}};
  MachineOptions windows;
  windows.windows = true;
  // The sizeof counts the terminating zero, hence the minus 1: 42 characters plus 8 gives width
  // 50, and so column 15.
  const int notice_width = int(sizeof "No ATAPI drive found on Primary Slave port") - 1 + 8;
  const struct {
    const char *name;
    std::map<std::string, std::string> files;
    MachineOptions options;
    Answer answer;
    std::vector<Expected> windows;
  } runs[] = {
      {"a flash, with the port settings, the help and a notice on the way",
       program,
       {},
       visit_everything(),
       {{"intro", {8, 1, 80, 10, 0x1F}, true, 1},
        {"scan progress box", {8, 20, 41, 5, 0x47}, false, 6},
        {"device list", {5, 8, 62, 14, 0x1F}, true, 1},
        {"port settings", {14, 11, 70, 12, 0x1F}, true, 1},
        {"help", {8, 1, 70, 18, 0x1F}, true, 1},
        {"notice", {8, (80 - notice_width) / 2, notice_width, 5, 0x47}, false, 1},
        {"file chooser", {5, 10, 60, 16, 0x1F}, true, 1},
        {"integrity check", {8, 10, 60, 11, 0x1F}, true, 1},
        {"flashing", {8, 10, 60, 13, 0x1F}, true, 1},
        {"completion", {9, 10, 60, 10, 0x1F}, true, 1}}},
      {"the environment refusal",
       program,
       windows,
       choose(0),
       {{"environment refusal", {6, 10, 61, 14, 0x47}, true, 1}}},
      {"the settings refusal",
       {{"FW.CVT", program.at("FW.CVT")}},
       {},
       choose(0),
       {{"settings refusal", {8, 15, 50, 5, 0x47}, false, 1}}},
  };
  for (const auto &r : runs) {
    SCOPED_TRACE(r.name);
    // Only position 0 has a drive, so the key "1" in the first run leads to the notice.
    WholeRun run(r.files, kestrivo::test::with_drives({{0, kestrivo::test::cdrw()}}), r.options);
    std::vector<WindowPlace> places;
    for (const Expected &e : r.windows) places.push_back(e.place);
    std::vector<std::vector<bool>> openings;
    {
      // The watch must exist before the run starts to see the first window, and its results are
      // taken before it goes out of scope.
      OpeningWatch watch(run.machine(), places);
      run.run(r.answer);
      openings = watch.openings();
    }
    // Results are matched by index, so places must keep the order of the expected windows.
    for (size_t i = 0; i < r.windows.size(); ++i) {
      const Expected &e = r.windows[i];
      SCOPED_TRACE(e.window);
      // Checks count and manner together: the scan progress box needs exactly six false entries,
      // so a missing, extra or exploding one fails.
      EXPECT_EQ(openings[i], std::vector<bool>(size_t(e.openings), e.explodes));
    }
  }
}

}  // namespace
