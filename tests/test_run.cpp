// SPDX-License-Identifier: GPL-2.0-or-later
// Whole runs of the program from its command line on the software PC, with
// a settings file, firmware files and simulated drives: every way a run
// ends, the reboot-key lock at each stage, and the intro's timing.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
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
#include "ui/wincode.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::dump;
using kestrivo::test::find_text;
using kestrivo::test::flash_file;
using kestrivo::test::has_text;
using kestrivo::test::kUsage;
using kestrivo::test::TempDir;
using kestrivo::test::test_image;

namespace {

constexpr uint64_t kSecond = 1000000;
constexpr int kBlock = 16384;

const char kIni[] = "[RECORDERS]\n\"CD-RW PXT5294\"\n[END]\n";
const char kList[] = "Choose the port number of the Atapi device to be flashed";
const char kChooser[] = " Choose number of the new firmware file to be flashed ";
const char kIntegrityPrompt[] = "to start flashing the drive.";
const char kFlashing[] = " Flashing firmware ";
const char kComplete[] = "Firmware update complete.";
const char kFailed[] = "Firmware update failed to complete.";
const char kPowerDown[] = " Please power down your computer and drive now. ";
const char kIntroLine[] = "Firmware update utility for";

const std::string kImage = test_image(4, 9);

// Everything a run starts from.
struct RunSetup {
  std::optional<std::string> ini = std::string(kIni);
  std::map<std::string, std::string> files = {{"FW.CVT", flash_file(kImage, 4 * kBlock)}};
  MachineOptions options;
  IdeConfig ide = with_cdrw(0);
  std::vector<std::string> args;

  static IdeConfig with_cdrw(int pos, const char *faults = "") {
    return kestrivo::test::with_drives({{pos, kestrivo::test::cdrw(faults)}});
  }
};

// Something to do once the screen first satisfies a condition, while the
// program runs: mostly a key to press in a stage that reads none (the scan,
// the transfer, the countdown).
struct Trigger {
  std::function<bool(const Screen &)> when;
  std::function<void(Machine &)> act;
  std::optional<uint64_t> fired_us;
};

struct World {
  explicit World(RunSetup setup)
      : setup_(std::move(setup)),
        dir(files(setup_)),
        m(kestrivo::test::in_dir(dir, setup_.options)),
        ide(attach_ide(m, setup_.ide)),
        s(m) {
    HostHooks hooks;
    hooks.sync_interval_us = 1;
    hooks.on_sync = [this] { observe(); };
    m.set_host_hooks(hooks);
    m.run().set_wait_observer([this] {
      observe();
      settled = true;
    });
    files_before = dir.snapshot();
    s.start(KestrivoMain, setup_.args);
  }
  ~World() {
    m.set_host_hooks({});
    m.run().set_wait_observer({});
    EXPECT_TRUE(kestrivo::test::no_slips(ide, {}, kestrivo::test::cut_short(m.run().outcome())));
  }

  static std::map<std::string, std::string> files(const RunSetup &st) {
    auto f = st.files;
    if (st.ini) f["KESTRIVO.INI"] = *st.ini;
    return f;
  }

  // Keys pressed one per key wait, in order.
  void script(std::initializer_list<const char *> keys) {
    for (const char *k : keys) m.press_when_waiting(key_named(k));
  }
  void script(const Key &k) { m.press_when_waiting(k); }
  void on(std::function<bool(const Screen &)> when, std::function<void(Machine &)> act) {
    triggers.push_back({std::move(when), std::move(act), {}});
  }
  void trigger(std::function<bool(const Screen &)> when, const Key &key, double delay_s = 0) {
    on(std::move(when), [key, delay_s](Machine &mm) {
      mm.press_at(mm.now_us() + uint64_t(delay_s * kSecond), key);
    });
  }
  void trigger(std::function<bool(const Screen &)> when, const char *key, double delay_s = 0) {
    trigger(std::move(when), key_named(key), delay_s);
  }

