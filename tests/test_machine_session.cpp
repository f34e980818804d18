// SPDX-License-Identifier: GPL-2.0-or-later
// The harness and the clock: a program run in lockstep with the test, keys
// at chosen times or at the next wait, the ends of a run, the program's
// state restored for each run, and virtual time that costs no real time.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "machine/machine.h"
#include "machine/session.h"
#include "pc/pc.h"
#include "support/run_stage.h"
#include "support/sample_program.h"
#include "support/screen_text.h"

using namespace kestrivo::machine;
using kestrivo::test::run_stage;
using kestrivo::test::sample_key_delay;
using kestrivo::test::sample_main;
using kestrivo::test::sample_polls;
using kestrivo::test::sample_runs;
using kestrivo::test::trimmed_row;

namespace {

// Runs small programs on the software PC and checks screen, outcome, exit status and virtual time.
// Most tests build a Machine, attach a Session to it, hand over a program with start and then
// steer it; only the steering calls let the program run, so keys pressed between them wait for it.
// The machine is declared before its session, so the session goes first. Other tests call one
// stage directly through run_stage, with no session. Machine time counts in microseconds, hence
// this factor.
constexpr uint64_t kSecond = 1000000;

TEST(MachineSession, RunsInLockstepWithTheTest) {
  Machine m;
  Session s(m);
  s.start(sample_main);
  EXPECT_EQ(trimmed_row(s.screen(), 1), "");  // nothing runs before a steering call
  ASSERT_TRUE(s.run_until_key_wait());
  EXPECT_EQ(trimmed_row(s.screen(), 1), "SAMPLE");
  EXPECT_EQ(s.screen().attr(1, 1), 0x1F);
  s.press("F1");
  ASSERT_TRUE(s.run_until_key_wait());
  // F1 has no character, so the program reads 00 and then the scan code 3B. The row gathers what
  // was read, so q adds its single byte 71 below.
  EXPECT_EQ(trimmed_row(s.screen(), 2), "00 3B");
  s.type("q");
  ASSERT_TRUE(s.run_until_key_wait());
  EXPECT_EQ(trimmed_row(s.screen(), 2), "00 3B 71");
  s.press("ESC");
  // False means that the program ended before it reached another key wait.
  EXPECT_FALSE(s.run_until_key_wait());
  EXPECT_TRUE(s.finished());
  EXPECT_EQ(s.outcome(), Outcome::exited);
  EXPECT_EQ(s.exit_status(), 3);
}

TEST(MachineSession, EachRunStartsFromTheProgramsInitialState) {
  for (int run = 0; run < 3; ++run) {
    Machine m;
    Session s(m);
    s.start(sample_main);
    s.press("ESC");
    s.run_to_end();
    // The count is a global of the program. Were it not restored for each run, the second pass
    // would find 2 here.
    EXPECT_EQ(sample_runs, 1) << "run " << run;
  }
  sample_runs = 9;
  Machine m;
  MachineScope scope(m);
  // No program has run since the 9 was stored: building a machine and entering its scope is enough
  // to bring the initial value back.
  EXPECT_EQ(sample_runs, 0);
}

TEST(MachineSession, TheEndsOfARun) {
  // The keys are all pressed before the program first runs. An end other than an exit leaves the
  // status at 0.
  struct Case {
    const char *name;
    std::vector<const char *> keys;
    Outcome outcome;
    int status;
  };
  const Case cases[] = {
      {"exit", {"x"}, Outcome::exited, 7},
      {"idle", {"i"}, Outcome::idle_forever, 0},
      {"reboot", {"CTRL-ALT-DEL"}, Outcome::rebooted, 0},
      {"no more keys", {"F1"}, Outcome::no_more_keys, 0},
  };
  for (const Case &c : cases) {
    Machine m;
    Session s(m);
    s.start(sample_main);
    for (const char *k : c.keys) s.press(k);
    EXPECT_EQ(s.run_to_end(), c.outcome) << c.name;
    EXPECT_EQ(s.exit_status(), c.status) << c.name;
  }
  Machine m;
  Session s(m);
  // An exception that leaves the stage must not reach the test. It ends the run as a fault and its
  // text is kept in the end message.
  s.start_stage([] { throw std::runtime_error("boom"); });
  EXPECT_EQ(s.run_to_end(), Outcome::fault);
  EXPECT_NE(std::string(m.run().end_message()).find("boom"), std::string::npos);
}

// A wait that ignores its deadline would spin for ever on the virtual
// clock: the run ends at its bound of machine time as a fault that says so,
// in a session and in a stage called directly alike.
TEST(MachineSession, AWaitThatNeverEndsStopsAtTheRunsBound) {
  // The loop never looks at the clock, so the bound can only be reached because peeking at the
  // keyboard itself moves virtual time on.
  const auto spin = [] {
    for (uint16_t key;;) pc_kbd_peek(&key);
  };
  MachineOptions o;
  o.run_limit_us = 120 * kSecond;
  {
    Machine m(o);
    Session s(m);
    s.start_stage(spin);
    EXPECT_EQ(s.run_to_end(), Outcome::fault);
    EXPECT_NE(m.run().end_message().find("bound of 120 s of machine time"), std::string::npos)
        << m.run().end_message();
    // The run may pass its bound slightly before it is stopped; one second of slack is allowed.
    EXPECT_LE(m.now_us(), 121 * kSecond);
  }
  Machine m(o);
  EXPECT_EQ(run_stage(m, spin), Outcome::fault);
}

TEST(MachineSession, AfterTheEndTheMachineIdlesAndStillHearsTheKeyboard) {
  Machine m;
  Session s(m);
  s.start(sample_main);
  s.press("i");
  ASSERT_EQ(s.run_to_end(), Outcome::idle_forever);
  s.press("CTRL-ALT-DEL");
  // Time must pass for the key to arrive. The reboot then shows at the keyboard, while the outcome
  // stays that of the first end.
  s.run_for_seconds(1);
  EXPECT_TRUE(m.keyboard().rebooted());
  EXPECT_EQ(s.outcome(), Outcome::idle_forever);
}

TEST(MachineSession, DestroyingASessionStopsTheProgramCleanly) {
  Machine m;
  {
    Session s(m);
    s.start(sample_main);
    // The program is left blocked in its key wait, so the end of this block has to stop it in
    // mid-run.
    ASSERT_TRUE(s.run_until_key_wait());
  }
  // The session is gone, so the outcome is read from the machine's own run.
  EXPECT_EQ(m.run().outcome(), Outcome::killed);
  EXPECT_EQ(current_machine(), nullptr);
  { Session never_run(m); never_run.start(sample_main); }
  // The machine can run the program again.
  Session again(m);
  again.start(sample_main);
  again.press("x");
  EXPECT_EQ(again.run_to_end(), Outcome::exited);
}

TEST(MachineSession, RunForSecondsStopsAtTheProgramTimeAlsoInABlockingRead) {
  Machine m;
  Session s(m);
  s.start(sample_main);
  s.run_for_seconds(10);
  EXPECT_FALSE(s.finished());
  EXPECT_NEAR(s.now_seconds(), 10.0, 0.001);
  // The key is due at about 15 s. The next call stops at 14 s with nothing read, and the one after
  // it at 16 s, past the key.
  m.press_at(m.now_us() + 5 * kSecond, key_named("F2"));
  s.run_for_seconds(4);
  EXPECT_EQ(trimmed_row(s.screen(), 2), "");
  s.run_for_seconds(2);
  EXPECT_EQ(trimmed_row(s.screen(), 2), "00 3C");
}

TEST(MachineSession, ScriptedRunReportsEachScreenThatWaitsForAKey) {
  Machine m;
  Session s(m);
  std::vector<std::pair<std::string, double>> seen;
  // An entry without a time is pressed at the next key wait, one with a time at that second of the
  // run. So F1 answers the first wait, a comes at 20 s and x answers the wait after it: three
  // waits and the final screen make four reports.
  Outcome outcome = s.run_script(sample_main, {},
                                 {{std::nullopt, key_named("F1")},
                                  {20.0, key_named("a")},
                                  {std::nullopt, key_named("x")}},
                                 [&](const Screen &screen, double seconds) {
                                   seen.emplace_back(trimmed_row(screen, 2), seconds);
                                 });
  EXPECT_EQ(outcome, Outcome::exited);
  EXPECT_EQ(s.exit_status(), 7);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "");
  EXPECT_EQ(seen[1].first, "00 3B");
  EXPECT_LT(seen[1].second, 1.0);
  EXPECT_EQ(seen[2].first, "00 3B 61");  // the timed key came first
  EXPECT_NEAR(seen[2].second, 20.0, 0.01);
  EXPECT_EQ(seen[3].first, "00 3B 61 78");  // the last screen, at the end
}

