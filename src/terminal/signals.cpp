// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/signals.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace kestrivo::terminal {
namespace {

constexpr int kEnding[] = {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGTSTP};
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

volatile sig_atomic_t g_ending = 0;
volatile sig_atomic_t g_resized = 0;
bool g_held = false;
bool g_installed = false;

// The emergency restore is read by signal handlers: plain storage, set
// before any handler can see it.
int g_restore_fd = -1;
struct termios g_restore_modes;
char g_restore_seq[256];
size_t g_restore_len = 0;
volatile sig_atomic_t g_restore_armed = 0;

void emergency_restore() {
  if (!g_restore_armed) return;
  g_restore_armed = 0;
  if (g_restore_len) {
    ssize_t ignored = write(g_restore_fd, g_restore_seq, g_restore_len);
    (void)ignored;
  }
  tcsetattr(g_restore_fd, TCSANOW, &g_restore_modes);
}

// The last writes: set under the mutex by the threads that add them, read
// by a handler only through `armed`, which is set last and cleared first.
// One for each drive a run holds: --flash holds every drive of a tower.
constexpr int kLastWrites = 32;
struct LastWrite {
  std::atomic<int> armed{0};
  int fd = -1;
  char bytes[40];
  size_t len = 0;
};
LastWrite g_last[kLastWrites];
std::mutex g_last_mutex;
bool g_others_caught = false;

void last_writes() {
  for (LastWrite &w : g_last)
    if (w.armed.exchange(0)) (void)!write(w.fd, w.bytes, w.len);
}

// Each ending signal that came is a bit; held ones arrive together, in no
// useful order, so the lowest number is the one that counts.
void on_ending(int sig) { g_ending = g_ending | (1 << sig); }
void on_winch(int) { g_resized = 1; }

void on_fatal(int sig) {
  last_writes();
  emergency_restore();
  signal(sig, SIG_DFL);
  raise(sig);
}

// The other signals whose default ends the process.
void on_other_end(int sig) {
  last_writes();
  signal(sig, SIG_DFL);
  raise(sig);
}

void catch_unless_ignored(int sig, void (*handler)(int)) {
  struct sigaction before;
  if (sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN) return;
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_NODEFER;
  sigaction(sig, &sa, nullptr);
}

// The signals whose default ends the process, but for the ones the terminal
// holds and the crashes.
void catch_other_ends() {
  static const int others[] = {SIGTRAP, SIGSYS,  SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM,
                               SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGIO,   SIGSTKFLT};
  for (int sig : others) catch_unless_ignored(sig, on_other_end);
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_unless_ignored(sig, on_other_end);
}

sigset_t ending_set();

void set_handler(int sig, void (*handler)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = handler;
  // One ending signal does not interrupt the handler of another, so no
  // bit of g_ending is lost.
  sa.sa_mask = ending_set();
  // No SA_RESTART: a signal wakes a wait for input at once.
  sa.sa_flags = 0;
  sigaction(sig, &sa, nullptr);
}

sigset_t ending_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : kEnding) sigaddset(&set, sig);
  return set;
}

}  // namespace

void install_signal_handlers() {
  if (g_installed) return;
  g_installed = true;
  for (int sig : kEnding) set_handler(sig, on_ending);
  set_handler(SIGWINCH, on_winch);
  for (int sig : kFatal) set_handler(sig, on_fatal);
  std::atexit(emergency_restore);
}

void hold_ending_signals(bool held) {
  if (g_held == held) return;
  g_held = held;
  const sigset_t set = ending_set();
  pthread_sigmask(held ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

bool ending_signals_held() { return g_held; }

int ending_signal() {
  for (int sig = 1; sig < 32; ++sig)
    if (g_ending & (1 << sig)) return sig;
  return 0;
}
void clear_ending_signal() { g_ending = 0; }

bool resize_pending() { return g_resized != 0; }

bool take_resize() {
  if (!g_resized) return false;
  g_resized = 0;
  return true;
}

void save_emergency_modes(int fd) {
  g_restore_armed = 0;
  g_restore_fd = (fd >= 0 && tcgetattr(fd, &g_restore_modes) == 0) ? fd : -1;
}

void arm_emergency_restore(const std::string &sequence) {
  if (g_restore_fd < 0) return;
  g_restore_len = std::min(sequence.size(), sizeof g_restore_seq);
  memcpy(g_restore_seq, sequence.data(), g_restore_len);
  g_restore_armed = 1;
}

void clear_emergency_restore() { g_restore_armed = 0; }

int last_write_add(int fd, const std::string &bytes) {
  std::lock_guard<std::mutex> hold(g_last_mutex);
  if (!g_others_caught) {
    g_others_caught = true;
    // The crashes too: before the terminal's handlers, if it has none yet.
    if (!g_installed)
      for (int sig : kFatal) catch_unless_ignored(sig, on_fatal);
    catch_other_ends();
  }
  for (int slot = 0; slot < kLastWrites; ++slot) {
    LastWrite &w = g_last[slot];
    if (w.fd >= 0 || bytes.size() > sizeof w.bytes) continue;
    w.fd = fd;
    w.len = bytes.size();
    memcpy(w.bytes, bytes.data(), w.len);
    w.armed = 1;
    return slot;
  }
  close(fd);
  return -1;
}

void last_write_remove(int slot) {
  std::lock_guard<std::mutex> hold(g_last_mutex);
  if (slot < 0 || slot >= kLastWrites || g_last[slot].fd < 0) return;
  g_last[slot].armed = 0;
  close(g_last[slot].fd);
  g_last[slot].fd = -1;
}

}  // namespace kestrivo::terminal