  // The screen after each burst of drawing, with the machine time the burst
  // ended; a text is written cell by cell, and the halves are no screen the
  // user sees. A key wait ends a burst too. Triggers look at every change.
  struct Shot {
    uint64_t us;
    Screen screen;
  };
  static constexpr uint64_t kBurstUs = 500;
  void observe() {
    if (m.vectors().is_program_handler(PC_VECTOR_KEYBOARD)) ever_locked = true;
    if (m.mem().generation() == generation) return;
    generation = m.mem().generation();
    const uint64_t now = m.now_us();
    if (!shots.empty() && !settled && now - shots.back().us < kBurstUs)
      shots.back() = {now, m.screen()};
    else
      shots.push_back({now, m.screen()});
    settled = false;
    for (Trigger &t : triggers)
      if (!t.fired_us && t.when(shots.back().screen)) {
        t.fired_us = now;
        t.act(m);
      }
  }
  const Shot *first_with(const std::string &text) const {
    for (const Shot &sh : shots)
      if (has_text(sh.screen, text)) return &sh;
    return nullptr;
  }
  bool ever_shown(const std::string &text) const { return first_with(text) != nullptr; }
  // The first shot from `from` on that does not show `text`.
  const Shot *first_without(const std::string &text, const Shot *from) const {
    for (const Shot *sh = from; sh != shots.data() + shots.size(); ++sh)
      if (!has_text(sh->screen, text)) return sh;
    return nullptr;
  }

  Outcome run_to_end() {
    Outcome o = s.run_to_end();
    observe();
    return o;
  }
  CdrwDrive *drive(int pos) { return ide.channel(size_t(pos / 2)).cdrw(pos % 2); }

  RunSetup setup_;
  TempDir dir;
  Machine m;
  Ide ide;
  Session s;
  std::vector<Shot> shots;
  std::vector<Trigger> triggers;
  uint64_t generation = ~uint64_t(0);
  bool settled = false;
  bool ever_locked = false;
  TempDir::Snapshot files_before;
};

bool blank(const Screen &s) {
  for (int r = 1; r <= 25; ++r)
    if (kestrivo::test::trimmed_row(s, r) != "") return false;
  return true;
}

// Back at the DOS prompt: the lock gone, the screen clean, the cursor back.
void expect_back_at_dos(World &w) {
  EXPECT_EQ(w.m.run().outcome(), Outcome::exited) << w.m.run().end_message();
  EXPECT_FALSE(w.m.run().ended_with_keyboard_hooked());
  EXPECT_FALSE(w.m.vectors().is_program_handler(PC_VECTOR_KEYBOARD));
  EXPECT_TRUE(blank(w.m.screen())) << dump(w.m.screen());
  EXPECT_TRUE(w.m.screen().cursor_visible);
  EXPECT_FALSE(w.ever_shown(kComplete));
  EXPECT_FALSE(w.ever_shown(kFailed));
}

// ------------------------------------------------------------------ usage

TEST(Run, InvalidCommandLinePrintsTheUsageAndLeavesTheScreen) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"p168"}, {"p168", "i10", "x"}, {"q168", "i10"}, {"i10", "p168"}}) {
    SCOPED_TRACE(args[0] + " (" + std::to_string(args.size()) + " arguments)");
    RunSetup st;
    st.args = args;
    World w(st);
    kestrivo::test::paint_pattern(w.m);
    const Screen before = w.m.screen();
    EXPECT_EQ(w.run_to_end(), Outcome::exited);
    EXPECT_EQ(w.m.run().exit_status(), 0);
    EXPECT_EQ(w.m.dos().stdout_text(), kUsage);
    EXPECT_TRUE(kestrivo::test::same_cells(before, w.m.screen()));
    EXPECT_FALSE(w.ever_locked);
  }
}

