// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file chooser: what it lists, how it numbers, which keys
// choose.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "machine/session.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/machine_dir.h"
#include "support/temp_dir.h"
#include "ui/win.h"
#include "ui/wincode.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::Outcome;
using kestrivo::machine::Screen;
using kestrivo::machine::Session;
using kestrivo::test::attr_run;
using kestrivo::test::dump;
using kestrivo::test::flash_file;
using kestrivo::test::flash_header;
using kestrivo::test::has_text;
using kestrivo::test::in_dir;
using kestrivo::test::TempDir;

namespace {

// Runs the firmware file chooser on a simulated machine whose current directory is a temporary
// one, and checks the cells it draws and the keys it takes. A test fills a TempDir, builds a
// Chooser on it, runs to the first key wait, takes a Screen and then sends keys. ParseFlashFile
// fills the global FlashFileName, so the stage copies the outcome into result and chosen as it
// ends; they are meaningful after the key that ends it.
const std::string kValid = flash_header(16384);

// The chooser on a machine whose current directory is `dir`. Window at
// screen row 5, column 10: window (r, c) is screen (5 + r, 10 + c), so the
// file of FileNum k stands on screen row 8 + k.
struct Chooser {
  // The body starts the stage after m, s, result and chosen have been built, so the callback finds
  // them ready. It captures this, so a Chooser has to stay where it was built.
  explicit Chooser(const TempDir &dir) : m(in_dir(dir)), s(m) {
    s.start_stage([this] {
      // The X filling makes a missing terminator or an untouched buffer visible; zeros would hide
      // both.
      memset(FlashFileName, 'X', sizeof(FlashFileName));
      WinInitialize();
      result = ParseFlashFile(FlashFileName);
      chosen.assign(FlashFileName, sizeof(FlashFileName));
    });
  }
  // Lets the program deal with the key before the test looks: it stops at the next key wait, or at
  // the end of the stage when the key chose a file or quit.
  void key(const char *name) {
    s.press(name);
    s.run_until_key_wait();
  }
  Machine m;
  Session s;
  // -1 is neither 0 (quit) nor 1 (chosen), so a stage that has not returned cannot pass for
  // either.
  int16_t result = -1;
  std::string chosen;  // all 25 bytes of FlashFileName afterwards
};

TEST(Chooser, ValidAndInvalidFilesMixed) {
  TempDir dir({{"A.CVT", flash_header(16384, "QVR PXT5294 flash file")},  // no 1Ah
               {"B.CVT", kValid},
               {"C.CVT", flash_header(512 * 1024)},
               {"NOTES.TXT", kValid}});
  // The folder has a matching name and NOTES.TXT has valid contents; neither may take a row, which
  // the blank row 11 shows below.
  dir.make_dir("SUB.CVT");
  dir.set_mtime("B.CVT", 2001, 3, 5);
  dir.set_mtime("C.CVT", 1999, 12, 31);
  Chooser c(dir);
  ASSERT_TRUE(c.s.run_until_key_wait());
  const Screen sc = c.s.screen();

  EXPECT_TRUE(attr_run(sc, 6, 11, 58, 0x0F));
  EXPECT_EQ(sc.text(6, 12, 54), " Choose number of the new firmware file to be flashed ");
  // A: "?" and no number.
  EXPECT_EQ(sc.text(8, 13, 1), "?");
  EXPECT_EQ(sc.attr(8, 13), 0x17);
  EXPECT_EQ(sc.text(8, 16, 5), "A.CVT");
  EXPECT_TRUE(attr_run(sc, 8, 16, 5, 0x1E));
  EXPECT_EQ(sc.text(8, 32, 26), "is not a valid flash file.");
  EXPECT_TRUE(attr_run(sc, 8, 32, 26, 0x17));
  // B and C: numbered 1 and 2 on the rows below.
  const struct {
    // Rows count listed files, numbers count valid ones: B.CVT is the second file, on row 9, but
    // has number 1. Dates are padded with blanks to ten cells.
    int row;
    const char *num, *name, *size, *date;
  } rows[] = {{9, "1", "B.CVT", "16 Kbytes", " 3/ 5/2001"}, {10, "2", "C.CVT", "512 Kbytes", "12/31/1999"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(sc.text(r.row, 13, 1), r.num);
    EXPECT_EQ(sc.attr(r.row, 13), 0x9F);
    EXPECT_EQ(sc.text(r.row, 16, 5), r.name);
    EXPECT_EQ(sc.text(r.row, 32, 5), "data:");
    EXPECT_TRUE(attr_run(sc, r.row, 32, 5, 0x17));
    EXPECT_EQ(sc.text(r.row, 38, int(strlen(r.size))), r.size);
    EXPECT_TRUE(attr_run(sc, r.row, 38, int(strlen(r.size)), 0x1E));
    EXPECT_EQ(sc.text(r.row, 50, 5), "file:");
    EXPECT_EQ(sc.text(r.row, 56, 10), r.date);
    EXPECT_TRUE(attr_run(sc, r.row, 56, 10, 0x1E));
  }
  EXPECT_EQ(sc.text(11, 11, 58), std::string(58, ' ')) << dump(sc);  // nothing else listed
  EXPECT_EQ(sc.text(19, 13, 3), "ESC");
  EXPECT_EQ(sc.attr(19, 13), 0x1F);
  EXPECT_EQ(sc.text(19, 17, 8), "to quit.");
  EXPECT_EQ(sc.attr(19, 17), 0x17);

  c.key("3");  // only two valid files
  EXPECT_FALSE(c.s.finished());
  c.key("2");
  EXPECT_TRUE(c.s.finished());
  EXPECT_EQ(c.result, 1);
  // The explicit length 6 keeps the NUL in the expected string; a plain literal would stop at five
  // characters and not match.
  EXPECT_EQ(c.chosen.substr(0, 6), std::string("C.CVT\0", 6));
  EXPECT_EQ(c.m.dos().files().open_count(), 0);
}

// An image without a whole block is not listed as valid; the size column
// shows the header's length in Kbytes, or in Mbytes where Kbytes would run
// into "file:".
TEST(Chooser, ValidityAndSizeByLength) {
  // The size has 12 cells, columns 38 to 49. 99999 Kbytes fills them exactly; 100000 Kbytes would
  // need 13, so it turns into 100000 / 1024 = 97 Mbytes. Divisions drop the rest: 20000 / 1024
  // gives 19, and INT32_MAX gives 2047 although it is one byte short of 2048 Mbytes.
  const struct {
    int32_t len;
    const char *size;  // null: "?"
  } cases[] = {
      {0, nullptr},
      {1000, nullptr},
      {16383, nullptr},
      {-16384, nullptr},
      {16384, "16 Kbytes"},
      {20000, "19 Kbytes"},
      {512 * 1024, "512 Kbytes"},
      {70000 * 1024, "70000 Kbytes"},  // a 16-bit count would show 4464
      {99999 * 1024 + 1023, "99999 Kbytes"},
      // Too long for the column in Kbytes: whole Mbytes, clear of "file:".
      {100000 * 1024, "97 Mbytes"},
      {INT32_MAX, "2047 Mbytes"},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.len);
    TempDir dir({{"F.CVT", flash_header(k.len)}});
    Chooser c(dir);
    ASSERT_TRUE(c.s.run_until_key_wait());
    const Screen sc = c.s.screen();
    if (k.size) {
      EXPECT_EQ(sc.text(8, 13, 1), "1");
      std::string field(k.size);
      field.resize(12, ' ');  // up to "file:" at column 50
      EXPECT_EQ(sc.text(8, 38, 12), field);
      EXPECT_EQ(sc.text(8, 50, 5), "file:");
    } else {
      EXPECT_EQ(sc.text(8, 13, 1), "?");
      EXPECT_TRUE(has_text(sc, "is not a valid flash file."));
      c.key("1");
      EXPECT_FALSE(c.s.finished());
    }
  }
}

TEST(Chooser, OnlyTheFirstNineFilesAreExamined) {
  std::map<std::string, std::string> files;
  // Ten names go in, one more than the keys 1 to 9 can choose. Numbers start at 1 and names at 0,
  // so key 9 gives 8.CVT.
  for (char ch = '0'; ch <= '9'; ++ch) files[std::string(1, ch) + ".CVT"] = kValid;
  TempDir dir(files);
  Chooser c(dir);
  ASSERT_TRUE(c.s.run_until_key_wait());
  const Screen sc = c.s.screen();
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(sc.text(8 + k, 13, 1), std::to_string(k + 1));
    EXPECT_EQ(sc.text(8 + k, 16, 5), std::to_string(k) + ".CVT");
  }
  EXPECT_FALSE(has_text(sc, "9.CVT"));
  c.key("9");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.chosen.substr(0, 6), std::string("8.CVT\0", 6));
}

