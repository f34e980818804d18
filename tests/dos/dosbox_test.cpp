// SPDX-License-Identifier: GPL-2.0-or-later
// KESTRIVO.EXE and the DOS PC services in a real DOS (DOSBox): the program
// is seen through its exit status, its redirected output and the screen
// dumps of video memory taken whenever it waits for a key.
#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

#include "dos/dosbox.h"
#include "support/usage_text.h"

namespace kestrivo::dostest {
namespace {
namespace fs = std::filesystem;

const fs::path kDosDir = KESTRIVO_DOS_DIR;    // where KESTRIVO.EXE and PROBE.EXE are built
const fs::path kRunRoot = KESTRIVO_DOS_RUNS;  // scratch folders of the runs

// As ASSERT_TRUE(exe_built(...)), so that a missing executable ends its test.
testing::AssertionResult exe_built(const std::string &name) {
  if (fs::exists(kDosDir / name)) return testing::AssertionSuccess();
  return testing::AssertionFailure()
         << name << " was not built: the build output says why (\"DOS build: ... NOT BUILT\")";
}

const char kSettings[] =
    "[MANUFACTURER]\r\n\"DOSBox test bench\"\r\n"
    "[RECORDERS]\r\n\"KESTRIVO CD-RW\"\r\n[END]\r\n";

TEST(DosBox, ProbeOfThePcServices) {
  ASSERT_TRUE(exe_built("PROBE.EXE"));
  DosBox box(kRunRoot, "probe");
  box.copy_in(kDosDir / "PROBE.EXE", "PROBE.EXE");
  box.put_file("DATA.DAT", std::string("ab\r\ncd\r\n\x1Atail"));
  box.put_file("OTHER.DAT", "other");
  std::string big;
  for (int k = 0; k < 5000; ++k) big += static_cast<char>(k * 7);
  box.put_file("BIG.BIN", big);
  box.add_command("PROBE.EXE one Two", "OUT.TXT");
  box.start();
  ASSERT_TRUE(box.wait_exit()) << box.log();
  std::string out = box.read_file("OUT.TXT");
  EXPECT_EQ(box.exit_status(0), 42) << out << box.log();
  std::stringstream lines(out);
  std::string line;
  std::getline(lines, line);
  EXPECT_EQ(line, "args 3 [one] [Two]\r");
  int checks = 0;
  bool done = false;
  while (std::getline(lines, line)) {
    if (line == "done\r") done = true;
    else if (line.rfind("ok ", 0) == 0) ++checks;
    else ADD_FAILURE() << line;
  }
  EXPECT_TRUE(done) << out;
  EXPECT_GE(checks, 28) << out;
}

TEST(DosBox, BadCommandLinesPrintTheUsageAndExitWithZero) {
  ASSERT_TRUE(exe_built("KESTRIVO.EXE"));
  const char *lines[] = {"p168", "p168 i10 x", "q168 i10", "i10 p168"};
  DosBox box(kRunRoot, "usage");
  box.copy_in(kDosDir / "KESTRIVO.EXE", "KESTRIVO.EXE");
  for (size_t i = 0; i < std::size(lines); ++i)
    box.add_command(std::string("KESTRIVO.EXE ") + lines[i], "USAGE" + std::to_string(i) + ".TXT");
  box.start();
  ASSERT_TRUE(box.wait_exit()) << box.log();
  // DOS's standard output ends each line with CR LF.
  std::string usage;
  for (const char *c = kestrivo::test::kUsage; *c != '\0'; ++c) {
    if (*c == '\n') usage += '\r';
    usage += *c;
  }
  for (size_t i = 0; i < std::size(lines); ++i) {
    SCOPED_TRACE(lines[i]);
    EXPECT_EQ(box.read_file("USAGE" + std::to_string(i) + ".TXT"), usage);
    EXPECT_EQ(box.exit_status(i), 0);
  }
}

bool is_intro(const ScreenDump &d) { return d.contains("Firmware update utility for"); }

// The same run on a colour and on a monochrome adapter (mode 7, video memory
// at B000h), where the red box comes out in reverse video.
void settings_refusal_run(const std::string &machine, uint8_t message_attr) {
  DosBox box(kRunRoot, "noini-" + machine);
  box.set_machine(machine);
  box.copy_in(kDosDir / "KESTRIVO.EXE", "KESTRIVO.EXE");
  box.enable_screen_dumps();
  box.add_command("KESTRIVO.EXE");
  box.start();
  box.wait_screen("the intro", is_intro);
  box.key("space");
  const std::string text = "Missing KESTRIVO.INI file, can't continue.";
  ScreenDump d = box.wait_screen("the settings refusal", [&](const ScreenDump &s) { return s.contains(text); });
  // A box 50 wide at column 15, row 8; the message centred on its second
  // interior row in bright white on red.
  EXPECT_EQ(d.ch(8, 15), 0xDB) << d.picture();
  EXPECT_EQ(d.ch(8, 64), 0xDB) << d.picture();
  EXPECT_NE(d.ch(8, 65), 0xDB) << d.picture();
  size_t col = d.row(10).find(text) + 1;
  EXPECT_EQ(d.attr(10, static_cast<int>(col)), message_attr);
  EXPECT_TRUE(d.row(9).find(" Error ") != std::string::npos) << d.picture();
  box.key("space");
  ASSERT_TRUE(box.wait_exit()) << box.log();
  EXPECT_EQ(box.exit_status(0), 255);
  // The exit dump: the screen was left blank for the DOS prompt.
  auto all = box.dumps();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().blank()) << all.back().picture();
}

TEST(DosBox, WithoutSettingsFileTheRefusalEndsWith255) {
  ASSERT_TRUE(exe_built("KESTRIVO.EXE"));
  settings_refusal_run("svga_s3", 0x4F);
}

TEST(DosBox, OnAMonochromeAdapterTheRefusalIsInReverseVideo) {
  ASSERT_TRUE(exe_built("KESTRIVO.EXE"));
  settings_refusal_run("hercules", 0x78);
}

bool is_device_list(const ScreenDump &d) {
  return d.contains("Choose the port number of the Atapi device to be flashed") &&
         !d.contains("Current Port settings") && !d.contains("Help information");
}

TEST(DosBox, DeviceListPortAndHelpWindowsUnderTheLockThenEsc) {
  ASSERT_TRUE(exe_built("KESTRIVO.EXE"));
  DosBox box(kRunRoot, "devices");
  box.copy_in(kDosDir / "KESTRIVO.EXE", "KESTRIVO.EXE");
  box.put_file("KESTRIVO.INI", kSettings);
  box.enable_screen_dumps();
  // The tertiary channel moved by the command line.
  box.add_command("KESTRIVO.EXE p160 i12");
  box.start();
  ScreenDump intro = box.wait_screen("the intro", is_intro);
  EXPECT_TRUE(intro.contains("DOSBox test bench")) << intro.picture();
  box.key("space");

  // No IDE controller in DOSBox: six empty positions. The list window's
  // interior starts at row 6, column 9; position p is on row 8 + p.
  ScreenDump list = box.wait_screen("the device list", is_device_list, std::chrono::seconds(120));
  const char *names[] = {"Primary Master", "Primary Slave", "Secondary Master",
                         "Secondary Slave", "Tertiary Master", "Tertiary Slave"};
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(names[p]);
    EXPECT_EQ(list.ch(8 + p, 11), '0' + p) << list.picture();
    EXPECT_EQ(list.text(8 + p, 13, static_cast<int>(strlen(names[p]))), names[p]);
    EXPECT_EQ(list.text(8 + p, 31, 21), "No atapi device found");
    EXPECT_EQ(list.attr(8 + p, 31), 0x17);
  }
  if (const char *shot = std::getenv("KESTRIVO_DOS_SCREENSHOT")) box.screenshot(shot);

