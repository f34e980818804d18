// SPDX-License-Identifier: GPL-2.0-or-later
// The device selection screen: the list, its key loop and the two
// information windows, run as the program runs them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "machine/session.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"  // same_cells
#include "ui/scrio.h"
#include "ui/win.h"
#include "ui/wincode.h"

using kestrivo::machine::Machine;
using kestrivo::machine::Outcome;
using kestrivo::machine::Screen;
using kestrivo::machine::Session;
using kestrivo::test::attr_run;
using kestrivo::test::dump;
using kestrivo::test::has_text;
using kestrivo::test::same_cells;

namespace {

// Eight characters of maker and sixteen of product, padded with blanks to 24. On the list they
// fill columns 31 to 54, short of "rev." at column 57.
const char kDrive0[] = "ACME    CDRW 4012       ";
const char kDrive1[] = "OTHER   DVD-ROM X       ";

// Position 0 a listed drive, 1 a drive not listed, 4 an empty position that
// an empty settings string made flashable, the rest empty.
void set_up_targets() {
  // Sets neither the flags nor the revision, so positions 2, 3 and 5 count on finding those zero.
  for (int16_t p = 0; p < NUM_ATAPI_DEVICES; ++p) {
    Target_t &t = Atapi_Targets[p];
    t.DeviceDescriptor = p;
    strcpy(t.InquiryString, "No atapi device found");
  }
  Atapi_Targets[0].AtapiDevice = Atapi_Targets[0].FlashableAtapiDevice = 1;
  strcpy(Atapi_Targets[0].InquiryString, kDrive0);
  strcpy(Atapi_Targets[0].RevisionString, "1.05");
  Atapi_Targets[1].AtapiDevice = 1;
  strcpy(Atapi_Targets[1].InquiryString, kDrive1);
  strcpy(Atapi_Targets[1].RevisionString, "2.00");
  Atapi_Targets[4].FlashableAtapiDevice = 1;
}

// The list as main shows it: window at screen row 5, column 8, so window
// position (r, c) is screen position (5 + r, 8 + c).
class DeviceList : public ::testing::Test {
 protected:
  // m must be declared before s: members are built in that order, and the session is built on the
  // machine.
  DeviceList() : s(m) {}
  // Returns while the program is still inside ParseDevice, waiting for its first key. list then
  // holds the untouched screen, which later checks compare against. The defaults give the tertiary
  // port base 168h and interrupt 10.
  void start(int16_t tertiary_base = 0x168, int16_t tertiary_irq = 10) {
    // The two port values are captured by copy because the stage goes on running after start() has
    // returned, when references to its parameters would be dead.
    s.start_stage([this, tertiary_base, tertiary_irq] {
      // Positions 4 and 5 are master and slave of one port, so they share its base and interrupt.
      Port_Base_Address[4] = Port_Base_Address[5] = tertiary_base;
      Port_Interrupt[4] = Port_Interrupt[5] = tertiary_irq;
      set_up_targets();
      WinInitialize();
      ScrCursorOff();
      WinClearScreen(0, 0);
      HWND h = MainWindow();
      chosen = ParseDevice();
      // -1 means that ParseDevice returned null. The starting value -2 means that it has not
      // returned yet.
      chosen_index = chosen ? int(chosen - Atapi_Targets) : -1;
      WinDestroyWindow(h);
    });
    ASSERT_TRUE(s.run_until_key_wait());
    list = s.screen();
  }
  // Presses a key and runs until the program waits again.
  void key(const char *name) {
    s.press(name);
    // The result is not checked, since a key such as ESC may end the program instead of leading to
    // another wait.
    s.run_until_key_wait();
  }
  Machine m;
  Session s;
  Screen list;
  Target_t *chosen = nullptr;
  int chosen_index = -2;
};

TEST_F(DeviceList, ShowsEveryPositionWithItsColours) {
  start();
  const Screen &sc = list;
  EXPECT_TRUE(attr_run(sc, 6, 9, 60, 0x0F)) << dump(sc);
  EXPECT_EQ(sc.text(6, 11, 56), "Choose the port number of the Atapi device to be flashed");
  EXPECT_EQ(sc.at(5, 8).attr, 0x1F);  // the frame

  const char *names[] = {"Primary Master",  "Primary Slave",   "Secondary Master",
                         "Secondary Slave", "Tertiary Master", "Tertiary Slave"};
  // The digit 9Fh is 1Fh with the top bit set, the blink bit of a text cell, and marks the
  // flashable positions. The text is 1Fh where there is a drive and 17h where there is none.
  // Position 4 shows that the two are separate: its digit is marked but its text stays dim.
  const struct {
    uint8_t digit, text;
    const char *inquiry, *revision;
  } rows[] = {
      {0x9F, 0x1F, kDrive0, "1.05"},
      {0x1F, 0x1F, kDrive1, "2.00"},
      {0x1F, 0x17, "No atapi device found", ""},
      {0x1F, 0x17, "No atapi device found", ""},
      {0x9F, 0x17, "No atapi device found", ""},
      {0x1F, 0x17, "No atapi device found", ""},
  };
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    const int row = 8 + p;
    EXPECT_EQ(sc.at(row, 11).ch, '0' + p);
    EXPECT_EQ(sc.attr(row, 11), rows[p].digit);
    EXPECT_EQ(sc.text(row, 13, int(strlen(names[p]))), names[p]);
    EXPECT_TRUE(attr_run(sc, row, 13, int(strlen(names[p])), 0x1E));
    const int len = int(strlen(rows[p].inquiry));
    EXPECT_EQ(sc.text(row, 31, len), rows[p].inquiry);
    EXPECT_TRUE(attr_run(sc, row, 31, len, rows[p].text));
    EXPECT_EQ(sc.text(row, 57, 4), "rev.");
    EXPECT_TRUE(attr_run(sc, row, 57, 4, 0x17));
    // Without a revision there are no characters to compare, though "rev." itself is shown on all
    // six rows.
    if (*rows[p].revision) {
      EXPECT_EQ(sc.text(row, 62, 4), rows[p].revision);
      EXPECT_TRUE(attr_run(sc, row, 62, 4, rows[p].text));
    }
  }