// The program starts on a blank black screen with the cursor hidden,
// whatever DOS left on the screen.
TEST(Run, TheIntroOpensOnABlankScreenWithTheCursorHidden) {
  World w(RunSetup{});
  kestrivo::test::paint_pattern(w.m);
  w.script({"SPACE", "ESC"});
  w.run_to_end();
  const World::Shot *intro = w.first_with(kIntroLine);
  ASSERT_NE(intro, nullptr);
  const Screen &s = intro->screen;
  EXPECT_FALSE(s.cursor_visible);
  for (int row = 1; row <= 25; ++row) {
    if (row >= 8 && row <= 17) continue;  // the intro window
    for (int col = 1; col <= 80; ++col) {
      ASSERT_EQ(s.at(row, col).ch, ' ') << row << "," << col;
      ASSERT_EQ(s.attr(row, col), 0x00) << row << "," << col;
    }
  }
}

// ------------------------------------------------------------ environment

TEST(Run, EnvironmentCodes) {
  const struct {
    const char *name;
    uint8_t major, minor;
    bool desqview, windows;
    int code;
    const char *os;
  } cases[] = {
      {"DESQview with Windows", 6, 22, true, true, 3, "Quarterdeck DESQview."},
      {"DESQview", 6, 22, true, false, 3, "Quarterdeck DESQview."},
      {"OS/2, DOS 10.0", 10, 0, false, true, 1, "IBM OS/2."},
      {"OS/2, DOS 20.30", 20, 30, false, false, 1, "IBM OS/2."},
      {"Windows", 6, 22, false, true, 2, "Microsoft Windows."},
      {"DOS 3.30", 3, 30, false, false, 0, nullptr},
      {"DOS 5.0", 5, 0, false, false, 0, nullptr},
      {"DOS 6.22", 6, 22, false, false, 0, nullptr},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup st;
    st.options.dos_major = c.major;
    st.options.dos_minor = c.minor;
    st.options.desqview = c.desqview;
    st.options.windows = c.windows;
    World w(st);
    w.script({"SPACE"});
    if (c.code == 0) w.script({"ESC"});  // at the device list
    // The refusal's prompt comes after 3 seconds; a key then ends the wait.
    w.trigger([](const Screen &s) { return s.text(18, 28, 23) == " Press any key to quit "; },
              "SPACE", 1);
    w.run_to_end();
    expect_back_at_dos(w);
    EXPECT_EQ(w.m.run().exit_status(), c.code);
    EXPECT_EQ(opsys_id, c.code);  // kept for the rest of the run
    EXPECT_EQ(w.ever_shown(kList), c.code == 0);
    EXPECT_EQ(w.ever_locked, c.code == 0);
    if (!c.os) continue;
    // The refusal window: row 6, column 10; its first line at window row 3, column 2.
    const std::string line = std::string("This software cannot be started from ") + c.os;
    const World::Shot *shown = w.first_with(line);
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->screen.text(9, 12, int(line.size())), line);
    EXPECT_EQ(shown->screen.attr(9, 12), 0x4F);
    const World::Shot *prompt = w.first_with(" Press any key to quit ");
    ASSERT_NE(prompt, nullptr);
    EXPECT_NEAR(double(prompt->us - shown->us) / kSecond, 3, 1);
  }
}

