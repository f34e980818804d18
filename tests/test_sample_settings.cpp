// SPDX-License-Identifier: GPL-2.0-or-later
// The sample KESTRIVO.INI that the package and the release's images ship,
// run through the program as a technician meets it. Its comments must not
// hold a header: the reader takes the first line that does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

using namespace kestrivo::test;
namespace ide = kestrivo::machine::ide;

namespace {

std::string sample() {
  const auto path = std::filesystem::path(__FILE__).parent_path().parent_path() / "docs" / "KESTRIVO.INI";
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  EXPECT_TRUE(f) << path;
  return s.str();
}

TEST(SampleSettings, ShowsItsManufacturerAndLetsItsDriveBeFlashed) {
  ide::DriveConfig drive = cdrw();
  drive.vendor = "KESTRIVO";
  drive.product = "CD-RW 4X4X24";
  WholeRun run({{"KESTRIVO.INI", sample()}, {"FW.CVT", flash_file(test_image(1, 5), 16384)}},
               with_drives({{2, drive}}));
  bool chooser = false;
  run.run([&](const kestrivo::machine::Screen &s, int) -> std::optional<std::string> {
    if (has_text(s, " Choose number of the new firmware file to be flashed ")) {
      chooser = true;
      return "ESC";
    }
    return has_text(s, "Choose the port number of the Atapi device to be flashed") ? "2" : "SPACE";
  });
  ASSERT_FALSE(run.waits().empty());
  const auto &intro = run.waits().front().screen;
  EXPECT_TRUE(has_text(intro, "Your drives' maker")) << dump(intro);
  EXPECT_FALSE(has_text(intro, "Distributed by your drive's supplier"));
  // Its one inquiry text names the drive: position 2 may be chosen.
  EXPECT_TRUE(chooser);
  EXPECT_EQ(run.exit_status(), 0);
}

}  // namespace
