// The software PC (see machine.h): composition, the port bus, and how a run
// ends and how time passes in it.
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "machine/bda.h"

namespace kestrivo::machine {

Machine::Machine(MachineOptions options)
    : options_(std::move(options)),
      clock_(options_.real_clock ? make_real_clock(options_.speed) : make_virtual_clock()),
      mem_([this](const std::string &message) { fault(message); }),
      video_(mem_, options_.mono),
      kbc_(std::make_shared<KeyboardController>(*clock_, *this, pics_.master())),
      mode_control_(std::make_shared<ModeControlRegister>()),
      files_(options_.dir, [this](const std::string &message) { fault(message); }),
      heap_(options_.heap_limit) {
  add_port_device(pics_.master_device());
  add_port_device(pics_.slave_device());
  add_port_device(kbc_);
  add_port_device(mode_control_);
  mem_.poke16(kBdaSeg, kBdaKbdStart, kBdaKbdBuffer);
  mem_.poke16(kBdaSeg, kBdaKbdEnd, kBdaKbdBuffer + 32);
  mem_.poke16(kBdaSeg, kBdaKbdHead, kBdaKbdBuffer);
  mem_.poke16(kBdaSeg, kBdaKbdTail, kBdaKbdBuffer);
  video_.init();
  init_vectors();
  update_ticks();
}

Machine::~Machine() {
  if (current_machine() == this) set_current_machine(nullptr);
}

uint64_t Machine::now_us() const { return clock_->now_us(); }

void Machine::add_port_device(std::shared_ptr<PortDevice> device) {
  if (auto timed = std::dynamic_pointer_cast<TimedDevice>(device)) add_timed_device(timed);
  devices_.push_back(std::move(device));
}

void Machine::add_timed_device(std::shared_ptr<TimedDevice> device) {
  for (auto &d : timed_devices_)
    if (d == device) return;
  timed_devices_.push_back(std::move(device));
}

void Machine::run_timed_devices() {
  uint64_t now = now_us();
  for (auto &d : timed_devices_)
    if (d->next_event_us() <= now) d->run_due();
}

uint8_t Machine::port_in8(uint16_t port) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  for (auto &d : devices_)
    if (d->claims(port)) return d->in8(port);
  return 0xFF;
}

void Machine::port_out8(uint16_t port, uint8_t value) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  for (auto &d : devices_)
    if (d->claims(port)) {
      d->out8(port, value);
      return;
    }
}

uint16_t Machine::port_in16(uint16_t port) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  for (auto &d : devices_)
    if (d->claims(port)) return d->in16(port);
  return 0xFFFF;
}

void Machine::port_out16(uint16_t port, uint16_t value) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  for (auto &d : devices_)
    if (d->claims(port)) {
      d->out16(port, value);
      return;
    }
}

void Machine::port_ins16(uint16_t port, uint16_t *dst, uint32_t words) {
  ++counters_.string_ops;
  counters_.string_words += words;
  clock_->advance_us(kPortAccessUs * words);
  for (auto &d : devices_)
    if (d->claims(port)) {
      d->ins16(port, dst, words);
      return;
    }
  std::fill(dst, dst + words, uint16_t(0xFFFF));
}

void Machine::port_outs16(uint16_t port, const uint16_t *src, uint32_t words) {
  ++counters_.string_ops;
  counters_.string_words += words;
  clock_->advance_us(kPortAccessUs * words);
  for (auto &d : devices_)
    if (d->claims(port)) {
      d->outs16(port, src, words);
      return;
    }
}

// ------------------------------------------------------------- runs, time

void Machine::begin_run() {
  run_.begin();
  run_start_us_ = now_us();
  critical_ = false;
  files_.drop_all();
}

void Machine::end_run(Outcome outcome, int status, const std::string &message) {
  run_.record_end(outcome, status, message, keyboard_hooked());
  set_run_active(false);
  throw RunEnded(outcome, message);
}

void Machine::exit_program(int status) {
  char text[32];
  std::snprintf(text, sizeof text, "exit status %d", status & 0xFF);
  end_run(Outcome::exited, status & 0xFF, text);
}

void Machine::idle_forever() { end_run(Outcome::idle_forever, 0, "idle for ever"); }

void Machine::fault(const std::string &message) { end_run(Outcome::fault, 0, message); }

void Machine::yield_to_harness() {
  if (!run_.steered()) return;
  run_.yield();
  if (run_.kill_requested()) end_run(Outcome::killed, 0, "stopped by the harness");
}

void Machine::sync(uint64_t cost_us) {
  if (run_.kill_requested() && run_.active()) end_run(Outcome::killed, 0, "stopped by the harness");
  if (cost_us) clock_->advance_us(cost_us);
  if (options_.run_limit_us && !options_.real_clock && run_.active() &&
      now_us() - run_start_us_ > options_.run_limit_us)
    fault("the run passed its bound of " + std::to_string(options_.run_limit_us / 1000000) +
          " s of machine time: a wait that never ends");
  update_ticks();
  if (run_.steering() == Steer::until_time && now_us() >= run_.target_us()) yield_to_harness();
  if (hooks_.on_sync && now_us() - last_hook_sync_us_ >= hooks_.sync_interval_us) {
    last_hook_sync_us_ = now_us();
    hooks_.on_sync();
  }
  deliver_events(false);
}

void Machine::pass_time(uint64_t us) {
  uint64_t deadline = now_us() + us;
  if (hooks_.pass_time) {
    uint64_t keys_before = kbc_->bytes_sent();
    hooks_.pass_time(us);
    if (kbc_->bytes_sent() != keys_before) return;  // the host pressed a key: take it at once
  }
  clock_->advance_to_us(deadline);
}

void Machine::delay_ms(uint16_t ms) {
  sync();
  uint64_t deadline = now_us() + uint64_t(ms) * 1000;
  // Let time pass in steps that end at each event on the way (a key, the
  // harness' time target), so interrupts come when they are due.
  while (now_us() < deadline) {
    // An event already due that could not be delivered (interrupts off)
    // waits; it does not hold the time.
    uint64_t next = next_event_us();
    next = next > now_us() ? std::min(deadline, next) : deadline;
    if (run_.steering() == Steer::until_time && run_.target_us() > now_us())
      next = std::min(next, run_.target_us());
    pass_time(next - now_us());
    sync(0);
  }
}

void Machine::idle_for_us(uint64_t us) {
  uint64_t deadline = now_us() + us;
  Machine *previous = current_machine();
  set_current_machine(this);
  try {
    while (now_us() < deadline) {
      deliver_events(true);
      uint64_t next = std::min(deadline, next_event_us());
      if (next <= now_us()) next = deadline;  // nothing deliverable before the deadline
      clock_->advance_to_us(next);
    }
    deliver_events(true);
  } catch (const RunEnded &) {
    // A handler ended things while the machine idled; it is recorded.
  }
  set_current_machine(previous);
}

}  // namespace kestrivo::machine
