// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/pic.h"

namespace kestrivo::machine {

// Turns the levels of the interrupt lines into the vector the CPU gets. set_irq routes a line to
// set_line on one chip, highest_pending picks a candidate from the request, mask and service bits,
// acknowledge moves it into service, and an end of interrupt written to the command port releases
// it. Bits 3 and 4 of a command byte tell its kind; init_step_ tells what a data byte means.
Pic8259::Pic8259(uint16_t base, uint8_t vector_base, uint8_t mask)
    : base_(base), imr_(mask), vector_base_(vector_base) {}

void Pic8259::set_line(int line, bool level) {
  uint8_t bit = uint8_t(1u << (line & 7));
  // Only a rise latches a request: a line that stays high latches none after acknowledge has
  // cleared irr_.
  if (level && !(lines_ & bit)) irr_ |= bit;
  if (level) lines_ |= bit;
  else lines_ &= uint8_t(~bit);
}

int Pic8259::highest_pending(uint8_t extra) const {
  uint8_t pending = uint8_t((requests() | extra) & ~imr_);
  for (int i = 0; i < 8; ++i) {
    // Tested before the pending bit, so an input in service also blocks itself. With isr_ 0x02,
    // input 0 can still interrupt, inputs 1 to 7 cannot.
    if (isr_ & (1 << i)) return -1;  // this level or a higher one is in service
    if (pending & (1 << i)) return i;
  }
  return -1;
}

uint8_t Pic8259::acknowledge(int line) {
  isr_ |= uint8_t(1 << line);
  // Drops the latched edge only; a level-mode input that is still high stays in requests().
  irr_ &= uint8_t(~(1 << line));
  return uint8_t(vector_base_ + line);
}

void Pic8259::eoi_nonspecific() {
  // The lowest set bit is the highest priority: with isr_ 0x42, input 1 ends first and 0x40
  // remains.
  for (int i = 0; i < 8; ++i)
    if (isr_ & (1 << i)) {
      isr_ &= uint8_t(~(1 << i));
      return;
    }
}

void Pic8259::out8(uint16_t port, uint8_t value) {
  if (port == base_) {
    if (value & 0x10) {  // ICW1: initialise
      isr_ = 0;
      imr_ = 0;
      icw4_ = value & 0x01;
      init_step_ = 1;
      read_isr_ = false;
    } else if ((value & 0x18) == 0x08) {  // OCW3
      if (value & 0x02) read_isr_ = value & 0x01;
    } else {  // OCW2
      switch (value >> 5) {
        case 1: case 5: eoi_nonspecific(); break;  // (rotating) non-specific EOI
        case 3: case 7: isr_ &= uint8_t(~(1 << (value & 7))); break;  // specific EOI
        default: break;
      }
    }
    return;
  }
  switch (init_step_) {
    case 1: vector_base_ = value & 0xF8; init_step_ = 2; return;  // ICW2
    case 2: init_step_ = icw4_ ? 3 : 0; return;                  // ICW3
    case 3: init_step_ = 0; return;                              // ICW4
    default: imr_ = value; return;                               // OCW1
  }
}

uint8_t Pic8259::in8(uint16_t port) {
  if (port != base_) return imr_;
  return read_isr_ ? isr_ : requests();
}

namespace {
constexpr uint8_t kElcrMasterBits = 0xF8;  // IRQ 3-7
constexpr uint8_t kElcrSlaveBits = 0xDE;   // IRQ 9-12, 14, 15
}  // namespace

uint8_t Elcr::in8(uint16_t port) {
  return port == 0x4D0 ? master_.level_mode() : slave_.level_mode();
}

void Elcr::out8(uint16_t port, uint8_t value) {
  if (port == 0x4D0)
    master_.set_level_mode(value & kElcrMasterBits);
  else
    slave_.set_level_mode(value & kElcrSlaveBits);
}

// As the BIOS leaves them: vectors 08h and 70h; timer, keyboard, cascade and
// floppy enabled on the master, only the hard disk (IRQ 14) on the slave.
InterruptControllers::InterruptControllers()
    : master_(std::make_shared<Pic8259>(0x20, 0x08, 0xB8)),
      slave_(std::make_shared<Pic8259>(0xA0, 0x70, 0xBF)),
      elcr_(std::make_shared<Elcr>(*master_, *slave_)) {}

void InterruptControllers::set_irq(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  if (irq == 2) irq = 9;
  (irq >= 8 ? *slave_ : *master_).set_line(irq & 7, level);
}

int InterruptControllers::acknowledge() {
  int s = slave_->highest_pending();
  // The slave's request is passed in, not latched, so the master's mask and its in-service bits
  // still decide over it.
  int m = master_->highest_pending(s >= 0 ? 0x04 : 0x00);
  if (m < 0) return -1;
  // IRQ 14 gives s = 6: input 2 goes into service on the master, input 6 on the slave, and the
  // vector is 70h + 6 = 76h. Each chip then needs its own end of interrupt.
  if (m == 2 && s >= 0) {
    master_->acknowledge(2);
    last_level_ = slave_->level_mode() & (1 << s);
    return slave_->acknowledge(s);
  }
  last_level_ = master_->level_mode() & (1 << m);
  return master_->acknowledge(m);
}

}  // namespace kestrivo::machine