TEST(Chooser, FullLengthNameIsCopiedWholeAndTerminated) {
  // Eight characters, the dot and three more make 12, so the terminator is the 13th of the 25
  // bytes.
  TempDir dir({{"ABCDEFGH.CVT", kValid}});
  Chooser c(dir);
  ASSERT_TRUE(c.s.run_until_key_wait());
  c.key("1");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.chosen.substr(0, 13), std::string("ABCDEFGH.CVT\0", 13));
}

TEST(Chooser, KeysWithoutMeaningAndEsc) {
  TempDir dir({{"B.CVT", kValid}});
  Chooser c(dir);
  ASSERT_TRUE(c.s.run_until_key_wait());
  const Screen before = c.s.screen();
  // F1 and F10 arrive as 0 and 3Bh, 44h: characters without a meaning.
  for (const char *k : {"0", "a", "ENTER", "F1", "F10", "SPACE"}) {
    SCOPED_TRACE(k);
    c.key(k);
    EXPECT_FALSE(c.s.finished());
  }
  EXPECT_TRUE(kestrivo::test::same_cells(before, c.s.screen()));
  c.key("ESC");
  EXPECT_TRUE(c.s.finished());
  EXPECT_EQ(c.result, 0);
  EXPECT_EQ(c.chosen[0], 'X');
}

