// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard path of the software PC: scan codes through port 60h and
// IRQ 1 to the BIOS handler, keystrokes in the BIOS buffer, the flag byte,
// Ctrl-Alt-Del, and a program's own keyboard handler chained in front.
#include <gtest/gtest.h>

#include <vector>

#include "machine/machine.h"
#include "pc/pc.h"
#include "support/run_stage.h"

using namespace kestrivo::machine;
using kestrivo::test::run_stage;

namespace {

TEST(MachineKeyboard, NamedKeysBecomeTheirBiosKeystrokes) {
  const struct {
    const char *name;
    uint16_t keystroke;
  } cases[] = {
      {"ENTER", 0x1C0D}, {"ESC", 0x011B},     {"SPACE", 0x3920},  {"TAB", 0x0F09},
      {"BKSP", 0x0E08},  {"F1", 0x3B00},      {"F10", 0x4400},    {"F11", 0x8500},
      {"F12", 0x8600},   {"UP", 0x4800},      {"DOWN", 0x5000},   {"LEFT", 0x4B00},
      {"RIGHT", 0x4D00}, {"HOME", 0x4700},    {"END", 0x4F00},    {"PGUP", 0x4900},
      {"PGDN", 0x5100},  {"INS", 0x5200},     {"DEL", 0x5300},    {"a", 0x1E61},
      {"A", 0x1E41},     {"1", 0x0231},       {"?", 0x353F},      {"CTRL-C", 0x2E03},
      {"ctrl-c", 0x2E03}, {"ALT-X", 0x2D00},  {"SHIFT-TAB", 0x0F00}, {"SHIFT-F1", 0x5400},
      {"CTRL-BREAK", 0x0000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    MachineScope scope(m);
    m.press(key_named(c.name));
    uint16_t peeked = 0;
    ASSERT_EQ(pc_kbd_peek(&peeked), 1);
    EXPECT_EQ(peeked, c.keystroke);
    EXPECT_EQ(pc_kbd_read(), c.keystroke);
    EXPECT_EQ(m.keyboard().buffered(), 0);
    std::optional<Key> back = key_for_keystroke(c.keystroke);
    ASSERT_TRUE(back.has_value());
    Machine again;
    MachineScope scope2(again);
    again.press(*back);
    EXPECT_EQ(pc_kbd_read(), c.keystroke) << back->name;
  }
  EXPECT_FALSE(find_key("NOSUCHKEY").has_value());
  EXPECT_THROW(key_named("CTRL-"), std::invalid_argument);
}

TEST(MachineKeyboard, KeysSendMakeAndBreakCodesAroundTheirModifiers) {
  EXPECT_EQ(key_named("CTRL-ALT-DEL").codes, (std::vector<uint8_t>{0x1D, 0x38, 0x53, 0xD3, 0xB8, 0x9D}));
  EXPECT_EQ(key_named("F1").codes, (std::vector<uint8_t>{0x3B, 0xBB}));
  EXPECT_EQ(key_named("A").codes, (std::vector<uint8_t>{0x2A, 0x1E, 0x9E, 0xAA}));
}

TEST(MachineKeyboard, ConsoleReadGivesAnExtendedKeyAsZeroThenItsScanCode) {
  Machine m;
  MachineScope scope(m);
  m.press(key_named("F1"));
  m.press(key_named("a"));
  m.press(key_named("DEL"));
  EXPECT_EQ(pc_getch(), 0);
  EXPECT_EQ(pc_getch(), 0x3B);
  EXPECT_EQ(pc_getch(), 'a');
  EXPECT_EQ(pc_getch(), 0);
  EXPECT_EQ(pc_getch(), 0x53);
}

TEST(MachineKeyboard, FlagByteFollowsTheModifiersAndLocks) {
  Machine m;
  MachineScope scope(m);
  m.press(Key{"ctrl down", {0x1D}});
  m.press(Key{"alt down", {0x38}});
  pc_kbd_peek(nullptr);
  EXPECT_EQ(pc_peekb(0x40, 0x17) & 0x0C, 0x0C);
  m.press(Key{"both up", {0xB8, 0x9D}});
  pc_kbd_peek(nullptr);
  EXPECT_EQ(pc_peekb(0x40, 0x17) & 0x0C, 0x00);

  m.press(Key{"caps lock", {0x3A, 0xBA}});
  m.press(key_named("a"));
  m.press(key_named("A"));  // Shift with Caps Lock on types the small letter
  EXPECT_EQ(pc_kbd_read(), 0x1E41);
  EXPECT_EQ(pc_kbd_read(), 0x1E61);
  EXPECT_EQ(pc_peekb(0x40, 0x17) & 0x40, 0x40);
}

// As an AT BIOS keeps them: each side's Ctrl and Alt apart (left at
// 0040:0018, right at 0040:0096), the flag byte's bit set while either side
// is down, and "last code was E0" at 0040:0096 until the next byte.
TEST(MachineKeyboard, TheBiosKeepsEachSideOfCtrlAndAltAndTheE0State) {
  const struct {
    const char *what;
    std::vector<uint8_t> codes;
    uint8_t flags, left, status3;  // 0017 & 0Ch, 0018 & 03h, 0096 & 0Fh
  } cases[] = {
      {"left Ctrl", {0x1D}, 0x04, 0x01, 0x00},
      {"right Ctrl", {0xE0, 0x1D}, 0x04, 0x00, 0x04},
      {"left Alt", {0x38}, 0x08, 0x02, 0x00},
      {"right Alt", {0xE0, 0x38}, 0x08, 0x00, 0x08},
      {"both Ctrl, the right one let go", {0x1D, 0xE0, 0x1D, 0xE0, 0x9D}, 0x04, 0x01, 0x00},
      {"both Ctrl, the left one let go", {0x1D, 0xE0, 0x1D, 0x9D}, 0x04, 0x00, 0x04},
      {"both Ctrl let go", {0x1D, 0xE0, 0x1D, 0x9D, 0xE0, 0x9D}, 0x00, 0x00, 0x00},
      {"an E0 waiting for its byte", {0xE0}, 0x00, 0x00, 0x02},
      {"an E0 and its byte", {0xE0, 0x53, 0xE0, 0xD3}, 0x00, 0x00, 0x00},
      {"Pause: its Ctrl is none", {0xE1, 0x1D, 0x45, 0xE1, 0x9D, 0xC5}, 0x00, 0x00, 0x00},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    m.press(Key{c.what, c.codes});
    m.idle_for_us(1000);
    EXPECT_EQ(m.mem().peek8(0x40, 0x17) & 0x0C, c.flags);
    EXPECT_EQ(m.mem().peek8(0x40, 0x18) & 0x03, c.left);
    EXPECT_EQ(m.mem().peek8(0x40, 0x96) & 0x0F, c.status3);
  }
}

// The grey keys of the enhanced keyboard come after an E0. They are no
// keypad: Num Lock and Shift leave them alone, and the shift that the
// keyboard itself sends around them (E0 2A, E0 AA) is no Shift to the BIOS.
TEST(MachineKeyboard, EveryGreyKeyAfterE0IgnoresNumLockAndShift) {
  const struct {
    const char *what;
    uint8_t scan;
    uint16_t keystroke;  // plain, with Num Lock on, and with Shift held
  } cases[] = {
      {"Ins", 0x52, 0x5200},  {"Del", 0x53, 0x5300},   {"Home", 0x47, 0x4700},
      {"End", 0x4F, 0x4F00},  {"PgUp", 0x49, 0x4900},  {"PgDn", 0x51, 0x5100},
      {"Up", 0x48, 0x4800},   {"Down", 0x50, 0x5000},  {"Left", 0x4B, 0x4B00},
      {"Right", 0x4D, 0x4D00}, {"keypad Enter", 0x1C, 0x1C0D}, {"keypad /", 0x35, 0x352F},
  };
  const uint8_t e0 = 0xE0;
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const uint8_t make = c.scan, brk = uint8_t(c.scan | 0x80);
    const struct {
      const char *how;
      std::vector<uint8_t> codes;
    } ways[] = {
        {"plain", {e0, make, e0, brk}},
        // Num Lock on: the keyboard wraps the key in a shift of its own.
        {"Num Lock", {0x45, 0xC5, e0, 0x2A, e0, make, e0, brk, e0, 0xAA}},
        // Shift held: the keyboard lets go of it around the key, for show.
        {"Shift", {0x2A, e0, 0xAA, e0, make, e0, brk, e0, 0x2A, 0xAA}},
    };
    for (const auto &w : ways) {
      SCOPED_TRACE(w.how);
      Machine m;
      MachineScope scope(m);
      m.press(Key{w.how, w.codes});
      EXPECT_EQ(pc_kbd_read(), c.keystroke);
      EXPECT_EQ(m.keyboard().buffered(), 0);
      EXPECT_EQ(m.mem().peek8(0x40, 0x17) & 0x03, 0) << "a Shift stayed down";
      // Grey Ins toggles the insert state as the keypad's does.
      EXPECT_EQ(m.mem().peek8(0x40, 0x17) & 0x80, c.scan == 0x52 ? 0x80 : 0x00);
    }
  }
  // With Ctrl (either side) they take the Ctrl keystroke of their keypad key.
  Machine m;
  MachineScope scope(m);
  m.press(Key{"right Ctrl-grey Home", {e0, 0x1D, e0, 0x47, e0, 0xC7, e0, 0x9D}});
  m.press(Key{"Ctrl-grey End", {0x1D, e0, 0x4F, e0, 0xCF, 0x9D}});
  EXPECT_EQ(pc_kbd_read(), 0x7700);
  EXPECT_EQ(pc_kbd_read(), 0x7500);
  // A letter typed while the keyboard's own shift is down stays small.
  m.press(Key{"Num Lock, a with grey Up held",
              {0x45, 0xC5, e0, 0x2A, e0, 0x48, 0x1E, 0x9E, e0, 0xC8, e0, 0xAA}});
  EXPECT_EQ(pc_kbd_read(), 0x4800);
  EXPECT_EQ(pc_kbd_read(), 0x1E61);
}

TEST(MachineKeyboard, BufferHoldsFifteenKeystrokes) {
  Machine m;
  MachineScope scope(m);
  m.type("abcdefghijklmnopqrst");
  pc_kbd_peek(nullptr);
  EXPECT_EQ(m.keyboard().buffered(), 15);
  for (char c : std::string("abcdefghijklmno")) EXPECT_EQ(pc_kbd_read() & 0xFF, uint8_t(c));
}

TEST(MachineKeyboard, CtrlAltDelReachingTheBiosRebootsTheMachine) {
  Machine m;
  m.press(key_named("CTRL-ALT-DEL"));
  EXPECT_EQ(run_stage(m, [] { pc_kbd_peek(nullptr); }), Outcome::rebooted);
  EXPECT_TRUE(m.keyboard().rebooted());
  EXPECT_EQ(m.mem().peek16(0x40, 0x72), 0x1234);
}

// A program's keyboard handler in front of the BIOS's, shaped as a reboot
// lock: it swallows the Del make code while Ctrl and Alt are down and
// passes everything else on, so the BIOS reads the same byte again.
PcVector previous_keyboard;
int swallowed;
void lock_handler() {
  uint8_t code = pc_inb(0x60);
  if (code == 0x53 && (pc_peekb(0x40, 0x17) & 0x0C) == 0x0C) {
    uint8_t ppi = pc_inb(0x61);
    pc_outb(0x61, ppi | 0x80);
    pc_outb(0x61, ppi);
    pc_disable();
    pc_outb(0x20, 0x20);
    pc_enable();
    ++swallowed;
    return;
  }
  pc_call_vector(previous_keyboard);
}

TEST(MachineKeyboard, ChainedHandlerCanSwallowCtrlAltDelAndPassTheRest) {
  Machine m;
  swallowed = 0;
  Outcome outcome = run_stage(m, [&] {
    previous_keyboard = pc_getvect(PC_VECTOR_KEYBOARD);
    pc_setvect(PC_VECTOR_KEYBOARD, pc_handler_vector(lock_handler));
    EXPECT_TRUE(m.vectors().is_program_handler(PC_VECTOR_KEYBOARD));
    m.press(key_named("CTRL-ALT-DEL"));
    m.press(key_named("CTRL-DEL"));
    m.press(key_named("ALT-DEL"));
    m.press(key_named("x"));
    EXPECT_EQ(pc_kbd_read(), 0x9300);  // Ctrl-Del reaches the BIOS
    EXPECT_EQ(pc_kbd_read(), 0x2D78);  // Alt-Del types nothing; then x
    EXPECT_EQ(pc_peekb(0x40, 0x17) & 0x0C, 0);  // the releases got through
    EXPECT_FALSE(m.keyboard().rebooted());
    pc_setvect(PC_VECTOR_KEYBOARD, previous_keyboard);
    m.press(key_named("CTRL-ALT-DEL"));
    pc_kbd_peek(nullptr);
  });
  EXPECT_EQ(swallowed, 1);
  EXPECT_EQ(outcome, Outcome::rebooted);  // once the lock is gone
}

TEST(MachineKeyboard, KeysWaitWhileInterruptsAreDisabled) {
  Machine m;
  MachineScope scope(m);
  pc_disable();
  m.press(key_named("a"));
  uint64_t before = m.now_us();
  pc_delay_ms(100);  // time passes; the key cannot come yet
  EXPECT_GE(m.now_us() - before, 100000u);
  EXPECT_EQ(m.keyboard().buffered(), 0);
  pc_enable();
  pc_inb(0x80);
  EXPECT_EQ(m.keyboard().buffered(), 1);
}

TEST(MachineKeyboard, BlockingReadWithNothingToPressEndsTheRun) {
  Machine m;
  EXPECT_EQ(run_stage(m, [] { pc_kbd_read(); }), Outcome::no_more_keys);
  // A key scheduled later is waited for: the clock jumps to it.
  Machine later;
  later.press_at(30'000'000, key_named("ESC"));
  uint16_t key = 0;
  EXPECT_EQ(run_stage(later, [&] { key = pc_kbd_read(); }), Outcome::running);
  EXPECT_EQ(key, 0x011B);
  EXPECT_GE(later.now_us(), 30'000'000u);
  EXPECT_LT(later.now_us(), 30'001'000u);
}

}  // namespace
