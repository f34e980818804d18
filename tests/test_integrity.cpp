// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity check: both checksums against the file's references, the
// refusals of a damaged file, and the final ENTER / ESC.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "machine/session.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/machine_dir.h"
#include "support/temp_dir.h"
#include "ui/win.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::Screen;
using kestrivo::machine::Session;
using kestrivo::test::attr_run;
using kestrivo::test::dump;
using kestrivo::test::flash_file;
using kestrivo::test::flash_header;
using kestrivo::test::has_text;
using kestrivo::test::image_sums;
using kestrivo::test::ImageSums;
using kestrivo::test::in_dir;
using kestrivo::test::ScreenWatch;
using kestrivo::test::TempDir;
using kestrivo::test::test_image;

namespace {

// The check of FW.CVT on a machine of its own. Window at screen row 8,
// column 10: window (r, c) is screen (8 + r, 10 + c).
struct Integrity {
  // The members are built in the order they are declared, so FW.CVT is on disk before the machine
  // is given its directory, and the machine exists before the session that drives it. Moving dir
  // below m would break that. The stage lambda captures this, so the fixture has to stay at one
  // address while the stage is alive.
  explicit Integrity(const std::string &file) : dir({{"FW.CVT", file}}), m(in_dir(dir)), s(m) {
    s.start_stage([this] {
      flash_cs_lin = flash_cs_rot = 0x5555;  // the check clears them first
      strcpy(FlashFileName, "FW.CVT");
      WinInitialize();
      result = CheckFlashFileIntegrity(FlashFileName, &flash_cs_lin, &flash_cs_rot);
      // Copied only after the check has returned, so while a prompt is waiting lin and rot still
      // hold their starting values.
      lin = flash_cs_lin;
      rot = flash_cs_rot;
    });
  }
  // Works for keys that end the stage as well as for keys that are ignored. The result of the run
  // is dropped because either may happen, and the caller looks at finished() to tell which.
  void key(const char *name) {
    s.press(name);
    s.run_until_key_wait();
  }
  TempDir dir;
  Machine m;
  Session s;
  // Starting values that no test expects at the end. If the stage never gets past the check, -1
  // and the two ones below make the comparisons with 0, 1 or a real sum fail.
  int16_t result = -1;
  uint16_t lin = 1, rot = 1;
};

// The callers pad both labels to 17 characters so that the colons line up. The fixed part adds 32,
// which gives the 49 columns the tests read from the screen.
std::string line(const char *label, uint16_t calc, uint16_t ref) {
  char buf[80];
  snprintf(buf, sizeof buf, "%s: calculated %04X reference %04X", label, calc, ref);
  return buf;
}

TEST(Integrity, PassedFileAndEnter) {
  std::string image(16384, '\xFF');
  Integrity c(flash_file(image, 16384));  // the 16424-byte example file
  ASSERT_TRUE(c.s.run_until_key_wait());
  const Screen sc = c.s.screen();
  EXPECT_TRUE(attr_run(sc, 9, 11, 58, 0x0F));
  EXPECT_EQ(sc.text(9, 22, 34), " Checking firmware file integrity ");
  EXPECT_EQ(sc.text(11, 13, 5), "File ");
  EXPECT_EQ(sc.text(11, 18, 6), "FW.CVT");
  EXPECT_EQ(sc.attr(11, 18), 0x1E);
  EXPECT_EQ(sc.text(11, 31, 9), "checksum:");
  EXPECT_EQ(sc.text(11, 41, 7), "Passed.");
  EXPECT_TRUE(attr_run(sc, 11, 41, 7, 0x1E));
  EXPECT_EQ(sc.text(13, 13, 49), line("Linear checksum  ", 0xC000, 0xC000));
  EXPECT_EQ(sc.text(14, 13, 49), line("Rotated checksum ", 0x61DD, 0x61DD));
  EXPECT_TRUE(attr_run(sc, 14, 13, 49, 0x17));
  EXPECT_EQ(sc.text(16, 13, 40), "Press ENTER to start flashing the drive.");
  EXPECT_EQ(sc.attr(16, 13), 0x1E);
  EXPECT_EQ(sc.attr(16, 19), 0x1F);
  EXPECT_EQ(sc.attr(16, 25), 0x1E);
  EXPECT_EQ(sc.text(17, 13, 12), "ESC to quit.");
  EXPECT_EQ(sc.attr(17, 13), 0x1F);
  EXPECT_EQ(sc.attr(17, 17), 0x1E);
  EXPECT_EQ(c.m.dos().files().open_count(), 0);  // closed before the prompt

  // Only ENTER and ESC leave; an extended key is two characters, 0 and its
  // scan code (F1: 3Bh).
  for (const char *k : {"a", "1", "SPACE", "F1"}) {
    SCOPED_TRACE(k);
    c.key(k);
    EXPECT_FALSE(c.s.finished());
  }
  c.key("ENTER");
  EXPECT_TRUE(c.s.finished());
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.lin, 0xC000);
  EXPECT_EQ(c.rot, 0x61DD);
}

