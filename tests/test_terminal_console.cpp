// The console: terminal keys reach the PC's keyboard and the screen reaches
// the terminal, with a small program running on the software PC.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/run_stage.h"
#include "support/sample_program.h"
#include "terminal/console.h"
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
    close(master_);
    close(slave_);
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
  EXPECT_EQ(m_.exit_status(), 7);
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

}  // namespace
}  // namespace kestrivo::terminal