  // Every key below goes through the lock's keyboard handler and on to the
  // BIOS: the windows open and close as on a PC without the lock.
  box.key("p");
  ScreenDump ports = box.wait_screen("the port window", [](const ScreenDump &s) {
    return s.contains(" Current Port settings ");
  });
  const char *addresses[] = {"1F0", "1F0", "170", "170", "160", "160"};
  const char *irqs[] = {"14", "14", "15", "15", "12", "12"};
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    EXPECT_EQ(ports.text(17 + p, 54, 3), addresses[p]) << ports.picture();
    EXPECT_EQ(ports.text(17 + p, 75, 2), irqs[p]);
  }
  box.key("space");
  ScreenDump back = box.wait_screen("the list after the port window", is_device_list);
  EXPECT_EQ(back.bytes, list.bytes) << back.picture();

  box.key("H");
  ScreenDump help = box.wait_screen("the help window", [](const ScreenDump &s) {
    return s.contains(" Help information ");
  });
  EXPECT_TRUE(help.contains("If your ATAPI drive is not detected then try the following:")) << help.picture();
  box.key("Return");
  back = box.wait_screen("the list after the help window", is_device_list);
  EXPECT_EQ(back.bytes, list.bytes) << back.picture();

  // Ctrl-Alt-Del is swallowed by the lock, which acknowledges the byte and
  // the interrupt itself: the keyboard goes on working.
  box.key("ctrl+alt+Delete");
  box.key("p");
  box.wait_screen("the port window after Ctrl-Alt-Del", [](const ScreenDump &s) {
    return s.contains(" Current Port settings ");
  });
  box.key("space");
  back = box.wait_screen("the list after Ctrl-Alt-Del", is_device_list);
  EXPECT_EQ(back.bytes, list.bytes) << back.picture();

  box.key("Escape");
  ASSERT_TRUE(box.wait_exit()) << box.log();
  EXPECT_EQ(box.exit_status(0), 0);
  auto all = box.dumps();
  ASSERT_FALSE(all.empty());
  EXPECT_TRUE(all.back().blank()) << all.back().picture();
}

}  // namespace
}  // namespace kestrivo::dostest

// DOSBox tests are skipped (exit 77) only when DOSBox, Xvfb or xdotool are
// not installed at all; scripts/setup.sh installs them.
int main(int argc, char **argv) {
  testing::InitGoogleTest(&argc, argv);
  // The tests are listed (for ctest) whether or not DOSBox is there.
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();
  std::string missing = kestrivo::dostest::dosbox_missing();
  if (!missing.empty()) {
    std::cout << "DOSBox tests skipped: " << missing << " (scripts/setup.sh installs it)\n";
    return 77;
  }
  return RUN_ALL_TESTS();
}
