// SPDX-License-Identifier: GPL-2.0-or-later
// The two 8259A interrupt controllers of an AT, each a device on the port
// bus: the master at 20h/21h with IRQ 0-7, the slave at A0h/A1h with IRQ
// 8-15, its output on the master's input 2.
//
// Edge-triggered, as the BIOS programs them: a line that rises requests its
// interrupt. A line the edge/level control register (ELCR, ports 4D0h and
// 4D1h, as on PCI chipsets) sets to level mode requests for as long as it is
// high, so a handler that ends its interrupt before the device lowers the
// line is entered again at once. The CPU takes the request of highest
// priority that is not masked and has nothing of higher or equal priority in
// service; it stays in service until the handler's end of interrupt.
#pragma once

#include <cstdint>
#include <memory>

#include "machine/bus.h"

namespace kestrivo::machine {

class Pic8259 : public PortDevice {
 public:
  // Command port `base`, data port `base` + 1; the vectors and the mask the
  // BIOS leaves it with.
  Pic8259(uint16_t base, uint8_t vector_base, uint8_t mask);

  bool claims(uint16_t port) const override { return port == base_ || port == base_ + 1; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

  // Input `line` (0-7) at `level`.
  void set_line(int line, bool level);
  // The inputs in level mode (bit n: input n).
  void set_level_mode(uint8_t lines) { level_mode_ = lines; }
  uint8_t level_mode() const { return level_mode_; }
  // The input the CPU would be interrupted by, counting `extra` as requests
  // too; -1 when none may interrupt now.
  int highest_pending(uint8_t extra = 0) const;
  // The CPU takes input `line`: from requested to in service. Its vector.
  uint8_t acknowledge(int line);

  uint8_t mask() const { return imr_; }
  uint8_t in_service() const { return isr_; }
  uint8_t requests() const { return uint8_t((irr_ & ~level_mode_) | (lines_ & level_mode_)); }

 private:
  void eoi_nonspecific();

  uint16_t base_;
  uint8_t irr_ = 0, isr_ = 0, imr_ = 0xFF, vector_base_ = 0;
  uint8_t lines_ = 0;    // levels last seen, for edge detection
  uint8_t level_mode_ = 0;
  int init_step_ = 0;    // 0: operating; 1..3: ICW2..ICW4 expected
  bool icw4_ = false;
  bool read_isr_ = false;
};

// The ELCR: port 4D0h holds the level-mode bits of IRQ 0-7, 4D1h those of
// IRQ 8-15. IRQ 0, 1, 2, 8 and 13 are always edge-triggered (their bits
// read 0), as on the PIIX.
class Elcr : public PortDevice {
 public:
  Elcr(Pic8259 &master, Pic8259 &slave) : master_(master), slave_(slave) {}
  bool claims(uint16_t port) const override { return port == 0x4D0 || port == 0x4D1; }
  uint8_t in8(uint16_t port) override;
  void out8(uint16_t port, uint8_t value) override;

 private:
  Pic8259 &master_, &slave_;
};

// The cascade: the interrupt lines of the ISA bus into the two chips.
class InterruptControllers : public IrqLines {
 public:
  InterruptControllers();
  // IRQ 0-15; the bus's IRQ 2 reaches the slave's input 1 (IRQ 9), as on
  // an AT.
  void set_irq(int irq, bool level) override;
  // The CPU takes the interrupt due now: its vector, or -1.
  int acknowledge();
  // Whether the input the CPU took last is in level mode.
  bool last_level() const { return last_level_; }

  Pic8259 &master() { return *master_; }
  Pic8259 &slave() { return *slave_; }
  const Pic8259 &master() const { return *master_; }
  const Pic8259 &slave() const { return *slave_; }
  std::shared_ptr<Pic8259> master_device() { return master_; }
  std::shared_ptr<Pic8259> slave_device() { return slave_; }
  std::shared_ptr<Elcr> elcr_device() { return elcr_; }

 private:
  std::shared_ptr<Pic8259> master_, slave_;
  std::shared_ptr<Elcr> elcr_;
  bool last_level_ = false;
};

}  // namespace kestrivo::machine
