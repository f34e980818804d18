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

const std::vector<unsigned char> &initial_state() {
  static const std::vector<unsigned char> snapshot = [] {
    unsigned char *start = __start_kstate, *stop = __stop_kstate;
    if (!start || !stop || stop <= start)
      return std::vector<unsigned char>();
    return std::vector<unsigned char>(start, stop);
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
  if (!snapshot.empty()) std::memcpy(__start_kstate, snapshot.data(), snapshot.size());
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