// Alt+] arrives as 0 and 1Bh, the code of ESC: it quits as ESC does.
TEST(Integrity, EscAtThePromptHandsNothingOn) {
  for (const char *k : {"ESC", "ALT-]"}) {
    SCOPED_TRACE(k);
    Integrity c(flash_file(test_image(2), 32768));
    ASSERT_TRUE(c.s.run_until_key_wait());
    ASSERT_TRUE(has_text(c.s.screen(), "Passed."));
    c.key(k);
    EXPECT_TRUE(c.s.finished());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.lin, 0);
    EXPECT_EQ(c.rot, 0);
  }
}

// A length that is no multiple of the block: only whole blocks are summed and
// the checksum words follow the last of them.
TEST(Integrity, LengthBeyondTheLastWholeBlock) {
  const std::string image = test_image(1);
  const ImageSums sums = image_sums(image);
  // The header gives a length of 21384, one whole block and 5000 bytes over. The reference sums
  // cover the block alone. If the 0x77 bytes were added, the linear sum would move by 5000 x 119 =
  // 595000, which is 5176 modulo 65536, and the check would fail.
  Integrity c(flash_file(image, 16384 + 5000, sums, std::string(5000, '\x77')));
  ASSERT_TRUE(c.s.run_until_key_wait());
  EXPECT_TRUE(has_text(c.s.screen(), "Passed.")) << dump(c.s.screen());
  c.key("ENTER");
  EXPECT_EQ(c.result, 1);
  EXPECT_EQ(c.lin, sums.linear);
  EXPECT_EQ(c.rot, sums.rotated);
}

TEST(Integrity, DamagedFilesAreRefused) {
  const std::string one = test_image(1), two = test_image(2);
  const ImageSums s1 = image_sums(one);
  std::string bad_sig = flash_file(one, 16384);
  // Only this byte differs from a file that is otherwise complete, so the refusal must come from
  // the signature.
  bad_sig[0] = 'q';
  // The cases follow the order in which the check can stop: opening, header, image, checksum
  // words. A length with no whole block in it (0, 1000 or negative) is a format error, not a read
  // error. In "ends inside the image" the first block is complete, but just 20000 - 16384 = 3616
  // bytes are left for the second. The three-byte case stores the linear sum correctly, low byte
  // first, and half of the rotated one.
  const struct {
    const char *name;
    std::string file;  // empty: no such file
    const char *notice;
  } cases[] = {
      {"missing", "", " Could not open file ! "},
      {"signature", bad_sig, " File has invalid format ! "},
      {"header cut short", flash_header(16384).substr(0, 30), " File has invalid format ! "},
      {"len zero", flash_file("", 0, {0, 0}), " File has invalid format ! "},
      {"len below a block", flash_file(one.substr(0, 1000), 1000, {0, 0}),
       " File has invalid format ! "},
      {"len negative", flash_file("", -16384, {0, 0}), " File has invalid format ! "},
      {"ends inside the image", flash_header(32768) + two.substr(0, 20000),
       " Could not read from file ! "},
      {"ends after the image", flash_header(16384) + one, " Could not read checksum from file ! "},
      {"one checksum word", flash_header(16384) + one + std::string("\x12\x34", 2),
       " Could not read checksum from file ! "},
      {"three checksum bytes",
       flash_header(16384) + one + std::string{char(s1.linear), char(s1.linear >> 8), 0},
       " Could not read checksum from file ! "},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    std::unique_ptr<Integrity> c;
    if (k.file.empty()) {
      c = std::make_unique<Integrity>("");
      // The constructor writes an empty FW.CVT, which is taken away again here. That must happen
      // before the run below, in which the check tries to open the file.
      std::filesystem::remove(c->dir.path() / "FW.CVT");
    } else {
      c = std::make_unique<Integrity>(k.file);
    }
    ASSERT_TRUE(c->s.run_until_key_wait());
    const Screen sc = c->s.screen();
    EXPECT_TRUE(has_text(sc, k.notice)) << dump(sc);
    EXPECT_EQ(sc.text(11, 13, 4), "File");  // the window, beside the notice
    // No key is pressed: the notice has to go away by itself within 10 seconds, and the last tenth
    // is slack.
    c->s.run_for_seconds(10.1);
    EXPECT_TRUE(c->s.finished());
    EXPECT_EQ(c->result, 0);
    EXPECT_EQ(c->lin, 0);
    EXPECT_EQ(c->rot, 0);
    EXPECT_EQ(c->m.dos().files().open_count(), 0);
  }
}

