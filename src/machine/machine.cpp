// The software PC (see machine.h): composition, the port bus, and how a run
// ends and how time passes in it.
#include "machine/machine.h"

#include <algorithm>
#include <cstdio>

namespace kestrivo::machine {

std::string Screen::text(int row, int col, int len) const {
  std::string out;
  if (row < 1 || row > 25) return out;
  for (int c = col; c < col + len && c <= 80; ++c)
    if (c >= 1) out.push_back(char(cells[row - 1][c - 1].ch));
  return out;
}

const char *outcome_name(Outcome outcome) {
  switch (outcome) {
    case Outcome::running: return "running";
    case Outcome::exited: return "exited";
    case Outcome::idle_forever: return "idle_forever";
    case Outcome::rebooted: return "rebooted";
    case Outcome::no_more_keys: return "no_more_keys";
    case Outcome::break_terminated: return "break_terminated";
    case Outcome::fault: return "fault";
    case Outcome::killed: return "killed";
  }
  return "?";
}

// OpenFile and PcFile are complete in dos.cpp; the destructor lives there
// too, where unique_ptr can delete them.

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

namespace {
bool internal_port(uint16_t port) {
  switch (port) {
    case 0x20: case 0x21: case 0xA0: case 0xA1:
    case 0x60: case 0x61: case 0x64:
    case 0x3D8:
      return true;
    default:
      return false;
  }
}
}  // namespace

uint8_t Machine::port_in8(uint16_t port) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  switch (port) {
    case 0x20: case 0x21: case 0xA0: case 0xA1:
      return pic_read(port);
    case 0x60:
      return kbc_read_data();
    case 0x61:
      return port61_;
    case 0x64:
      // System flag and "not inhibited" always; output buffer full when a
      // byte waits at 60h.
      return uint8_t(0x14 | (kbc_full_ ? 0x01 : 0x00));
    case 0x3D8:
      return 0xFF;  // write-only register
    default:
      for (auto &d : devices_)
        if (d->claims(port)) return d->in8(port);
      return 0xFF;
  }
}

void Machine::port_out8(uint16_t port, uint8_t value) {
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  switch (port) {
    case 0x20: case 0x21: case 0xA0: case 0xA1:
      pic_write(port, value);
      return;
    case 0x60: case 0x64:
      return;  // keyboard commands: nothing the program needs answers to
    case 0x61:
      // Bit 7 set and cleared again clears the keyboard's byte and its
      // interrupt: the XT's acknowledge, which AT controllers still take.
      if ((port61_ & 0x80) && !(value & 0x80)) {
        ++kbd_acknowledges_;
        if (kbc_full_) {
          kbc_full_ = false;
          set_irq(1, false);
        }
      }
      port61_ = value;
      return;
    case 0x3D8:
      mode_control_writes_.push_back(value);
      return;
    default:
      for (auto &d : devices_)
        if (d->claims(port)) {
          d->out8(port, value);
          return;
        }
  }
}

uint16_t Machine::port_in16(uint16_t port) {
  if (internal_port(port)) {
    uint8_t lo = port_in8(port);
    uint8_t hi = port_in8(uint16_t(port + 1));
    --counters_.accesses;  // one instruction
    return uint16_t(lo | (hi << 8));
  }
  ++counters_.accesses;
  clock_->advance_us(kPortAccessUs);
  for (auto &d : devices_)
    if (d->claims(port)) return d->in16(port);
  return 0xFFFF;
}

void Machine::port_out16(uint16_t port, uint16_t value) {
  if (internal_port(port)) {
    port_out8(port, uint8_t(value));
    port_out8(uint16_t(port + 1), uint8_t(value >> 8));
    --counters_.accesses;
    return;
  }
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
  outcome_ = Outcome::running;
  exit_status_ = 0;
  end_message_.clear();
  ended_hooked_ = false;
  kill_ = false;
  run_active_ = true;
  drop_files();
}

void Machine::record_end(Outcome outcome, int status, const std::string &message) {
  if (outcome_ != Outcome::running) return;
  outcome_ = outcome;
  exit_status_ = status;
  end_message_ = message;
  ended_hooked_ = keyboard_hooked();
}

void Machine::end_run(Outcome outcome, int status, const std::string &message) {
  record_end(outcome, status, message);
  run_active_ = false;
  close_host_files();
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
  if (!run_active_ || !yield_) return;
  yield_();
  if (kill_) end_run(Outcome::killed, 0, "stopped by the harness");
}

void Machine::sync(uint64_t cost_us) {
  if (kill_ && run_active_) end_run(Outcome::killed, 0, "stopped by the harness");
  if (cost_us) clock_->advance_us(cost_us);
  update_ticks();
  if (steer_ == Steer::until_time && now_us() >= steer_target_us_) yield_to_harness();
  if (hooks_.on_sync && now_us() - last_hook_sync_us_ >= hooks_.sync_interval_us) {
    last_hook_sync_us_ = now_us();
    hooks_.on_sync();
  }
  deliver_events(false);
}

void Machine::pass_time(uint64_t us) {
  uint64_t deadline = now_us() + us;
  if (hooks_.pass_time) {
    uint64_t keys_before = kbc_seq_;
    hooks_.pass_time(us);
    if (kbc_seq_ != keys_before) return;  // the host pressed a key: take it at once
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
    if (steer_ == Steer::until_time && steer_target_us_ > now_us())
      next = std::min(next, steer_target_us_);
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
