// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard controller on the port bus: the keyboard's bytes at port 60h
// with IRQ 1, its status at 64h, and the system control port 61h.
//
// The keyboard's bytes are scheduled at machine times (a key as a person
// presses it is several). The controller hands the next due byte to port
// 60h once the last one was read and the keyboard interrupt is no longer in
// service; a handler that passes the interrupt on therefore lets the
// previous handler read the same byte again.
//
// Port 61h keeps what is written to it. Bit 7 set and cleared again is the
// XT's acknowledge of a byte, which clears the byte and its interrupt; AT
// controllers still take it, and it is counted.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "machine/bus.h"
#include "machine/pic.h"

namespace kestrivo::machine {

class KeyboardController : public PortDevice {
 public:
  static constexpr int kIrq = 1;

  KeyboardController(Clock &clock, IrqLines &irqs, const Pic8259 &master)
      : clock_(clock), irqs_(irqs), master_(master) {}

  bool claims(uint16_t port) const override {
    return port == 0x60 || port == 0x61 || port == 0x64;
  }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // The keyboard sends `codes` at machine time `us`, after what it was
  // given for that time before.
  void send_at(uint64_t us, const std::vector<uint8_t> &codes);
  // When the next byte is due; UINT64_MAX when none is waiting.
  uint64_t next_byte_us() const { return queue_.empty() ? UINT64_MAX : queue_.front().at_us; }
  // Hands the next due byte to port 60h and raises IRQ 1, when it may.
  void pump();
  // Every byte the keyboard was ever given to send.
  uint64_t bytes_sent() const { return seq_; }

  uint64_t acknowledges() const { return acknowledges_; }
  uint8_t port61() const { return port61_; }

 private:
  struct Scheduled {
    uint64_t at_us;
    uint64_t seq;
    uint8_t code;
  };
  void take_byte();

  Clock &clock_;
  IrqLines &irqs_;
  const Pic8259 &master_;
  // Sorted by time, then order; taken from the front, so a deque: a vector
  // made a long key script quadratic.
  std::deque<Scheduled> queue_;
  uint64_t seq_ = 0;
  bool full_ = false;
  uint8_t data_ = 0;
  uint8_t port61_ = 0;
  uint64_t acknowledges_ = 0;
};

}  // namespace kestrivo::machine
