// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/console.h"

#include <algorithm>
#include <csignal>

#include "terminal/keys.h"
#include "terminal/signals.h"

namespace kestrivo::terminal {
namespace {

// Runs a program's entry on the machine and, by way of the hooks set in the constructor, regains
// control while that entry is still working. pass_time serves the program's waits and on_sync its
// long work; both look for a reason to stop, draw, and pass keys on. A stop found there is
// recorded in stop_ and thrown as RunEnded; at the last screen wait_for_power_off returns it
// instead.
constexpr auto kDrawInterval = std::chrono::milliseconds(40);

}  // namespace

Console::Console(machine::Machine &machine, Terminal &terminal, ConsoleOptions options)
    : Console(machine, &terminal, std::move(options)) {}

Console::Console(machine::Machine &machine) : Console(machine, nullptr, ConsoleOptions{}) {}

Console::Console(machine::Machine &machine, Terminal *terminal, ConsoleOptions options)
    : machine_(machine), terminal_(terminal), options_(std::move(options)) {
  install_signal_handlers();
  machine::HostHooks hooks;
  // Without a terminal the machine lets its waits pass itself.
  if (terminal_) hooks.pass_time = [this](uint64_t us) { pass_time(us); };
  hooks.on_sync = [this] { on_sync(); };
  // 20 ms of machine time; at higher speeds the drawing is limited by real
  // time (kDrawInterval).
  hooks.sync_interval_us = 20000;
  machine_.set_host_hooks(std::move(hooks));
}

Console::~Console() {
  // The hooks hold `this`, so they go first.
  machine_.set_host_hooks({});
  if (critical_ && on_critical_) on_critical_(false);
  hold_ending_signals(false);
}

machine::Outcome Console::run(const machine::Entry &entry, int argc, char **argv) {
  const machine::Outcome outcome = machine::run_entry(machine_, entry, argc, argv);
  if (terminal_ && stop_ == Stop::none && outcome == machine::Outcome::idle_forever) {
    if (!options_.idle_status.empty()) terminal_->set_status(options_.idle_status);
    wait_for_power_off();
  }
  hold_ending_signals(false);
  return outcome;
}

void Console::draw() {
  const uint64_t generation = machine_.mem().generation();
  // A pending resize forces a drawing of unchanged contents; it is only peeked at here, and
  // Terminal::draw takes it.
  if (!terminal_ || (generation == drawn_generation_ && !resize_pending())) return;
  drawn_generation_ = generation;
  terminal_->draw(machine_.screen());
  last_draw_ = std::chrono::steady_clock::now();
}

void Console::end_run(Stop why) {
  // Set before the throw, so stop() is right for whoever catches it.
  stop_ = why;
  throw machine::RunEnded(machine::Outcome::killed,
                          why == Stop::power_off ? "switched off" : "ended by a signal");
}

// Outside the critical part an ending signal, or the end of the terminal,
// ends the run here; inside it they are held and taken once it is over.
void Console::check() {
  const bool critical = machine_.critical();
  hold_ending_signals(critical);  // releasing delivers what was held
  if (critical != critical_) {
    critical_ = critical;
    if (on_critical_) on_critical_(critical);
  }
  // A closed input also waits here until the critical part is over.
  if (critical) return;
  if (const int sig = ending_signal()) {
    clear_ending_signal();
    stop_signal_ = sig;
    end_run(Stop::signal);
  }
  if (terminal_ && terminal_->input_closed()) {
    stop_signal_ = SIGHUP;
    end_run(Stop::signal);
  }
}

void Console::take_keys(int timeout_ms) {
  if (!terminal_) return;
  // Only the first read may block; the rest collect what has already arrived.
  for (uint16_t key = terminal_->read_key(timeout_ms); key; key = terminal_->read_key(0)) {
    if (key == kHostKey && options_.power_key) end_run(Stop::power_off);
    if (auto k = machine::key_for_keystroke(key)) machine_.press(*k);
    if (!terminal_->input_pending()) break;
  }
}

void Console::pass_time(uint64_t us) {
  check();
  draw();  // the program waits: show what it drew
  // 50000 us at speed 2 is 25 ms of real time. The lower bound on speed avoids a division by zero.
  const double real_ms = double(us) / 1000.0 / std::max(options_.speed, 1e-6);
  // A wait below 1 ms truncates to 0 and merely polls.
  take_keys(int(std::min(real_ms, 1000.0)));
  // A signal cuts read_key short with 0, so it is acted on now, not at the next hook.
  check();
}

void Console::on_sync() {
  check();
  if (std::chrono::steady_clock::now() - last_draw_ >= kDrawInterval) draw();
  take_keys(0);
}

Console::Stop Console::wait_for_power_off() {
  // The run may have ended with the signals still blocked, and the loop below relies on them.
  hold_ending_signals(false);
  if (!terminal_) return stop_;
  draw();
  for (;;) {
    if (const int sig = ending_signal()) {
      clear_ending_signal();
      stop_signal_ = sig;
      return stop_ = Stop::signal;
    }
    if (terminal_->input_closed()) {
      stop_signal_ = SIGHUP;
      return stop_ = Stop::signal;
    }
    // A signal that lands just before this wait begins is noticed within a second. Keys other than
    // the power key are dropped.
    const uint16_t key = terminal_->read_key(1000);
    if (key == kHostKey && options_.power_key) return stop_ = Stop::power_off;
    draw();  // a resize
  }
}

}  // namespace kestrivo::terminal