// An extended key is its 0 and its scan code, both read as characters:
// Alt+N (0, 31h) chooses file 1, Alt+] (0, 1Bh) quits.
TEST(Chooser, ExtendedKeysAreTwoCharacters) {
  TempDir dir({{"A.CVT", kValid}});
  for (const char *k : {"ALT-n", "ALT-]"}) {
    SCOPED_TRACE(k);
    Chooser c(dir);
    ASSERT_TRUE(c.s.run_until_key_wait());
    c.key(k);
    EXPECT_TRUE(c.s.finished());
    if (std::string(k) == "ALT-n") {
      EXPECT_EQ(c.result, 1);
      EXPECT_STREQ(c.chosen.c_str(), "A.CVT");
    } else {
      EXPECT_EQ(c.result, 0);
    }
  }
}

TEST(Chooser, EveryFileInvalidLeavesOnlyEsc) {
  // Two ways to be invalid: A.CVT is too short for a header, B.CVT has a header whose length is 0.
  TempDir dir({{"A.CVT", "short"}, {"B.CVT", flash_header(0)}});
  Chooser c(dir);
  ASSERT_TRUE(c.s.run_until_key_wait());
  for (const char *k : {"1", "2", "ENTER"}) c.key(k);
  EXPECT_FALSE(c.s.finished());
  c.key("ESC");
  EXPECT_EQ(c.result, 0);
}

TEST(Chooser, NoFirmwareFiles) {
  for (bool key : {false, true}) {
    SCOPED_TRACE(key ? "key in the first 2 seconds" : "no key");
    TempDir dir({{"README.TXT", "x"}, {"KESTRIVO.INI", "x"}});
    Chooser c(dir);
    // The times add up from the start: without a key the prompt is checked at 2.1 seconds, the
    // stage still runs at 59.1 and has ended by 62.1. With a key it is over by 0.6.
    c.s.run_for_seconds(0.5);
    Screen sc = c.s.screen();
    EXPECT_EQ(sc.text(8, 13, 20), "No files *.CVT found");
    EXPECT_TRUE(attr_run(sc, 8, 13, 20, 0x1E));
    EXPECT_EQ(sc.text(10, 13, 51), "Please copy a suitable firmware file in the current");
    EXPECT_EQ(sc.text(11, 13, 45), "directory, and restart the flash application.");
    EXPECT_TRUE(attr_run(sc, 11, 13, 45, 0x1F));
    if (key) {
      c.s.press("SPACE");
      c.s.run_for_seconds(0.1);
      EXPECT_TRUE(c.s.finished());
    } else {
      c.s.run_for_seconds(1.6);
      sc = c.s.screen();
      EXPECT_EQ(sc.text(19, 27, 23), " Press any key to quit ") << dump(sc);
      EXPECT_TRUE(attr_run(sc, 19, 27, 23, 0x1F));
      c.s.run_for_seconds(57);
      EXPECT_FALSE(c.s.finished());
      c.s.run_for_seconds(3);
      EXPECT_TRUE(c.s.finished());
    }
    EXPECT_EQ(c.result, 0);
    EXPECT_FALSE(has_text(c.s.screen(), "No files"));
  }
}

}  // namespace
