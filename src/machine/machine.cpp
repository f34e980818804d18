// SPDX-License-Identifier: GPL-2.0-or-later
// The software PC (see machine.h): composition and the wiring of its
// firmware, the port bus, the delivery of interrupts, and how a run ends and
// how time passes in it.
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

#include "machine/bda.h"

namespace kestrivo::machine {

Machine::Machine(MachineOptions options)
    : options_(std::move(options)),
      clock_(options_.real_clock ? make_real_clock(options_.speed) : make_virtual_clock()),
      mem_([this](const std::string &message) { fault(message); }),
      vectors_(mem_, [this](const std::string &message) { fault(message); }),
      video_(mem_, options_.mono),
      kbc_(std::make_shared<KeyboardController>(*clock_, *this, pics_.master())),
      mode_control_(std::make_shared<ModeControlRegister>()),
      keyboard_(*this, mem_, vectors_),
      dos_(options_, *clock_, *this, keyboard_, vectors_),
      heap_(options_.heap_limit) {
  add_port_device(pics_.master_device());
  add_port_device(pics_.slave_device());
  add_port_device(pics_.elcr_device());
  add_port_device(kbc_);
  add_port_device(mode_control_);
  video_.init();
  install_firmware();
  update_ticks();
}

// The BIOS's and DOS's handlers at their vectors.
void Machine::install_firmware() {
  // The BIOS's handlers for interrupts nobody claimed acknowledge them, so
  // a stray IRQ does not block the controllers. The tick count follows the
  // clock instead of IRQ 0.
  for (uint8_t irq = 0; irq < 16; ++irq) {
    uint8_t n = uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    if (irq == 1) continue;
    vectors_.install(n, Vectors::kBiosSeg, [this, irq] {
      if (irq >= 8) port_out8(0xA0, 0x20);
      port_out8(0x20, 0x20);
    });
  }
  vectors_.install(0x09, Vectors::kBiosSeg, [this] { keyboard_.int09(); });
  // DOS's Ctrl-Break handler notes the break for its next check; its Ctrl-C
  // handler ends the program.
  vectors_.install(0x1B, Vectors::kDosSeg, [this] { dos_.note_break(); });
  vectors_.install(0x23, Vectors::kDosSeg, [this] {
    end_run(Outcome::break_terminated, 0, "DOS ended the program on Ctrl-C / Ctrl-Break");
  });
  vectors_.install(0x24, Vectors::kDosSeg, [] {});
  vectors_.install(0x21, Vectors::kDosSeg, [] {});
  vectors_.install(0x2F, Vectors::kDosSeg, [] {});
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

uint64_t Machine::next_event_us() const {
  uint64_t next = kbc_->next_byte_us();
  for (auto &d : timed_devices_) next = std::min(next, d->next_event_us());
  return next;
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

// ------------------------------------------------------------- interrupts

void Machine::deliver_events(bool force_enabled) {
  if (delivery_depth_ > 16) return;
  ++delivery_depth_;
  struct Depth {
    int &d;
    ~Depth() { --d; }
  } depth{delivery_depth_};
  // A level-triggered line that its handler never gets the device to lower
  // enters the handler again and again, with no wait of the program in
  // between: on a PC the program would hang there.
  constexpr int kStormDeliveries = 100000;
  for (;;) {
    run_timed_devices();
    kbc_->pump();
    if (!(vectors_.interrupts_enabled() || force_enabled)) return;
    int n = pics_.acknowledge();
    if (n < 0) return;
    storm_count_ = n == storm_vector_ && pics_.last_level() ? storm_count_ + 1 : 1;
    storm_vector_ = n;
    if (storm_count_ > kStormDeliveries) {
      storm_count_ = 0;
      char text[120];
      std::snprintf(text, sizeof text,
                    "interrupt %02Xh taken %d times over with no wait between: a "
                    "level-triggered line its handler never lowers",
                    n, kStormDeliveries);
      fault(text);
    }
    vectors_.run(uint8_t(n));
  }
}

// A device's interrupt line; the Linux PC delivers none of the slave's.
void Machine::set_irq(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  if ((irq == 2 || irq >= 8) && !options_.device_irqs) return;
  pics_.set_irq(irq, level);
}

// ------------------------------------------------------------- runs, time

void Machine::begin_run() {
  run_.begin();
  run_start_us_ = now_us();
  critical_ = false;
  dos_.files().drop_all();
}

void Machine::end_run(Outcome outcome, int status, const std::string &message) {
  run_.record_end(outcome, status, message, vectors_.is_program_handler(PC_VECTOR_KEYBOARD));
  close_run();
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
  if (run_.steering() == RunControl::Steer::until_time && now_us() >= run_.target_us())
    yield_to_harness();
  if (hooks_.on_sync && now_us() - last_hook_sync_us_ >= hooks_.sync_interval_us) {
    last_hook_sync_us_ = now_us();
    hooks_.on_sync();
  }
  deliver_events(false);
}

void Machine::pass_time(uint64_t us) {
  storm_count_ = 0;
  uint64_t deadline = now_us() + us;
  if (hooks_.pass_time) {
    uint64_t keys_before = kbc_->bytes_sent();
    hooks_.pass_time(us);
    if (kbc_->bytes_sent() != keys_before) return;  // the host pressed a key: take it at once
  }
  clock_->advance_to_us(deadline);
}

void Machine::delay_ms(uint16_t ms) {
  storm_count_ = 0;
  sync();
  uint64_t deadline = now_us() + uint64_t(ms) * 1000;
  // Let time pass in steps that end at each event on the way (a key, the
  // harness' time target), so interrupts come when they are due.
  while (now_us() < deadline) {
    // An event already due that could not be delivered (interrupts off)
    // waits; it does not hold the time.
    uint64_t next = next_event_us();
    next = next > now_us() ? std::min(deadline, next) : deadline;
    if (run_.steering() == RunControl::Steer::until_time && run_.target_us() > now_us())
      next = std::min(next, run_.target_us());
    pass_time(next - now_us());
    sync(0);
  }
}

// The tick count since midnight at 0040:006C: 1193180 / 65536 ticks per
// second, 1800B0h ticks a day, with the midnight flag at 0040:0070. It
// follows the clock (the timer interrupt itself is not modelled).
uint32_t Machine::ticks_in_bda() const {
  return uint32_t(mem_.peek16(kBdaSeg, kBdaTicks)) |
         uint32_t(mem_.peek16(kBdaSeg, kBdaTicks + 2)) << 16;
}

void Machine::update_ticks() {
  constexpr uint64_t kTicksPerDay = 0x1800B0;
  int64_t start = int64_t(options_.calendar_start) + dos_.calendar_offset();
  uint64_t seconds_of_day = uint64_t(((start % 86400) + 86400) % 86400);
  uint64_t ticks = seconds_of_day * 1193180 / 65536 + now_us() * 1193180 / (65536ull * 1000000);
  uint32_t today = uint32_t(ticks % kTicksPerDay);
  uint32_t before = ticks_in_bda();
  if (today == before) return;
  if (today < before) mem_.poke8(kBdaSeg, kBdaMidnight, 1);
  mem_.poke16(kBdaSeg, kBdaTicks, uint16_t(today));
  mem_.poke16(kBdaSeg, kBdaTicks + 2, uint16_t(today >> 16));
}

uint32_t Machine::bios_ticks() {
  sync();
  clock_->advance_us(kTickReadUs);
  update_ticks();
  return ticks_in_bda();
}

void Machine::press_when_waiting(const Key &key, uint64_t not_before_us) {
  waiting_keys_.push_back(WaitingKey{key, not_before_us});
}

void Machine::type(std::string_view text) {
  for (const Key &key : keys_for_text(text)) press(key);
}

// The program found the buffer empty: let the harness in, or let time pass
// until the next key can come.
void Machine::wait_for_key(bool blocking) {
  if (run_.wait_observer() && mem_.generation() != last_wait_generation_) {
    last_wait_generation_ = mem_.generation();
    run_.wait_observer()();
  }
  if (!waiting_keys_.empty() && waiting_keys_.front().not_before_us <= now_us()) {
    Key key = waiting_keys_.front().key;
    waiting_keys_.erase(waiting_keys_.begin());
    press(key);
    return;
  }
  bool steered = run_.steered();
  if (steered && run_.steering() == RunControl::Steer::until_key_wait) {
    if (!blocking) pass_time(kEmptyPollUs);
    yield_to_harness();
    return;
  }
  uint64_t now = now_us();
  uint64_t next = next_event_us();
  if (!waiting_keys_.empty()) next = std::min(next, waiting_keys_.front().not_before_us);
  if (!blocking) {
    uint64_t step = kEmptyPollUs;
    if (next > now && next - now < step) step = next - now;
    pass_time(step);
    return;
  }
  if (steered && run_.steering() == RunControl::Steer::until_time) {
    if (run_.target_us() <= now) {
      yield_to_harness();
      return;
    }
    next = std::min(next, run_.target_us());
  }
  if (next != UINT64_MAX && next > now) {
    pass_time(next - now);
    return;
  }
  if (hooks_.pass_time) {
    pass_time(50000);
    return;
  }
  if (next != UINT64_MAX)
    fault("the program waits for a key, but the keyboard interrupt cannot come "
          "(masked, or never acknowledged)");
  end_run(Outcome::no_more_keys, 0, "the program waits for a key and none is left to press");
}

void Machine::idle_for_us(uint64_t us) {
  storm_count_ = 0;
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
