// The program's initial state and the current machine, for the fuzz build.
//
// The same services as the software PC's own (machine.h), except how the
// state section is copied: here every variable in it has the sanitizer's red
// zones around it, so that a write past any of the program's buffers is
// caught, and the copies of the whole section must step over those zones
// unchecked.
#include <vector>

#include "machine/machine.h"

extern "C" {
extern unsigned char __start_kstate[] __attribute__((weak));
extern unsigned char __stop_kstate[] __attribute__((weak));
}

namespace kestrivo::machine {
namespace {

// Byte by byte through volatile pointers, so that no checked memcpy stands
// in for the loop.
__attribute__((no_sanitize("address"))) void copy_unchecked(unsigned char *dst,
                                                            const unsigned char *src,
                                                            size_t n) {
  volatile unsigned char *d = dst;
  const volatile unsigned char *s = src;
  for (size_t i = 0; i < n; ++i) d[i] = s[i];
}

const std::vector<unsigned char> &initial_state() {
  static const std::vector<unsigned char> snapshot = [] {
    std::vector<unsigned char> v;
    if (__start_kstate && __stop_kstate && +__stop_kstate > +__start_kstate) {
      v.resize(size_t(__stop_kstate - __start_kstate));
      copy_unchecked(v.data(), __start_kstate, v.size());
    }
    return v;
  }();
  return snapshot;
}

[[maybe_unused]] const bool snapshot_taken = (initial_state(), true);

thread_local Machine *current = nullptr;

}  // namespace

void reset_program_state() {
  const std::vector<unsigned char> &snapshot = initial_state();
  if (!snapshot.empty()) copy_unchecked(__start_kstate, snapshot.data(), snapshot.size());
}

Machine *current_machine() { return current; }
void set_current_machine(Machine *m) { current = m; }

MachineScope::MachineScope(Machine &m) : previous_(current) {
  reset_program_state();
  current = &m;
  m.begin_run();
}

MachineScope::~MachineScope() {
  if (current) current->set_run_active(false);
  current = previous_;
}

}  // namespace kestrivo::machine
