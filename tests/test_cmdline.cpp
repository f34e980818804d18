// SPDX-License-Identifier: GPL-2.0-or-later
// The command line, the usage text and the ends of the run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "machine/session.h"
#include "support/firmware_file.h"
#include "support/machine_dir.h"
#include "support/screen_text.h"
#include "support/screen_watch.h"
#include "support/sim_drives.h"
#include "support/temp_dir.h"
#include "support/usage_text.h"

using kestrivo::machine::key_named;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;
using kestrivo::machine::MachineScope;
using kestrivo::machine::Outcome;
using kestrivo::machine::RunEnded;
using kestrivo::machine::Screen;
using kestrivo::machine::Session;
using kestrivo::test::has_text;
using kestrivo::test::kUsage;
namespace ide = kestrivo::machine::ide;

namespace {

constexpr uint64_t kSecond = 1000000;

const char kIni[] = "[RECORDERS]\n\"CDRW 4012\"\n[END]\n";

// One run of the program on a machine of its own, in a current directory of
// its own.
struct ProgramRun {
  explicit ProgramRun(const char *ini = nullptr, MachineOptions o = {}) {
    if (ini) dir.write("KESTRIVO.INI", ini);
    m = std::make_unique<Machine>(kestrivo::test::in_dir(dir, o));
    scope = std::make_unique<MachineScope>(*m);
  }
  // Calls main with the program name and `args`. Returns main's result, or
  // the outcome's status when the program ended through the machine.
  int main(std::vector<std::string> args) {
    args.insert(args.begin(), "KESTRIVO");
    std::vector<char *> av;
    for (auto &a : args) av.push_back(a.data());
    av.push_back(nullptr);
    try {
      returned = true;
      return KS_MAIN(int(args.size()), av.data());
    } catch (const RunEnded &) {
      returned = false;
      return m->run().exit_status();
    }
  }
  kestrivo::test::TempDir dir;
  std::unique_ptr<Machine> m;
  std::unique_ptr<MachineScope> scope;
  bool returned = false;
};

void expect_default_ports(int from, int to) {
  const int16_t base[] = {0x1F0, 0x1F0, 0x170, 0x170, 0x168, 0x168};
  const int16_t irq[] = {14, 14, 15, 15, 10, 10};
  for (int p = from; p <= to; ++p) {
    EXPECT_EQ(Port_Base_Address[p], base[p]) << "position " << p;
    EXPECT_EQ(Port_Interrupt[p], irq[p]) << "position " << p;
    EXPECT_EQ(Port_Master_Slave[p], p % 2) << "position " << p;
  }
}

TEST(CommandLine, PortTableStartsWithTheDefaults) {
  ProgramRun run;
  expect_default_ports(0, 5);
  const char *names[] = {"Primary Master",  "Primary Slave",   "Secondary Master",
                         "Secondary Slave", "Tertiary Master", "Tertiary Slave"};
  for (int p = 0; p < 6; ++p) EXPECT_STREQ(Port_Name[p], names[p]);
}

// Without a settings file the run ends at the settings refusal, after the
// command line has set the tertiary entries.
TEST(CommandLine, TertiaryPortFromTheArguments) {
  const std::string z36(36, 'Z');
  const struct {
    std::vector<std::string> args;
    uint16_t base;
    int16_t irq;
  } cases[] = {
      {{}, 0x168, 10},
      {{"p1F0", "i14"}, 0x1F0, 14},
      {{"P1f0", "I14"}, 0x1F0, 14},
      {{"p01F0", "i14"}, 0x1F0, 14},
      {{"p12345", "i10"}, 0x2345, 10},      // only the last four characters count
      {{"pxyz", "i10"}, 0x0000, 10},        // non-digits count as 0
      {{"p1x0", "i10"}, 0x100, 10},         // ... but keep their place
      {{"p", "i10"}, 0x0000, 10},
      {{"pFFFF", "i10"}, 0xFFFF, 10},
      {{"p168", "i"}, 0x168, 0},
      {{"p168", "i 12"}, 0x168, 12},        // leading blanks skipped
      {{"p168", "i+12"}, 0x168, 12},
      {{"p168", "i-5"}, 0x168, -5},
      {{"p168", "i12abc"}, 0x168, 12},      // digits up to the first other character
      {{"p168", "ix12"}, 0x168, 0},
      {{"p168", "i65535"}, 0x168, -1},      // kept to 16 bits
      {{"p168", "i70000"}, 0x168, 4464},
      {{"p168", "i-32769"}, 0x168, 32767},
      // Over 31 characters: the port keeps its last 31, the interrupt its first 31.
      {{"p" + z36 + "01F0", "i14"}, 0x1F0, 14},
      {{"p168", "i" + std::string("1234567890") + "1234567890" + "1234567890" + "1234567890"},
       0x168, 27701},
      {{"p168", "i14" + std::string(5000, 'x')}, 0x168, 14},
      {{"p" + std::string(5000, 'f') + "0160", "i12"}, 0x160, 12},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? std::string("(none)") : c.args[0].substr(0, 12) + " " +
                                                              c.args[1].substr(0, 12));
    ProgramRun run;
    EXPECT_EQ(run.main(c.args), -1);
    EXPECT_TRUE(run.returned);
    EXPECT_EQ(uint16_t(Port_Base_Address[4]), c.base);
    EXPECT_EQ(uint16_t(Port_Base_Address[5]), c.base);
    EXPECT_EQ(Port_Interrupt[4], c.irq);
    EXPECT_EQ(Port_Interrupt[5], c.irq);
    expect_default_ports(0, 3);
    EXPECT_EQ(run.m->dos().stdout_text(), "");
  }
}