  // ESC is two characters longer than P and H, so its text starts at column 15 instead of 13.
  const struct {
    int row, key_col;
    const char *key;
    int text_col;
    const char *text;
  } legend[] = {{15, 11, "P", 13, "for current Port settings."},
                {16, 11, "H", 13, "for Help."},
                {17, 11, "ESC", 15, "to quit."}};
  for (const auto &l : legend) {
    EXPECT_EQ(sc.text(l.row, l.key_col, int(strlen(l.key))), l.key);
    EXPECT_TRUE(attr_run(sc, l.row, l.key_col, int(strlen(l.key)), 0x1F));
    EXPECT_EQ(sc.text(l.row, l.text_col, int(strlen(l.text))), l.text);
    EXPECT_TRUE(attr_run(sc, l.row, l.text_col, int(strlen(l.text)), 0x17));
  }
}

// ParseDevice returns for each of these keys, so each case needs a machine and a session of its
// own. Position 4 has no drive and is chosen all the same: the flashable flag decides.
TEST(DeviceChoice, FlashablePositionsAreChosenAtOnce) {
  const struct {
    const char *key;
    int index;
  } cases[] = {{"0", 0}, {"4", 4}, {"ESC", -1}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    Machine machine;
    Session session(machine);
    // Neither null nor the address of a target, so the null expected for ESC must really come from
    // ParseDevice.
    Target_t *got = reinterpret_cast<Target_t *>(1);
    // Capturing by reference works here because the stage runs to its end within the same turn of
    // the loop.
    session.start_stage([&] {
      set_up_targets();
      WinInitialize();
      HWND h = MainWindow();
      got = ParseDevice();
      WinDestroyWindow(h);
    });
    ASSERT_TRUE(session.run_until_key_wait());
    session.press(c.key);
    EXPECT_EQ(session.run_to_end(), Outcome::exited);
    EXPECT_EQ(got, c.index < 0 ? nullptr : &Atapi_Targets[c.index]);
  }
}

