// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/inhibit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

extern char **environ;

namespace kestrivo::machine::linuxpc {

namespace {

using Clock = std::chrono::steady_clock;

int ms_until(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return left.count() > 0 ? int(left.count()) : 0;
}

// The helper starts with no signal blocked or ignored that kestrivo blocks
// or ignores (the critical part holds the ending signals), and in a process
// group of its own: a hangup or a key of the terminal that reaches kestrivo's
// group must not end it, and with it the lock, while kestrivo holds on.
bool spawn(const std::string &program, int fd, pid_t *pid) {
  posix_spawn_file_actions_t files;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&files);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&files, fd, 0);
  posix_spawn_file_actions_adddup2(&files, fd, 1);
  posix_spawn_file_actions_addopen(&files, 2, "/dev/null", O_WRONLY, 0);  // not onto our screen
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGTSTP, SIGTTIN, SIGTTOU, SIGPIPE, SIGCHLD})
    sigaddset(&defaults, sig);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  std::string what = std::string("--what=") + kInhibitWhat;
  char *argv[] = {const_cast<char *>(program.c_str()), what.data(),
                  const_cast<char *>("--who=kestrivo"),
                  const_cast<char *>("--why=A CD/DVD drive is taking new firmware"),
                  const_cast<char *>("--mode=block"), const_cast<char *>("cat"), nullptr};
  const int rc = posix_spawnp(pid, program.c_str(), &files, &attr, argv, environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return rc == 0;
}

}  // namespace

ShutdownInhibitor::ShutdownInhibitor(std::string program) : program_(std::move(program)) {}

ShutdownInhibitor::~ShutdownInhibitor() { release(); }

bool ShutdownInhibitor::take(int wait_ms) {
  if (pid_ >= 0) return held_;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return false;
  const bool started = spawn(program_, sv[1], &pid_);
  close(sv[1]);
  if (!started) {
    close(sv[0]);
    pid_ = -1;
    return false;
  }
  fd_ = sv[0];
  // cat echoes this byte only once systemd-inhibit holds the lock and has
  // started it.
  if (send(fd_, "k", 1, MSG_NOSIGNAL) != 1) {
    release();
    return false;
  }
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    struct pollfd pfd = {fd_, POLLIN, 0};
    const int rc = poll(&pfd, 1, ms_until(deadline));
    if (rc < 0 && errno == EINTR) continue;  // a signal, held or not: the lock is what matters here
    if (rc <= 0) return false;               // no answer yet: the helper keeps asking
    char echoed;
    const ssize_t n = read(fd_, &echoed, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n == 1) return held_ = true;
    release();  // the helper ended: no logind, or the lock refused
    return false;
  }
}

void ShutdownInhibitor::release() {
  held_ = false;
  if (fd_ >= 0) {
    close(fd_);  // cat reads its end, systemd-inhibit ends, logind drops the lock
    fd_ = -1;
  }
  if (pid_ < 0) return;
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(1000);
  for (;;) {
    const pid_t got = waitpid(pid_, nullptr, WNOHANG);
    if (got == pid_ || (got < 0 && errno != EINTR)) break;
    if (ms_until(deadline) == 0) {
      // A helper still waiting for a hung bus: the lock it may get later
      // must not outlive the flash. Its group is its own.
      kill(-pid_, SIGKILL);
      while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    poll(nullptr, 0, 5);
  }
  pid_ = -1;
}

}  // namespace kestrivo::machine::linuxpc