TEST(CommandLine, InvalidLinesPrintTheUsageAndLeaveTheScreen) {
  const std::vector<std::vector<std::string>> cases = {
      {"p168"}, {"p168", "i10", "x"}, {"q168", "i10"}, {"i10", "p168"},
      {"", "i10"}, {"p168", ""}, {"p168", "10"},
  };
  for (const auto &args : cases) {
    SCOPED_TRACE(args[0] + " ... (" + std::to_string(args.size()) + " arguments)");
    ProgramRun run(kIni);
    kestrivo::test::paint_pattern(*run.m);
    const Screen before = run.m->screen();
    EXPECT_EQ(run.main(args), 0);
    EXPECT_FALSE(run.returned);
    EXPECT_EQ(run.m->run().outcome(), Outcome::exited);
    EXPECT_EQ(run.m->dos().stdout_text(), kUsage);
    EXPECT_TRUE(kestrivo::test::same_cells(before, run.m->screen()));
    EXPECT_EQ(run.m->screen().cursor_visible, before.cursor_visible);
    expect_default_ports(0, 5);
  }
}

// ----------------------------------------------------------- ends of the run

bool blank_black(const Screen &s) {
  for (int r = 1; r <= 25; ++r)
    for (int c = 1; c <= 80; ++c)
      if (s.at(r, c).ch != ' ') return false;
  return true;
}

TEST(RunEnds, EnvironmentRefusalReturnsItsCode) {
  MachineOptions o;
  o.windows = true;
  ProgramRun run(kIni, o);
  EXPECT_EQ(run.main({}), 2);
  EXPECT_TRUE(run.returned);
  EXPECT_FALSE(run.m->vectors().is_program_handler(PC_VECTOR_KEYBOARD));
  EXPECT_TRUE(blank_black(run.m->screen()));
  EXPECT_TRUE(run.m->screen().cursor_visible);
}

TEST(RunEnds, SettingsRefusalReturnsMinusOne) {
  const char *files[] = {nullptr, "[RECORDERS]\n[END]\n", "\"CDRW\"\n"};
  for (const char *ini : files) {
    SCOPED_TRACE(ini ? ini : "(no file)");
    ProgramRun run(ini);
    EXPECT_EQ(run.main({}), -1);
    EXPECT_TRUE(run.returned);
    EXPECT_FALSE(run.m->vectors().is_program_handler(PC_VECTOR_KEYBOARD));
    EXPECT_TRUE(blank_black(run.m->screen()));
  }
}

TEST(RunEnds, EscOnTheDeviceListIsTheNormalEnd) {
  ProgramRun run(kIni);
  // The intro lasts at most 34 seconds without a key; the list follows it.
  run.m->press_when_waiting(key_named("ESC"), 40 * kSecond);
  EXPECT_EQ(run.main({}), 0);
  EXPECT_TRUE(run.returned);
  EXPECT_EQ(Flash_Target, nullptr);
  EXPECT_FALSE(run.m->vectors().is_program_handler(PC_VECTOR_KEYBOARD));
  EXPECT_TRUE(blank_black(run.m->screen()));
  EXPECT_TRUE(run.m->screen().cursor_visible);
}