TEST_F(DeviceList, MeaninglessKeysAreIgnored) {
  start();
  // 6 and 9 lie past the last position, 5. F1 and UP are extended keys, and the rest mean nothing
  // to the list.
  for (const char *k : {"6", "9", "ENTER", "SPACE", "F1", "UP", "x"}) {
    SCOPED_TRACE(k);
    key(k);
    EXPECT_FALSE(s.finished());
    EXPECT_TRUE(same_cells(s.screen(), list)) << dump(s.screen());
  }
  // ESC still works, so the loop was alive and reading keys all along.
  key("ESC");
  EXPECT_TRUE(s.finished());
  EXPECT_EQ(chosen_index, -1);
}

TEST_F(DeviceList, RefusalsShowANoticeAndTheListComesBack) {
  start();
  // Positions 3 and 5 have no drive. Position 1 has one that is not flashable and gets a message
  // of its own.
  const struct {
    const char *key;
    const char *notice;
  } cases[] = {
      {"3", "No ATAPI drive found on Secondary Slave port"},
      {"1", "Drive on port 1 is not recognized as a supported flashable device"},
      {"5", "No ATAPI drive found on Tertiary Slave port"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    double t0 = s.now_seconds();
    key(c.key);
    EXPECT_TRUE(has_text(s.screen(), c.notice)) << dump(s.screen());
    // The notice stays up to 10 seconds, then the list is as it was.
    s.run_for_seconds(9);
    EXPECT_TRUE(has_text(s.screen(), c.notice));
    // 9 and 1.5 seconds take the clock past the 10 second limit, so the list must be back without
    // a key. The next case starts from it.
    s.run_for_seconds(1.5);
    EXPECT_TRUE(same_cells(s.screen(), list)) << dump(s.screen());
    EXPECT_LT(s.now_seconds() - t0, 11);
    EXPECT_FALSE(s.finished());
  }
}

TEST_F(DeviceList, TheKeyThatClosesANoticeIsNoChoice) {
  start();
  key("3");
  ASSERT_TRUE(has_text(s.screen(), "No ATAPI drive found on Secondary Slave port"));
  key("0");  // closes the notice; position 0 would be flashable
  EXPECT_FALSE(s.finished());
  EXPECT_TRUE(same_cells(s.screen(), list)) << dump(s.screen());
  key("F1");  // an extended key closes it too, and leaves nothing behind
  // The F1 before this went to the list, which ignores it. This opens a notice again, so that the
  // next F1 is the key that closes one.
  key("3");
  key("F1");
  EXPECT_FALSE(s.finished());
  EXPECT_TRUE(same_cells(s.screen(), list));
}

// Window at screen row 14, column 11: window (r, c) is screen (14 + r, 11 + c).
TEST_F(DeviceList, PortWindowShowsTheTableAsTheCommandLineLeftIt) {
  // Values other than the defaults of start(), so a window that printed fixed numbers for the
  // tertiary port would fail.
  start(0x160, 12);
  key("p");
  const Screen sc = s.screen();
  EXPECT_TRUE(attr_run(sc, 15, 12, 68, 0x0F));
  EXPECT_EQ(sc.text(15, 33, 23), " Current Port settings ");
  const char *names[] = {"Primary Master",  "Primary Slave",   "Secondary Master",
                         "Secondary Slave", "Tertiary Master", "Tertiary Slave"};
  const char *base[] = {"1F0", "1F0", "170", "170", "160", "160"};
  const char *irq[] = {"14", "14", "15", "15", "12", "12"};
  for (int p = 0; p < 6; ++p) {
    SCOPED_TRACE(p);
    const int row = 17 + p;
    EXPECT_EQ(sc.text(row, 14, 6), "Port: ");
    EXPECT_EQ(sc.at(row, 20).ch, '0' + p);
    EXPECT_EQ(sc.attr(row, 20), 0x1F);
    EXPECT_EQ(sc.text(row, 22, int(strlen(names[p]))), names[p]);
    EXPECT_EQ(sc.attr(row, 22), 0x1E);
    EXPECT_EQ(sc.text(row, 39, 15), "Address (hex): ");
    EXPECT_TRUE(attr_run(sc, row, 39, 15, 0x1F));
    // The address field is four characters wide: a base of three digits is followed by a blank,
    // and FFF0 in the next test fills it.
    EXPECT_EQ(sc.text(row, 54, 4), std::string(base[p]) + " ");
    EXPECT_TRUE(attr_run(sc, row, 54, 3, 0x1E));
    EXPECT_EQ(sc.text(row, 58, 17), "Interrupt (dec): ");
    EXPECT_EQ(sc.text(row, 75, 3), std::string(irq[p]) + " ");
    EXPECT_TRUE(attr_run(sc, row, 75, 2, 0x1E));
  }
}

TEST_F(DeviceList, AddressesFrom8000hShowAsWords) {
  // As an int16_t, FFF0h is -16. The address must appear as a 16-bit word, without the sign spread
  // into more digits, while the interrupt is a signed decimal. Screen row 21 is 17 + 4, the
  // tertiary master.
  start(int16_t(0xFFF0), -5);
  key("P");
  EXPECT_EQ(s.screen().text(21, 54, 4), "FFF0");
  EXPECT_EQ(s.screen().text(21, 75, 3), "-5 ");
}

// The short wait ends 1 to 2 seconds after the window opens, the long one
// 59 to 60 (port) or 199 to 200 (help) seconds after the prompt.
TEST_F(DeviceList, InformationWindowsCloseByThemselves) {
  const struct {
    const char *key;
    const char *title;
    // The latest end of both waits together: 2 + 60 seconds for the port window and 2 + 200 for
    // help.
    double closes_by;
  } cases[] = {
      {"p", " Current Port settings ", 62},
      {"P", " Current Port settings ", 62},
      {"h", " Help information ", 202},
      {"H", " Help information ", 202},
  };
  start();
  // Searches the whole of row 24, so it serves both windows wherever the prompt stands in that
  // row.
  auto prompt = [this] {
    return s.screen().text(24, 1, 80).find(" Press any key to continue ") != std::string::npos;
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.key);
    const double t0 = s.now_seconds();
    // press and not key(), which would run on to a key wait; here the test itself must say how far
    // the clock goes.
    s.press(c.key);
    s.run_for_seconds(0.99);
    EXPECT_TRUE(has_text(s.screen(), c.title));
    EXPECT_FALSE(prompt());
    // Waits are reckoned from t0 and not from the last step, so that small overruns do not add up.
    s.run_for_seconds(t0 + 2.01 - s.now_seconds());
    EXPECT_TRUE(prompt());
    // The earliest end is 1 + 59 = 60 seconds for the port window, so at 62 - 2.1 = 59.9 it must
    // still be open. For help the same sum gives 199.9 against 200.
    s.run_for_seconds(t0 + c.closes_by - 2.1 - s.now_seconds());
    EXPECT_TRUE(has_text(s.screen(), c.title));
    s.run_for_seconds(t0 + c.closes_by + 0.01 - s.now_seconds());
    EXPECT_TRUE(same_cells(s.screen(), list)) << dump(s.screen());
    EXPECT_FALSE(s.finished());
  }
}

