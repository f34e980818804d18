// SPDX-License-Identifier: GPL-2.0-or-later
// The system's shutdown and sleep held back during the flash: the lock asked
// of a stand-in for systemd-inhibit that runs its command as the real one
// does, after "taking" the lock, and says when the command has ended.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "linux/inhibit.h"

namespace fs = std::filesystem;
namespace lp = kestrivo::machine::linuxpc;

namespace {

struct FakeInhibit {
  fs::path dir;
  int made = 0;
  FakeInhibit() {
    char tmpl[] = "/tmp/kestrivo-inhibit-XXXXXX";
    dir = mkdtemp(tmpl);
  }
  ~FakeInhibit() { fs::remove_all(dir); }
  fs::path log() const { return dir / "log"; }
  // A systemd-inhibit whose lock is held from "taken" until "released"; it
  // notes its arguments, its process group and its blocked signals, and
  // says on standard error what the real one says on trouble.
  std::string program(const std::string &before_command = "") {
    const fs::path p = dir / ("systemd-inhibit." + std::to_string(++made));
    std::ofstream(p) << "#!/bin/sh\n"
                        "log='" << log().string() << "'\n"
                        "echo \"args $*\" >> \"$log\"\n"
                        "echo \"pgid $(cut -d' ' -f5 /proc/$$/stat)\" >> \"$log\"\n"
                        "echo \"$(grep SigBlk /proc/$$/status)\" >> \"$log\"\n"
                        "echo 'Failed to connect to bus' >&2\n"
                     << before_command
                     << "while [ $# -gt 0 ]; do case $1 in --*) shift ;; *) break ;; esac; done\n"
                        "echo taken >> \"$log\"\n"
                        "\"$@\"\n"
                        "echo released >> \"$log\"\n";
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  std::string text() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

bool has_line(const std::string &text, const std::string &line) {
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (l == line) return true;
  return false;
}

}  // namespace

TEST(ShutdownInhibitor, HeldFromTakeToReleaseAndTheHelperEnds) {
  FakeInhibit fake;
  const std::string program = fake.program();
  // The ending signals are held while the lock is taken, as in the
  // critical part.
  sigset_t ending, old;
  sigemptyset(&ending);
  for (int sig : {SIGHUP, SIGINT, SIGTERM}) sigaddset(&ending, sig);
  sigprocmask(SIG_BLOCK, &ending, &old);
  {
    lp::ShutdownInhibitor inhibitor(program);
    ASSERT_TRUE(inhibitor.take());
    EXPECT_TRUE(inhibitor.held());
    const std::string log = fake.text();
    EXPECT_TRUE(has_line(log, "args --what=shutdown:sleep:handle-lid-switch --who=kestrivo "
                              "--why=A CD/DVD drive is taking new firmware --mode=block cat"))
        << log;
    EXPECT_TRUE(has_line(log, "taken"));
    EXPECT_FALSE(has_line(log, "released")) << "the lock went before the flash's end";
    // Not in kestrivo's process group (a hangup of the terminal would end
    // it with the lock), and with no signal blocked.
    EXPECT_FALSE(has_line(log, "pgid " + std::to_string(getpgrp()))) << log;
    EXPECT_TRUE(has_line(log, "SigBlk:\t0000000000000000")) << log;
    inhibitor.release();
    EXPECT_FALSE(inhibitor.held());
    EXPECT_TRUE(has_line(fake.text(), "released")) << "release() came back before the lock went";
    inhibitor.release();  // twice is once
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);

  // Going out of scope releases too.
  FakeInhibit again;
  {
    lp::ShutdownInhibitor inhibitor(again.program());
    ASSERT_TRUE(inhibitor.take());
  }
  EXPECT_TRUE(has_line(again.text(), "released"));
}

// Without logind (the helper ends at once), without the helper, or with a
// bus that does not answer: nothing is held and the run goes on, the last
// no longer than the wait.
TEST(ShutdownInhibitor, NothingHeldWhereTheSystemHasNoWay) {
  FakeInhibit fake;
  const struct {
    const char *what;
    std::string program;
    int wait_ms;
  } cases[] = {
      {"no logind", fake.program("exit 1\n"), 5000},
      {"no systemd-inhibit", (fake.dir / "missing").string(), 5000},
      {"a bus that does not answer", fake.program("sleep 30\n"), 200},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const auto start = std::chrono::steady_clock::now();
    lp::ShutdownInhibitor inhibitor(c.program);
    EXPECT_FALSE(inhibitor.take(c.wait_ms));
    EXPECT_FALSE(inhibitor.held());
    inhibitor.release();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(c.wait_ms + 1500));
  }
}
