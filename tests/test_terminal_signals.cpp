// SPDX-License-Identifier: GPL-2.0-or-later
// Signals on the terminal: the lock, and the terminal given back on every
// way out.
#include <gtest/gtest.h>

#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "terminal/signals.h"
#include "terminal/terminal.h"

namespace kestrivo::terminal {
namespace {

TEST(Signals, EndingSignalsAreNotedAndHeldOnlyUntilReleased) {
  install_signal_handlers();
  hold_ending_signals(false);
  clear_ending_signal();
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
    raise(sig);
    EXPECT_EQ(ending_signal(), sig);
    clear_ending_signal();
  }
  // Held: none of them ends or stops the process, none is noted yet, and
  // each waits; released, the one that came is noted at once.
  for (int sig : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP}) {
    hold_ending_signals(true);
    raise(sig);
    EXPECT_EQ(ending_signal(), 0) << sig;
    sigset_t pending;
    sigpending(&pending);
    EXPECT_TRUE(sigismember(&pending, sig)) << sig;
    hold_ending_signals(false);
    EXPECT_EQ(ending_signal(), sig);
    clear_ending_signal();
  }
  // One that came before the hold still stands.
  raise(SIGTERM);
  hold_ending_signals(true);
  EXPECT_EQ(ending_signal(), SIGTERM);
  hold_ending_signals(false);
  clear_ending_signal();
}

// A child takes the pty over, then leaves in the way given; the parent
// looks at what the pty saw and at its modes afterwards.
struct Exit {
  const char *name;
  void (*leave)();
};

void leave_normally() { std::exit(0); }  // Terminal destroyed below
void leave_by_exit() { std::exit(3); }
void leave_by_abort() { abort(); }
void leave_by_segv() { raise(SIGSEGV); }

TEST(Signals, TerminalRestoredOnEveryWayOut) {
  const Exit exits[] = {{"destructor", leave_normally},
                        {"exit", leave_by_exit},
                        {"abort", leave_by_abort},
                        {"segv", leave_by_segv}};
  for (const Exit &how : exits) {
    SCOPED_TRACE(how.name);
    int master, slave;
    struct winsize ws = {};
    ws.ws_row = 26;
    ws.ws_col = 80;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, &ws), 0);
    struct termios before;
    tcgetattr(slave, &before);
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      {
        Terminal t(TerminalOptions{slave, slave, "xterm-256color", false, ""});
        machine::Screen s;
        t.draw(s);
        if (how.leave != leave_normally) how.leave();
      }
      _exit(0);
    }
    std::string seen;
    char buf[4096];
    for (;;) {
      struct pollfd pfd = {master, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      seen.append(buf, size_t(n));
      if (seen.find("\x1b[?1049l") != std::string::npos) break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_NE(seen.find("\x1b[?1049h"), std::string::npos);  // it did take the screen
    EXPECT_NE(seen.find("\x1b[?1049l"), std::string::npos);  // and gave it back
    struct termios after;
    tcgetattr(slave, &after);
    EXPECT_EQ(after.c_lflag & (ECHO | ICANON | ISIG), before.c_lflag & (ECHO | ICANON | ISIG));
    close(master);
    close(slave);
  }
}

}  // namespace
}  // namespace kestrivo::terminal
