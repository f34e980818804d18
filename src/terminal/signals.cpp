#include "terminal/signals.h"

#include <pthread.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>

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

// Each ending signal that came is a bit; held ones arrive together, in no
// useful order, so the lowest number is the one that counts.
void on_ending(int sig) { g_ending = g_ending | (1 << sig); }
void on_winch(int) { g_resized = 1; }

void on_fatal(int sig) {
  emergency_restore();
  signal(sig, SIG_DFL);
  raise(sig);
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

}  // namespace kestrivo::terminal
