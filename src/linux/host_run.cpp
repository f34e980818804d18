#include "linux/host_run.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>

#include "flow/kestrivo.h"
#include "terminal/signals.h"
#include "terminal/terminal.h"

namespace kestrivo::machine::linuxpc {

namespace {

// The outcome of one run as an exit status of the process.
int status_of(const Machine &m) {
  switch (m.outcome()) {
    case Outcome::exited: return m.exit_status();
    case Outcome::killed: return 128 + (terminal::ending_signal() ? terminal::ending_signal() : SIGTERM);
    case Outcome::fault: return kExitFault;
    default: return 0;
  }
}

void write_stdout(const Machine &m) {
  std::string text = m.stdout_text();
  if (!text.empty()) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
  }
}

// One run of the program's entry on the current machine; its end arrives
// as RunEnded from pc_exit or pc_idle_forever, or as main's return.
void run_entry(Machine &m, int argc, char **argv) {
  m.begin_run();
  try {
    int status = KestrivoMain(argc, argv);
    m.exit_program(status);
  } catch (const RunEnded &) {
  }
}

}  // namespace

int run_headless(Machine &m, int argc, char **argv) {
  {
    MachineScope scope(m);
    run_entry(m, argc, argv);
  }
  write_stdout(m);
  if (m.outcome() == Outcome::fault) std::fprintf(stderr, "kestrivo: %s\n", m.end_message().c_str());
  return status_of(m);
}

int run_on_terminal(Machine &m, int argc, char **argv) {
  std::optional<terminal::Terminal> term;
  try {
    term.emplace(terminal::TerminalOptions{});
  } catch (const std::exception &e) {
    std::fprintf(stderr, "kestrivo: cannot use the terminal: %s\n", e.what());
    return kExitNoTerminal;
  }

  uint64_t drawn = UINT64_MAX;
  auto draw = [&] {
    if (m.screen_generation() == drawn) return;
    drawn = m.screen_generation();
    term->draw(m.screen());
  };
  // The signals may end the run only while the program has not locked
  // Ctrl-Alt-Del away.
  auto watch_signals = [&] {
    terminal::set_signal_lock(m.keyboard_hooked());
    if (terminal::ending_signal()) m.request_kill();
  };

  HostHooks hooks;
  hooks.pass_time = [&](uint64_t us) {
    // Wait for keys while the program waits, in short slices so that the
    // screen and the signals are looked at, and hand a key over at once.
    uint64_t deadline = m.now_us() + us;
    for (;;) {
      watch_signals();
      if (terminal::ending_signal() && !terminal::signal_lock()) return;
      draw();
      uint64_t now = m.now_us();
      int slice_ms = now >= deadline ? 0 : int(std::min<uint64_t>((deadline - now) / 1000, 50));
      if (uint16_t keystroke = term->read_key(slice_ms)) {
        if (std::optional<Key> key = key_for_keystroke(keystroke)) m.press(*key);
        return;
      }
      if (slice_ms == 0 || m.now_us() >= deadline) return;
    }
  };
  hooks.on_sync = [&] {
    watch_signals();
    draw();
  };
  hooks.sync_interval_us = 50000;
  m.set_host_hooks(hooks);

  {
    MachineScope scope(m);
    run_entry(m, argc, argv);
  }

  if (m.outcome() == Outcome::idle_forever) {
    // The completion screen stays until the machine is switched off; keys
    // do nothing, and while Ctrl-Alt-Del stays locked no signal ends it.
    for (;;) {
      terminal::set_signal_lock(m.keyboard_hooked());
      if (terminal::ending_signal()) break;
      draw();
      term->read_key(1000);
      if (term->input_closed()) ::sleep(1);
    }
  }
  m.set_host_hooks({});
  term.reset();
  write_stdout(m);
  if (m.outcome() == Outcome::fault) std::fprintf(stderr, "kestrivo: %s\n", m.end_message().c_str());
  return status_of(m);
}

}  // namespace kestrivo::machine::linuxpc
