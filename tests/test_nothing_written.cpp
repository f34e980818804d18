// SPDX-License-Identifier: GPL-2.0-or-later
// Nothing is written: whichever way a run ends, every file of the program's
// folder is byte for byte and date for date as before, and nothing was added
// or taken away. The runs reach every end of the program and every stage
// that reads a file: the settings file and its manufacturer line, the
// chooser's listing, the integrity check and the flash procedure.
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include <map>
#include <string>

#include "machine/ide/ide.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

using namespace kestrivo::machine;
using namespace kestrivo::test;

namespace {

// The usual user, except for ESC on the first screen showing `text`.
Answer escape_at(const char *text) {
  Answer user = choose(0);
  return [user, text](const Screen &s, int wait) -> std::optional<std::string> {
    if (has_text(s, text)) return "ESC";
    return user(s, wait);
  };
}

}  // namespace

TEST(NothingWritten, NoEndOfARunChangesTheProgramFolder) {
  const std::string image = test_image(2);
  const std::string good = flash_file(image, int32_t(image.size()));
  std::string damaged = good;
  damaged[100] ^= 0x20;
  const std::map<std::string, std::string> base = {
      {"KESTRIVO.INI", kTestSettings},
      {"README.TXT", "not for the program\r\n"},
      {"KESTRIVO.EXE", std::string(3000, '\x90')},
  };
  auto with = [&base](std::map<std::string, std::string> more) {
    more.insert(base.begin(), base.end());
    return more;
  };

  struct Case {
    const char *name;
    std::map<std::string, std::string> files;
    const char *drive_faults;  // null: no drive
    MachineOptions options;
    std::vector<std::string> args;
    Answer answer;
    Outcome outcome;
    const char *shown;  // a text that proves the run got where it should
  } cases[] = {
      {"usage text", with({{"FW.CVT", good}}), "", {}, {"p168"}, choose(0), Outcome::exited,
       nullptr},
      {"environment refused", with({{"FW.CVT", good}}), "", {.windows = true}, {}, choose(0),
       Outcome::exited, "Microsoft Windows."},
      {"no settings file", {{"FW.CVT", good}}, "", {}, {}, choose(0), Outcome::exited,
       "Missing KESTRIVO.INI file, can't continue."},
      {"settings without strings", {{"KESTRIVO.INI", "[RECORDERS]\r\n[END]\r\n"}}, "", {}, {},
       choose(0), Outcome::exited, "No valid device inquiry strings found"},
      {"ESC on the device list", with({{"FW.CVT", good}}), "", {}, {},
       escape_at("Choose the port number"), Outcome::exited, nullptr},
      {"no firmware file", base, "", {}, {}, choose(0), Outcome::exited, "No files *.CVT found"},
      {"ESC in the chooser", with({{"FW.CVT", good}}), "", {}, {},
       escape_at(" Choose number of the new firmware file to be flashed "), Outcome::exited,
       nullptr},
      {"invalid firmware file", with({{"FW.CVT", "not a firmware file at all, too short"}}), "",
       {}, {}, choose(0), Outcome::exited, nullptr},
      {"integrity check fails", with({{"FW.CVT", damaged}}), "", {}, {}, choose(0),
       Outcome::exited, "Failed."},
      {"ESC after the check passed", with({{"FW.CVT", good}}), "", {}, {},
       escape_at("to start flashing the drive."), Outcome::exited, "Passed."},
      {"flash fails in the transfer", with({{"FW.CVT", good}}), "download:1", {}, {}, choose(0),
       Outcome::idle_forever, "Failed !"},
      {"flashed", with({{"FW.CVT", good}}), "", {}, {}, choose(0), Outcome::idle_forever,
       "Firmware update complete."},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    WholeRun run(c.files, with_drives({{0, cdrw(c.drive_faults)}}), c.options);
    EXPECT_EQ(run.run(c.answer, c.args), c.outcome);
    if (c.shown) {
      EXPECT_TRUE(run.first_wait_showing(c.shown) != nullptr ||
                  has_text(run.last_screen(), c.shown))
          << "never shown: " << c.shown;
    }
    EXPECT_TRUE(run.folder_unchanged());
  }
}

TEST(NothingWritten, TheCheckSeesANewDateAndANewFile) {
  // The software PC cannot write, so the changes are made beside the run, as
  // a write service or a drive keeping its flash in the folder would.
  const std::string image = test_image(1);
  ide::IdeConfig cfg = ide::standard_ide();
  auto stop_at_first_wait = [](const Screen &, int) { return std::optional<std::string>(); };
  struct Change {
    const char *name;
    void (*make)(TempDir &);
    const char *report;
  } changes[] = {
      {"same bytes, new date", [](TempDir &d) { d.set_mtime("FW.CVT", 2001, 1, 1); },
       "FW.CVT has a new last-write time"},
      {"same date, new bytes",
       [](TempDir &d) {
         auto when = std::filesystem::last_write_time(d.path() / "KESTRIVO.INI");
         d.write("KESTRIVO.INI", "[RECORDERS]\r\n");
         std::filesystem::last_write_time(d.path() / "KESTRIVO.INI", when);
       },
       "KESTRIVO.INI changed"},
      {"a new file", [](TempDir &d) { d.write("FLASH.BIN", "x"); }, "FLASH.BIN appeared"},
  };
  for (const Change &c : changes) {
    SCOPED_TRACE(c.name);
    auto run = std::make_unique<WholeRun>(
        std::map<std::string, std::string>{{"KESTRIVO.INI", kTestSettings},
                                           {"FW.CVT", flash_file(image, int32_t(image.size()))}},
        cfg);
    run->run(stop_at_first_wait);
    EXPECT_TRUE(run->folder_unchanged());
    c.make(run->dir());
    ::testing::AssertionResult same = run->folder_unchanged();
    EXPECT_FALSE(same);
    EXPECT_NE(std::string(same.message()).find(c.report), std::string::npos) << same.message();
    EXPECT_NONFATAL_FAILURE(run.reset(), "the program folder changed");
  }
}