TEST(MachineClock, AMinuteOfKeyWaitIsCheapInVirtualTime) {
  Machine m;
  int16_t got = -1;
  run_stage(m, [&] { got = sample_key_delay(60); });
  EXPECT_EQ(got, 0);
  EXPECT_GE(m.now_us(), 59 * kSecond);
  EXPECT_LE(m.now_us(), 61 * kSecond);
  // 60 s in at most 60000 polls means that a poll moves the clock by a millisecond or more on
  // average.
  EXPECT_LE(sample_polls, 60000);

  Machine keyed;
  keyed.press_at(5 * kSecond + kSecond / 2, key_named("SPACE"));
  run_stage(keyed, [&] { got = sample_key_delay(60); });
  EXPECT_EQ(got, 1);
  EXPECT_NEAR(double(keyed.now_us()) / kSecond, 5.5, 0.002);
  // The delay takes the key that ended it out of the buffer, so no later read sees it.
  EXPECT_EQ(keyed.keyboard().buffered(), 0);
}

TEST(MachineClock, TicksCalendarAndDelayFollowTheClock) {
  Machine m(MachineOptions{.calendar_start = 951912000});  // 12:00:00
  MachineScope scope(m);
  int32_t t0 = pc_time_seconds();
  uint32_t ticks0 = pc_bios_ticks();
  // The tick count runs from midnight at about 18.2065 a second, so noon is near 786521.
  EXPECT_NEAR(double(ticks0), 12 * 3600 * 18.2065, 1.0);
  uint64_t before = m.now_us();
  pc_delay_ms(10000);
  EXPECT_GE(m.now_us() - before, 10 * kSecond);
  EXPECT_LT(m.now_us() - before, 10 * kSecond + 100);
  EXPECT_EQ(pc_time_seconds() - t0, 10);
  EXPECT_NEAR(double(pc_bios_ticks() - ticks0), 182.065, 1.0);
  uint32_t ticks = pc_bios_ticks();
  // The full count no longer fits 16 bits, so only its low word is compared.
  EXPECT_EQ(pc_peekw(0x40, 0x6C), uint16_t(ticks));  // the BIOS data area holds the same count
}

}  // namespace

namespace {

TEST(MachineHost, AHostThatPressesKeysWhileTheProgramWaitsIsHeardAtOnce) {
  Machine m;
  int calls = 0;
  uint64_t pressed_at = 0;
  HostHooks hooks;
  // The hook is called while the program waits. The first two calls only let time go by; the third
  // presses the key from inside the hook.
  hooks.pass_time = [&](uint64_t) {
    if (++calls == 3) {
      pressed_at = m.now_us();
      m.press(key_named("a"));
    }
  };
  m.set_host_hooks(hooks);
  uint16_t key = 0;
  EXPECT_EQ(run_stage(m, [&] { key = pc_kbd_read(); }), Outcome::running);  // no "no more keys"
  // Scan code 1E in the high byte, the character a (61) in the low one.
  EXPECT_EQ(key, 0x1E61);
  // The key must end the wait at once, without a further call of the hook.
  EXPECT_EQ(calls, 3);
  EXPECT_LT(m.now_us() - pressed_at, 100u);
}

}  // namespace