TEST(Integrity, WrongReferencesFail) {
  const std::string image = test_image(3);
  const ImageSums good = image_sums(image);
  // Each sum is spoiled alone to show that one match is not enough. The swapped case shows that
  // each reference belongs to its own sum, and it needs an image whose two sums differ, otherwise
  // the file would pass.
  const struct {
    const char *name;
    ImageSums stored;
  } cases[] = {
      {"rotated only", {good.linear, uint16_t(good.rotated ^ 0x0100)}},
      {"linear only", {uint16_t(good.linear + 1), good.rotated}},
      {"both swapped", {good.rotated, good.linear}},
  };
  for (const auto &k : cases) {
    SCOPED_TRACE(k.name);
    Integrity c(flash_file(image, 3 * 16384, k.stored));
    ASSERT_TRUE(c.s.run_until_key_wait());
    const Screen sc = c.s.screen();
    EXPECT_EQ(sc.text(11, 41, 7), "Failed.");
    EXPECT_EQ(sc.text(13, 13, 49), line("Linear checksum  ", good.linear, k.stored.linear));
    EXPECT_EQ(sc.text(14, 13, 49), line("Rotated checksum ", good.rotated, k.stored.rotated));
    EXPECT_FALSE(has_text(sc, "ENTER"));
    c.key("ENTER");  // a key within 5 seconds closes it, without the prompt
    EXPECT_TRUE(c.s.finished());
    EXPECT_EQ(c.result, 0);
    EXPECT_EQ(c.lin, 0);
    EXPECT_EQ(c.rot, 0);
  }
}

TEST(Integrity, FailedWithoutAKeyPromptsThenCloses) {
  Integrity c(flash_file(test_image(1), 16384, {1, 2}));
  // The later waits are computed from this start, because run_for_seconds takes a duration. Aiming
  // at t0 + 5.05 and so on keeps small overruns from adding up.
  const double t0 = c.s.now_seconds();
  auto prompt = [&] { return c.s.screen().text(16, 25, 27) == " Press any key to continue "; };
  c.s.run_for_seconds(3.9);
  EXPECT_TRUE(has_text(c.s.screen(), "Failed."));
  EXPECT_FALSE(prompt());
  c.s.run_for_seconds(t0 + 5.05 - c.s.now_seconds());
  EXPECT_TRUE(prompt()) << dump(c.s.screen());
  EXPECT_TRUE(attr_run(c.s.screen(), 16, 25, 27, 0x1F));
  // The window is still open 48 seconds after the start and gone by 50.05, so with the prompt up
  // by 5.05 seconds it waits about 45 more for a key.
  c.s.run_for_seconds(t0 + 48 - c.s.now_seconds());
  EXPECT_FALSE(c.s.finished());
  c.s.run_for_seconds(t0 + 50.05 - c.s.now_seconds());
  EXPECT_TRUE(c.s.finished());
  EXPECT_EQ(c.result, 0);
}

// Progress before each block: 100 x block / blocks, truncated, as "%3d%".
// The snapshots also catch each text half written, so the values must come
// in order among them.
TEST(Integrity, ProgressRunsFromZeroAndNeverReachesHundred) {
  // With 32 blocks a step is 3.125 percent, so every truncated value is different. That matters
  // because equal neighbours are merged in seen: with more than 100 blocks some values would
  // repeat and the expected list could not be matched.
  const int blocks = 32;
  Integrity c(flash_file(test_image(blocks), blocks * 16384));
  ScreenWatch watch(c.m, 1);
  ASSERT_TRUE(c.s.run_until_key_wait());
  watch.finish();
  std::vector<std::string> seen;
  for (const auto &shot : watch.shots()) {
    std::string p = shot.screen.text(11, 41, 4);
    // Accepts three blanks or digits followed by a percent sign, such as "  3%". The start of
    // "Passed." is dropped because its fourth character is no percent sign.
    const bool progress = p[3] == '%' && p.find_first_not_of(" 0123456789", 0) == 3;
    if (progress && (seen.empty() || seen.back() != p)) seen.push_back(p);
  }
  std::vector<std::string> want;
  for (int k = 0; k < blocks; ++k) {
    char buf[8];
    snprintf(buf, sizeof buf, "%3d%%", 100 * k / blocks);
    want.push_back(buf);
  }
  EXPECT_EQ(want.back(), " 96%");
  size_t at = 0;
  // Looks for want as a subsequence of seen. Going from "  9%" to " 12%", a snapshot may catch "
  // 19%" if the new text is written from the left. Such a mixture matches nothing and is passed
  // over.
  for (const std::string &p : seen)
    if (at < want.size() && p == want[at]) ++at;
  EXPECT_EQ(at, want.size()) << "missing " << (at < want.size() ? want[at] : "");
  EXPECT_EQ(seen.back(), " 96%");
  for (const std::string &p : seen) EXPECT_NE(p, "100%");
  EXPECT_TRUE(has_text(c.s.screen(), "Passed."));
}

TEST(Integrity, FileIsLeftAsItWas) {
  Integrity c(flash_file(test_image(2), 32768));
  // Taken before the stage is run, so it shows the directory as the check finds it.
  const auto before = c.dir.snapshot();
  ASSERT_TRUE(c.s.run_until_key_wait());
  c.key("ENTER");
  EXPECT_EQ(c.result, 1);
  EXPECT_TRUE(c.dir.unchanged_since(before));
}

}  // namespace