// Each probe's every kind of answer, with the others silent: the code
// opsysDetect makes of it. A probe is an answer only where the rule says so:
// any AL but FFh, a major version of 10 or more, AX = 0 exactly.
TEST(Run, EnvironmentCodeOfEachProbesAnswer) {
  const struct {
    const char *name;
    MachineOptions options;
    int code;
  } cases[] = {
      {"set date refused (FFh)", {.desqview = true, .desqview_al = 0xFF}, 0},
      {"set date: AL 00h", {.desqview = true, .desqview_al = 0x00}, 3},
      {"set date: AL 01h", {.desqview = true, .desqview_al = 0x01}, 3},
      {"set date: AL 80h", {.desqview = true, .desqview_al = 0x80}, 3},
      {"set date: AL FEh", {.desqview = true, .desqview_al = 0xFE}, 3},
      {"DOS 2.0", {.dos_major = 2, .dos_minor = 0}, 0},
      {"DOS 7.10", {.dos_major = 7, .dos_minor = 10}, 0},
      {"DOS 9.99", {.dos_major = 9, .dos_minor = 99}, 0},
      {"DOS 10.0", {.dos_major = 10, .dos_minor = 0}, 1},
      {"DOS 20.0", {.dos_major = 20, .dos_minor = 0}, 1},
      {"DOS 255.255", {.dos_major = 255, .dos_minor = 255}, 1},
      {"160Ah: AX 0", {.windows = true, .windows_ax = 0x0000}, 2},
      {"160Ah: AX unchanged", {.windows = true, .windows_ax = 0x160A}, 0},
      {"160Ah: AX 0001h", {.windows = true, .windows_ax = 0x0001}, 0},
      {"160Ah: AX 0100h", {.windows = true, .windows_ax = 0x0100}, 0},
      {"160Ah: AX FFFFh", {.windows = true, .windows_ax = 0xFFFF}, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(c.options);
    MachineScope scope(m);
    EXPECT_EQ(opsysDetect(), c.code);
    EXPECT_EQ(opsys_id, c.code);
  }
}

// --------------------------------------------------------------- settings

TEST(Run, SettingsRefusals) {
  const struct {
    const char *name;
    std::optional<std::string> ini;
    const char *message;
    int width, col;
  } cases[] = {
      {"no [RECORDERS] header", std::string("\"CD-RW PXT5294\"\n"),
       "Missing [RECORDERS] header in KESTRIVO.INI file.", 56, 12},
      {"no settings file", std::nullopt, "Missing KESTRIVO.INI file, can't continue.", 50, 15},
      {"no inquiry string", std::string("[RECORDERS]\n[END]\n"),
       "No valid device inquiry strings found in KESTRIVO.INI file.", 67, 6},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup st;
    st.ini = c.ini;
    World w(st);
    w.script({"SPACE"});
    w.run_to_end();
    expect_back_at_dos(w);
    EXPECT_EQ(uint8_t(w.m.run().exit_status()), 0xFF);  // -1
    EXPECT_FALSE(w.ever_locked);
    EXPECT_FALSE(w.ever_shown("Scanning port"));

    const World::Shot *shown = w.first_with(c.message);
    ASSERT_NE(shown, nullptr);
    const Screen &s = shown->screen;
    // The box's frame runs from its column for its width on row 8.
    EXPECT_EQ(s.at(8, c.col).ch, 0xDB);
    EXPECT_EQ(s.attr(8, c.col), 0x47);
    EXPECT_EQ(s.at(8, c.col + c.width - 1).ch, 0xDB);
    EXPECT_NE(s.attr(8, c.col - 1), 0x47);
    EXPECT_NE(s.attr(8, c.col + c.width), 0x47);
    EXPECT_EQ(find_text(s, c.message)->first, 10);
  }
}

// ------------------------------------------------------ normal end, flash

TEST(Run, QuittingBeforeTheFlashIsTheNormalEnd) {
  const struct {
    const char *where;
    std::vector<const char *> keys;
    const char *last_screen;
  } cases[] = {
      {"device list", {"SPACE", "ESC"}, kList},
      {"file chooser", {"SPACE", "0", "ESC"}, kChooser},
      {"integrity prompt", {"SPACE", "0", "1", "ESC"}, kIntegrityPrompt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    World w(RunSetup{});
    for (const char *k : c.keys) w.script({k});
    w.run_to_end();
    expect_back_at_dos(w);
    EXPECT_EQ(w.m.run().exit_status(), 0);
    EXPECT_TRUE(w.ever_locked);
    EXPECT_TRUE(w.ever_shown(c.last_screen));
    EXPECT_FALSE(w.ever_shown(kFlashing));
    EXPECT_EQ(w.m.vectors().get(PC_VECTOR_CTRL_BREAK), Machine().vectors().get(PC_VECTOR_CTRL_BREAK));
    EXPECT_TRUE(w.drive(0)->download_block_numbers().empty());
  }
}

TEST(Run, AFlashAttemptEndsOnTheCompletionScreenWithTheLockInPlace) {
  const struct {
    const char *name;
    IdeConfig ide;
    std::vector<std::string> args;
    std::vector<const char *> keys;
    const char *outcome_text;
    bool flashed;
  } cases[] = {
      {"success", RunSetup::with_cdrw(0), {}, {"SPACE", "0", "1", "ENTER"}, kComplete, true},
      {"drive refuses block 1",
       RunSetup::with_cdrw(0, "download:1"),
       {},
       {"SPACE", "0", "1", "ENTER"},
       kFailed,
       false},
      // The scan polls a port whose interrupt cannot be set, after a box per
      // position; the flash then fails before it sends anything.
      {"tertiary interrupt 5",
       RunSetup::with_cdrw(4),
       {"p168", "i5"},
       {"SPACE", "SPACE", "SPACE", "4", "1", "ENTER"},
       kFailed,
       false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup st;
    st.ide = c.ide;
    st.args = c.args;
    World w(st);
    for (const char *k : c.keys) w.script({k});
    EXPECT_EQ(w.run_to_end(), Outcome::idle_forever) << w.m.run().end_message();
    const Screen &s = w.m.screen();
    EXPECT_TRUE(has_text(s, c.outcome_text)) << dump(s);
    EXPECT_TRUE(has_text(s, kPowerDown));
    EXPECT_TRUE(w.m.vectors().is_program_handler(PC_VECTOR_KEYBOARD));
    EXPECT_TRUE(w.m.run().ended_with_keyboard_hooked());
    const int pos = c.args.empty() ? 0 : 4;
    const std::vector<uint8_t> &flash = w.drive(pos)->flash();
    EXPECT_EQ(std::string(flash.begin(), flash.end()) == kImage, c.flashed);
    EXPECT_TRUE(w.dir.unchanged_since(w.files_before));

    // The completion screen stays: later keys, even Ctrl-Alt-Del, change nothing.
    const Screen last = w.m.screen();
    w.s.press("ENTER");
    w.s.press("CTRL-ALT-DEL");
    w.s.run_for_seconds(5);
    EXPECT_FALSE(w.m.keyboard().rebooted());
    EXPECT_TRUE(kestrivo::test::same_cells(last, w.m.screen()));
  }
}

// ------------------------------------------------------------------ lock

// Cheap tests by position: they run at every change of the screen.
bool flashing_window(const Screen &s) { return s.text(9, 29, 19) == kFlashing; }
bool transferring(const Screen &s) { return s.text(13, 52, 4) == " 50%" && flashing_window(s); }
bool counting_down(const Screen &s) { return s.text(15, 25, 2) == "30" && flashing_window(s); }
// Ctrl-Alt with the Del of the grey block: E0 53.
Key grey_ctrl_alt_del() {
  return Key{"CTRL-ALT-GREY-DEL", {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}};
}

// From the device list on, Ctrl-Alt-Del neither reboots nor reaches a key
// read: the run goes on as if nothing was pressed.
TEST(Run, CtrlAltDelDoesNothingFromTheDeviceListOn) {
  const Key cad = key_named("CTRL-ALT-DEL");  // the keypad's Del
  const struct {
    const char *where;
    std::vector<Key> keys;                     // one per key wait
    std::function<bool(const Screen &)> when;  // or once this screen shows
  } cases[] = {
      {"device list",
       {key_named("SPACE"), cad, key_named("0"), key_named("1"), key_named("ENTER")},
       {}},
      {"device list, grey Del",
       {key_named("SPACE"), grey_ctrl_alt_del(), key_named("0"), key_named("1"),
        key_named("ENTER")},
       {}},
      {"file chooser",
       {key_named("SPACE"), key_named("0"), cad, key_named("1"), key_named("ENTER")},
       {}},
      {"integrity prompt",
       {key_named("SPACE"), key_named("0"), key_named("1"), cad, key_named("ENTER")},
       {}},
      {"transfer",
       {key_named("SPACE"), key_named("0"), key_named("1"), key_named("ENTER")},
       transferring},
      {"countdown",
       {key_named("SPACE"), key_named("0"), key_named("1"), key_named("ENTER")},
       counting_down},
      {"completion screen",
       {key_named("SPACE"), key_named("0"), key_named("1"), key_named("ENTER")},
       [](const Screen &s) { return has_text(s, kComplete); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.where);
    World w(RunSetup{});
    for (const Key &k : c.keys) w.script(k);
    if (c.when) w.trigger(c.when, cad);
    EXPECT_EQ(w.run_to_end(), Outcome::idle_forever) << w.m.run().end_message();
    EXPECT_FALSE(w.m.keyboard().rebooted());
    if (c.when) {
      EXPECT_TRUE(w.triggers[0].fired_us);
    }
    const std::vector<uint8_t> &flash = w.drive(0)->flash();
    EXPECT_TRUE(std::string(flash.begin(), flash.end()) == kImage);
    // No keystroke came of it: the completion screen's first wait ran its 3 seconds.
    const World::Shot *done = w.first_with(kComplete);
    const World::Shot *power = w.first_with(kPowerDown);
    ASSERT_TRUE(done && power);
    EXPECT_GT(double(power->us - done->us) / kSecond, 2.0);
    EXPECT_EQ(w.m.keyboard().buffered(), 0);
    // The swallowed byte was acknowledged as the keyboard interface wants
    // it: one pulse of port 61h's bit 7, and the port left as it was.
    EXPECT_EQ(w.m.keyboard_controller().acknowledges(), 1u);
    EXPECT_EQ(w.m.keyboard_controller().port61() & 0x80, 0);
  }
}

TEST(Run, CtrlAltDelRebootsBeforeTheLockAndAfterANormalEnd) {
  {
    SCOPED_TRACE("intro");
    World w(RunSetup{});
    w.script({"CTRL-ALT-DEL"});
    EXPECT_EQ(w.run_to_end(), Outcome::rebooted);
    EXPECT_TRUE(w.ever_shown(kIntroLine));
    EXPECT_FALSE(w.ever_shown("Scanning port"));
  }
  {
    SCOPED_TRACE("scan");
    World w(RunSetup{});
    w.script({"SPACE"});
    w.trigger([](const Screen &s) { return has_text(s, "Secondary Master"); }, "CTRL-ALT-DEL");
    EXPECT_EQ(w.run_to_end(), Outcome::rebooted);
    EXPECT_FALSE(w.ever_shown(kList));
  }
  {
    SCOPED_TRACE("after the normal end");
    World w(RunSetup{});
    w.script({"SPACE", "ESC"});
    EXPECT_EQ(w.run_to_end(), Outcome::exited);
    EXPECT_FALSE(w.m.keyboard().rebooted());
    w.s.press("CTRL-ALT-DEL");
    w.s.run_for_seconds(1);
    EXPECT_TRUE(w.m.keyboard().rebooted());
  }
}

// The BIOS keyboard buffer's keystrokes, oldest first.
std::vector<uint16_t> bios_buffer(const Machine &m) {
  std::vector<uint16_t> keys;
  uint16_t head = m.mem().peek16(0x40, 0x1A), tail = m.mem().peek16(0x40, 0x1C);
  const uint16_t start = m.mem().peek16(0x40, 0x80), end = m.mem().peek16(0x40, 0x82);
  while (head != tail) {
    keys.push_back(m.mem().peek16(0x40, head));
    head = uint16_t(head + 2);
    if (head >= end) head = start;
  }
  return keys;
}

// Under the lock every other key reaches the BIOS as it would without it:
// pressed during the countdown, which reads no key, it waits in the buffer.
TEST(Run, OtherKeysPassTheLockUnchanged) {
  for (const char *name :
       {"CTRL-DEL", "ALT-DEL", "DEL", "CTRL-ALT-INS", "CTRL-ALT-BKSP", "CTRL-ALT-a", "SHIFT-DEL"}) {
    SCOPED_TRACE(name);
    const Key key = key_named(name);
    Machine bare;
    bare.press(key);
    bare.deliver_events();
    const std::vector<uint16_t> want = bios_buffer(bare);

    World w(RunSetup{});
    w.script({"SPACE", "0", "1", "ENTER"});
    w.trigger(counting_down, key);
    std::optional<std::vector<uint16_t>> seen;
    w.on([](const Screen &s) { return s.text(15, 25, 2) == "20" && flashing_window(s); },
         [&](Machine &m) { seen = bios_buffer(m); });
    EXPECT_EQ(w.run_to_end(), Outcome::idle_forever);
    EXPECT_FALSE(w.m.keyboard().rebooted());
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, want);
    EXPECT_EQ(w.m.keyboard_controller().acknowledges(), 0u);  // the BIOS's own business
  }
}

// The grey Del sends E0 53h; the lock swallows the 53h after the BIOS has
// taken the E0. Whichever key the user lets go of first, no Ctrl or Alt
// stays held: a plain key afterwards arrives plain.
TEST(Run, GreyCtrlAltDelUnderTheLockLeavesNoModifierHeld) {
  const struct {
    const char *order;
    std::vector<uint8_t> codes;
  } cases[] = {
      {"Del released first", {0x1D, 0x38, 0xE0, 0x53, 0xE0, 0xD3, 0xB8, 0x9D}},
      {"Ctrl released while Del is down", {0x1D, 0x38, 0xE0, 0x53, 0x9D, 0xB8, 0xE0, 0xD3}},
      {"Alt released while Del is down", {0x1D, 0x38, 0xE0, 0x53, 0xB8, 0x9D, 0xE0, 0xD3}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.order);
    World w(RunSetup{});
    w.script({"SPACE", "0", "1", "ENTER"});
    w.trigger(counting_down, Key{"CTRL-ALT-GREY-DEL", c.codes});
    w.trigger(counting_down, "a", 1);
    std::optional<std::vector<uint16_t>> seen;
    uint8_t flags = 0xFF, left = 0xFF, right = 0xFF;
    w.on([](const Screen &s) { return s.text(15, 25, 2) == "20" && flashing_window(s); },
         [&](Machine &m) {
           seen = bios_buffer(m);
           flags = m.mem().peek8(0x40, 0x17);
           left = m.mem().peek8(0x40, 0x18);
           right = m.mem().peek8(0x40, 0x96);
         });
    EXPECT_EQ(w.run_to_end(), Outcome::idle_forever);
    EXPECT_FALSE(w.m.keyboard().rebooted());
    ASSERT_TRUE(seen);
    EXPECT_EQ(*seen, std::vector<uint16_t>{0x1E61});  // "a", not Ctrl-A
    EXPECT_EQ(flags & 0x0C, 0);  // neither Ctrl nor Alt
    EXPECT_EQ(left & 0x03, 0);   // left Ctrl, left Alt
    EXPECT_EQ(right & 0x0F, 0);  // right Ctrl, right Alt, last code E0 or E1
    EXPECT_EQ(w.m.keyboard_controller().acknowledges(), 1u);
  }
}

// Ctrl-C and Ctrl-Break while the lock is in place are ignored, so DOS never
// ends the program with the keyboard vector still pointing into it.
TEST(Run, CtrlCAndCtrlBreakDoNotEndALockedRun) {
  const struct {
    const char *name;
    std::vector<const char *> keys;
    bool transfer_break;  // Ctrl-C also during the transfer
    Outcome outcome;
  } cases[] = {
      {"then ESC", {"SPACE", "CTRL-C", "CTRL-BREAK", "ESC"}, false, Outcome::exited},
      {"then a flash",
       {"SPACE", "CTRL-BREAK", "CTRL-C", "0", "1", "ENTER"},
       true,
       Outcome::idle_forever},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    RunSetup st;
    st.options.break_on = true;  // every DOS call looks for a break
    World w(st);
    for (const char *k : c.keys) w.script({k});
    if (c.transfer_break) w.trigger(transferring, "CTRL-C");
    EXPECT_EQ(w.run_to_end(), c.outcome) << w.m.run().end_message();
    if (c.outcome == Outcome::exited) {
      EXPECT_EQ(w.m.run().exit_status(), 0);
      EXPECT_FALSE(w.m.run().ended_with_keyboard_hooked());
      EXPECT_EQ(w.m.vectors().get(PC_VECTOR_CTRL_BREAK), Machine().vectors().get(PC_VECTOR_CTRL_BREAK));
    } else {
      EXPECT_TRUE(has_text(w.m.screen(), kComplete));
    }
  }
}

// ----------------------------------------------------------------- intro

TEST(Run, IntroManufacturerLine) {
  const std::string with_maker =
      std::string(kIni) + "[MANUFACTURER]\n\"Kestrel Optical Storage\"\n";
  for (bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "from the settings file" : "built in");
    RunSetup st;
    st.ini = from_file ? with_maker : std::string(kIni);
    World w(st);
    w.script({"SPACE", "ESC"});
    w.run_to_end();
    const std::string line = from_file ? "Kestrel Optical Storage" : OrgManufacturer;
    ASSERT_FALSE(line.empty());
    const World::Shot *intro = w.first_with(kIntroLine);
    ASSERT_NE(intro, nullptr);
    // Intro window row 6, centred in its 78 columns.
    EXPECT_EQ(intro->screen.text(14, 1 + (78 - int(line.size())) / 2, int(line.size())), line);
    EXPECT_EQ(intro->screen.attr(14, 2), 0x0F);
  }
}

// A key as the intro opens ends it in its first second, before the author
// line; the whole run then goes to the completion screen, whose title is the
// intro's, still readable.
TEST(Run, AKeyAtOnceEndsTheIntroAndTheTitleStaysPlain) {
  char author[40];
  {
    Machine fresh;
    MachineScope scope(fresh);  // the texts as the program is delivered
    std::memcpy(author, AuthorString, sizeof author);
  }
  ConvertString(author);

  World w(RunSetup{});
  w.s.press("SPACE");
  w.script({"0", "1", "ENTER"});
  // The intro stands only for moments: watch every change.
  std::optional<uint64_t> opened, closed, author_shown;
  std::string title;
  w.on([](const Screen &s) { return has_text(s, kIntroLine); },
       [&](Machine &m) {
         opened = m.now_us();
         title = m.screen().text(9, 2, 78);  // the intro's title band
       });
  w.on([&](const Screen &s) { return opened && !has_text(s, kIntroLine); },
       [&](Machine &m) { closed = m.now_us(); });
  w.on([&](const Screen &s) { return has_text(s, author); },
       [&](Machine &m) { author_shown = m.now_us(); });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(w.run_to_end(), Outcome::idle_forever);
  const double real_s =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  ::testing::Test::RecordProperty("full_run_real_ms", int(real_s * 1000));

  ASSERT_TRUE(opened && closed);
  EXPECT_LT(double(*closed - *opened) / kSecond, 1.0);
  EXPECT_FALSE(author_shown);

  // The title band holds the title centred; the completion screen shows the same.
  const size_t first = title.find_first_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  title = title.substr(first, title.find_last_not_of(' ') + 1 - first);
  EXPECT_EQ(title, ApplicString);
  const Screen &end = w.m.screen();
  EXPECT_TRUE(has_text(end, kComplete));
  EXPECT_EQ(end.text(10, 10 + (58 - int(title.size())) / 2, int(title.size())), title);
}

TEST(Run, IntroWithoutAKey) {
  World w(RunSetup{});
  w.m.press_when_waiting(key_named("ESC"), 40 * kSecond);  // at the device list
  w.run_to_end();
  expect_back_at_dos(w);
  const World::Shot *opened = w.first_with(kIntroLine);
  ASSERT_NE(opened, nullptr);
  const World::Shot *prompt = w.first_with(" Press any key to continue ");
  ASSERT_NE(prompt, nullptr);
  const World::Shot *closed = w.first_without(kIntroLine, prompt);
  ASSERT_NE(closed, nullptr);
  const double to_prompt = double(prompt->us - opened->us) / kSecond;
  const double to_close = double(closed->us - prompt->us) / kSecond;
  EXPECT_GE(to_prompt, 3.0);
  EXPECT_LE(to_prompt, 4.0);
  EXPECT_GE(to_close, 29.0);
  EXPECT_LE(to_close, 30.01);  // the last wait ends within 30 s; the window goes then
  EXPECT_TRUE(w.ever_shown(kList));
}

}  // namespace
