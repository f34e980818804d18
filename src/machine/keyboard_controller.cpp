// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/keyboard_controller.h"

#include <algorithm>

namespace kestrivo::machine {

void KeyboardController::send_at(uint64_t us, const std::vector<uint8_t> &codes) {
  for (uint8_t code : codes) {
    Scheduled item{us, seq_++, code};
    // The new item has the highest seq, so it lands behind those queued for the same time but
    // ahead of later ones: with 100 and 300 queued, 200 goes between them and another 300 goes
    // last.
    auto at = std::upper_bound(queue_.begin(), queue_.end(), item,
                               [](const Scheduled &a, const Scheduled &b) {
                                 return a.at_us < b.at_us || (a.at_us == b.at_us && a.seq < b.seq);
                               });
    queue_.insert(at, item);
  }
}

void KeyboardController::pump() {
  // KeyboardBios::int09 reads port 60h before it sends its end of interrupt, so an empty port
  // alone does not mean that the handler is done; the in-service bit holds the next byte back
  // until then.
  if (full_ || queue_.empty() || (master_.in_service() & (1 << kIrq))) return;
  if (queue_.front().at_us > clock_.now_us()) return;
  data_ = queue_.front().code;
  queue_.pop_front();
  full_ = true;
  irqs_.set_irq(kIrq, true);
}

void KeyboardController::take_byte() {
  if (!full_) return;
  // Only the full mark and the interrupt line go; data_ stays, so in8 can still return it after
  // this call.
  full_ = false;
  irqs_.set_irq(kIrq, false);
}

uint8_t KeyboardController::in8(uint16_t port) {
  switch (port) {
    case 0x60:
      take_byte();
      return data_;
    case 0x61:
      return port61_;
    default:
      // System flag and "not inhibited" always; output buffer full when a
      // byte waits at 60h.
      return uint8_t(0x14 | (full_ ? 0x01 : 0x00));
  }
}

void KeyboardController::out8(uint16_t port, uint8_t value) {
  if (port != 0x61) return;  // keyboard commands: nothing the program needs answers to
  if ((port61_ & 0x80) && !(value & 0x80)) {
    ++acknowledges_;
    take_byte();
  }
  port61_ = value;
}

}  // namespace kestrivo::machine
