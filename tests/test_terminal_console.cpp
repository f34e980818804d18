// SPDX-License-Identifier: GPL-2.0-or-later
// The console: terminal keys reach the PC's keyboard and the screen reaches
// the terminal, with a small program running on the software PC.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "support/run_stage.h"
#include "support/sample_program.h"
#include "terminal/console.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"

namespace kestrivo::terminal {
namespace {

class ConsoleRun : public ::testing::Test {
 protected:
  void SetUp() override {
    struct winsize ws = {};
    ws.ws_row = 26;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    term_ = std::make_unique<Terminal>(TerminalOptions{slave_, slave_, "xterm-256color", false, "status"});
  }
  void TearDown() override {
    term_.reset();
    if (master_ >= 0) close(master_);
    close(slave_);
  }
  // The terminal goes away, as when its window is closed.
  void hang_up() {
    close(master_);
    master_ = -1;
  }
  void type(const char *bytes) { ASSERT_EQ(write(master_, bytes, strlen(bytes)), ssize_t(strlen(bytes))); }
  // What the terminal was sent so far.
  std::string sent() {
    std::string got;
    char buf[4096];
    for (;;) {
      struct pollfd pfd = {master_, POLLIN, 0};
      if (poll(&pfd, 1, 100) <= 0) break;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    return got;
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<Terminal> term_;
  machine::Machine m_;
};

TEST_F(ConsoleRun, TypedKeysReachTheProgram) {
  Console console(m_, *term_);
  type("\x1bOPx");  // F1, then x: the sample shows F1's codes and exits with 7
  const machine::Outcome outcome =
      test::run_stage(m_, [] { test::sample_main(0, nullptr); });
  EXPECT_EQ(outcome, machine::Outcome::exited);
  EXPECT_EQ(m_.run().exit_status(), 7);
  EXPECT_EQ(console.stop(), Console::Stop::none);
  EXPECT_NE(sent().find("SAMPLE"), std::string::npos);  // drawn when it first waited
  EXPECT_NE(m_.screen().row_text(2).find("00 3B"), std::string::npos) << m_.screen().row_text(2);
}

TEST_F(ConsoleRun, CtrlBracketSwitchesThePcOff) {
  Console console(m_, *term_);
  type("\x1d");
  const machine::Outcome outcome =
      test::run_stage(m_, [] { test::sample_main(0, nullptr); });
  EXPECT_EQ(outcome, machine::Outcome::killed);
  EXPECT_EQ(console.stop(), Console::Stop::power_off);
}

// Outside the critical part an ending signal or the terminal's end stops
// the run at the program's next wait; inside it they wait until the part is
// over, and the program goes on to its end.
TEST_F(ConsoleRun, SignalsAndHangupWaitForTheCriticalPartThenEndTheRun) {
  enum Cause { kSignal, kHangup };
  struct Case {
    const char *what;
    Cause cause;
    bool critical;
    int signal;             // that ends the run
    bool scripted = false;  // a run without a terminal
  } cases[] = {
      {"TERM at a key wait", kSignal, false, SIGTERM},
      {"TERM in the critical part", kSignal, true, SIGTERM},
      {"INT in the critical part", kSignal, true, SIGINT},
      {"the terminal gone at a key wait", kHangup, false, SIGHUP},
      {"the terminal gone in the critical part", kHangup, true, SIGHUP},
      {"TERM at a key wait of a scripted run", kSignal, false, SIGTERM, true},
      {"HUP in the critical part of a scripted run", kSignal, true, SIGHUP, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    if (c.cause == kHangup) SetUp();  // a terminal of its own, which the case closes
    bool critical_done = false, went_on = false;
    {
      std::unique_ptr<Console> with_terminal, scripted;
      if (c.scripted) scripted = std::make_unique<Console>(m_);
      else with_terminal = std::make_unique<Console>(m_, *term_, ConsoleOptions{1000.0, true, ""});
      Console &console = c.scripted ? *scripted : *with_terminal;
      const machine::Outcome outcome = test::run_stage(m_, [&] {
        pc_critical(c.critical ? 1 : 0);
        if (c.cause == kSignal) raise(c.signal);
        else hang_up();
        for (int i = 0; i < 10; ++i) pc_delay_ms(100);  // the program waits, as the countdown does
        critical_done = true;
        pc_critical(0);
        pc_kbd_read();
        went_on = true;
      });
      EXPECT_EQ(outcome, machine::Outcome::killed);
      EXPECT_EQ(console.stop(), Console::Stop::signal);
      EXPECT_EQ(console.stop_signal(), c.signal);
    }
    EXPECT_EQ(critical_done, c.critical);  // outside it, the first wait ended the run
    EXPECT_FALSE(went_on);
    EXPECT_EQ(ending_signal(), 0);
    if (c.cause == kHangup) TearDown();
  }
}

// What else the host holds back in the critical part is told at its edges:
// at its start with the ending signals already held, at its end, and when
// the run ends inside it.
TEST_F(ConsoleRun, TheCriticalPartsEdgesAreTold) {
  for (const bool ends_inside : {false, true}) {
    SCOPED_TRACE(ends_inside ? "the run ends inside it" : "it ends");
    std::vector<bool> told;
    bool held_when_told = false;
    size_t told_before_its_first_wait = 99;
    {
      Console console(m_, *term_, ConsoleOptions{1000.0, true, ""});
      console.on_critical([&](bool on) {
        told.push_back(on);
        sigset_t now;
        sigprocmask(SIG_BLOCK, nullptr, &now);
        if (on) held_when_told = sigismember(&now, SIGTERM) == 1;
      });
      test::run_stage(m_, [&] {
        pc_delay_ms(10);
        pc_critical(1);
        pc_delay_ms(10);
        told_before_its_first_wait = told.size();
        for (int i = 0; i < 5; ++i) pc_delay_ms(100);
        if (ends_inside) pc_exit(3);
        pc_critical(0);
        pc_delay_ms(10);
        pc_exit(0);
      });
      EXPECT_EQ(told.size(), ends_inside ? 1u : 2u);
    }
    EXPECT_EQ(told_before_its_first_wait, 1u);
    EXPECT_TRUE(held_when_told);
    EXPECT_EQ(told, (std::vector<bool>{true, false}));
  }
}

TEST(Terminal, RefusesATerminalItCannotDrawOn) {
  struct Case {
    const char *term;
    const char *why;
  } cases[] = {
      {"dumb", "the terminal type \"dumb\" cannot address the cursor"},
      {"no-such-terminal", "unknown terminal type \"no-such-terminal\""},
  };
  for (const Case &c : cases) {
    int master, slave;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    struct termios before, after;
    tcgetattr(slave, &before);
    try {
      Terminal t(TerminalOptions{slave, slave, c.term, false, ""});
      ADD_FAILURE() << c.term << " was taken";
    } catch (const std::runtime_error &e) {
      EXPECT_EQ(std::string(e.what()), c.why);
    }
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag, before.c_lflag) << c.term;
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace kestrivo::terminal
