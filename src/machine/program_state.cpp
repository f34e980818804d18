// SPDX-License-Identifier: GPL-2.0-or-later
// The program's initial state and the current machine of a thread.
//
// Every variable of the program with static storage lives in the section
// "kstate" (KS_STATE in pc.h). Its bytes are copied once, before any run has
// touched them, and copied back before each run: each run then starts as a
// fresh start of the program would.
#include <cstring>
#include <vector>

#include "machine/machine.h"

extern "C" {
extern unsigned char __start_kstate[] __attribute__((weak));
extern unsigned char __stop_kstate[] __attribute__((weak));
}

namespace kestrivo::machine {
namespace {

// Under the address sanitizer each variable of the section has red zones
// around it (the sanitized build asks for them, so that a write past any of
// the program's buffers is caught), and a copy of the whole section must step
// over them unchecked: byte by byte through volatile pointers, so that no
// checked memcpy stands in for the loop.
#if defined(__SANITIZE_ADDRESS__)
#define KS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KS_ASAN 1
#endif
#endif

#ifdef KS_ASAN
__attribute__((no_sanitize("address"))) void copy_state(unsigned char *dst,
                                                        const unsigned char *src, size_t n) {
  volatile unsigned char *d = dst;
  const volatile unsigned char *s = src;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
}
#else
void copy_state(unsigned char *dst, const unsigned char *src, size_t n) {
  std::memcpy(dst, src, n);
}
#endif

const std::vector<unsigned char> &initial_state() {
  static const std::vector<unsigned char> snapshot = [] {
    unsigned char *start = __start_kstate, *stop = __stop_kstate;
    std::vector<unsigned char> v;
    if (!start || !stop || stop <= start) return v;
    v.resize(size_t(stop - start));
    copy_state(v.data(), start, v.size());
    return v;
  }();
  return snapshot;
}

// Takes the snapshot at start-up, before main, so that no test can have
// changed the state first.
[[maybe_unused]] const bool snapshot_taken = (initial_state(), true);

thread_local Machine *current = nullptr;

}  // namespace

void reset_program_state() {
  const std::vector<unsigned char> &snapshot = initial_state();
  if (!snapshot.empty()) copy_state(__start_kstate, snapshot.data(), snapshot.size());
}

Machine *current_machine() { return current; }
void set_current_machine(Machine *m) { current = m; }

MachineScope::MachineScope(Machine &m) : previous_(current) {
  reset_program_state();
  current = &m;
  m.begin_run();
}

MachineScope::~MachineScope() {
  if (current) current->close_run();
  current = previous_;
}

}  // namespace kestrivo::machine