TEST_F(DeviceList, HelpWindowText) {
  start();
  key("h");
  const Screen sc = s.screen();
  // Window at screen row 8, column 1: window (r, c) is screen (8 + r, 1 + c).
  EXPECT_EQ(sc.text(9, 26, 18), " Help information ");
  EXPECT_TRUE(attr_run(sc, 9, 2, 68, 0x0F));
  // Rows are counted within the window, so row 3 is screen row 11. These are samples from the
  // text, not the whole of it.
  const struct {
    int row;
    uint8_t attr;
    const char *text;
  } lines[] = {
      {3, 0x1F, "If your ATAPI drive is not detected then try the following:"},
      {5, 0x17, "If the drive is connected to the Primary or Secondary ports"},
      {7, 0x17, "or perform a power-down/power-up cyclus."},
      {13, 0x17, "program."},
      {14, 0x17, "Example: p168 i10 for tertiary port at address 168(h) and int 10"},
  };
  for (const auto &l : lines) {
    EXPECT_EQ(sc.text(8 + l.row, 3, int(strlen(l.text))), l.text);
    EXPECT_TRUE(attr_run(sc, 8 + l.row, 3, int(strlen(l.text)), l.attr));
  }
  key("ENTER");  // within the first 2 seconds: closed, no prompt
  EXPECT_TRUE(same_cells(s.screen(), list));
  EXPECT_FALSE(s.finished());
}

}  // namespace