// ------------------------------------------------- runs that reach flashing

// A whole run on a PC with one listed CD-RW drive, through the device list,
// the file chooser and the integrity check to the end of the flash attempt.
struct FlashRun {
  FlashRun(int channel, ide::DriveConfig drive, std::vector<std::string> args)
      : dir({{"KESTRIVO.INI", "[RECORDERS]\n\"CD-RW PXT5294\"\n[END]\n"},
             {"FW.CVT", kestrivo::test::flash_file(kestrivo::test::test_image(2), 32768)}}),
        m(kestrivo::test::in_dir(dir)),
        s(m) {
    ide::IdeConfig config = ide::standard_ide();
    drive.kind = ide::Kind::cdrw;
    config.channels[size_t(channel)].device[0] = drive;
    ide = ide::attach_ide(m, config);
    s.start(KS_MAIN, std::move(args));
  }
  // run_until may leave the program anywhere, in a transfer too: the
  // drives judge an open data phase only when the run ended by itself.
  ~FlashRun() {
    EXPECT_TRUE(kestrivo::test::no_slips(ide, {}, kestrivo::test::cut_short(m.run().outcome())));
  }
  // Runs until `text` is on the screen, in steps of program time.
  bool run_until(const char *text, double max_seconds = 400) {
    for (double t = 0; t < max_seconds && !s.finished(); t += 0.25) {
      if (has_text(s.screen(), text)) return true;
      s.run_for_seconds(0.25);
    }
    return has_text(s.screen(), text);
  }
  void choose(char position) {
    ASSERT_TRUE(run_until("Choose the port number")) << kestrivo::test::dump(s.screen());
    s.press(std::string(1, position));
    ASSERT_TRUE(run_until("Choose number of the new firmware file"));
    s.press("1");
    ASSERT_TRUE(run_until("to start flashing the drive."));
    s.press("ENTER");
  }
  kestrivo::test::TempDir dir;
  Machine m;
  ide::Ide ide;
  Session s;
};

TEST(RunEnds, FlashAttemptsStayOnTheCompletionScreen) {
  ide::DriveConfig fine;
  ide::DriveConfig refuses = fine;
  refuses.faults.download_block = 1;
  const struct {
    const char *name;
    int channel;
    ide::DriveConfig drive;
    std::vector<std::string> args;
    char position;
    const char *shown;
  } cases[] = {
      {"transferred", 1, fine, {}, '2', "Firmware update complete."},
      {"a block refused", 1, refuses, {}, '2', "Firmware update failed to complete."},
      // Polling finds the drive, but flashing needs the interrupt: refused
      // before anything is sent.
      {"tertiary IRQ 5", 2, fine, {"p168", "i5"}, '4', "Firmware update failed to complete."},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    FlashRun run(c.channel, c.drive, c.args);
    run.choose(c.position);
    EXPECT_EQ(run.s.run_to_end(), Outcome::idle_forever);
    EXPECT_TRUE(has_text(run.s.screen(), c.shown)) << kestrivo::test::dump(run.s.screen());
    EXPECT_TRUE(has_text(run.s.screen(), " Please power down your computer and drive now. "));
    EXPECT_TRUE(run.m.run().ended_with_keyboard_hooked());
    run.s.press("CTRL-ALT-DEL");
    run.s.run_for_seconds(1);
    EXPECT_FALSE(run.m.keyboard().rebooted());
  }
}

// The harness may stop a run between any two steps of the program, inside
// a data phase too: the phase was still the driver's to finish, so a run
// cut short is not judged on it (the drive model's own tests judge a
// phase left open at the end).
TEST(RunEnds, AStopInTheMiddleOfATransferIsNoSlip) {
  FlashRun run(1, ide::DriveConfig{}, {});
  run.choose('2');
  ASSERT_TRUE(run.run_until(" Flashing firmware "));
  const ide::Drive *drive = run.ide.channel(1).drive(0);
  for (int step = 0; step < 100000 && !drive->data_pending(); ++step) run.s.run_for_seconds(20e-6);
  ASSERT_TRUE(drive->data_pending());
  ASSERT_EQ(run.m.run().outcome(), Outcome::running);
  EXPECT_TRUE(
      kestrivo::test::no_slips(run.ide, {}, kestrivo::test::cut_short(run.m.run().outcome())));
}

}  // namespace
