// SPDX-License-Identifier: GPL-2.0-or-later
// What a device of the software PC sees of the machine: the clock, the I/O
// port bus and the interrupt lines. Devices (the IDE channels, the keyboard
// controller) are written against these, not against the whole machine.
#pragma once

#include <cstdint>
#include <functional>

namespace kestrivo::machine {

// Machine time in microseconds since power-on. On a virtual clock time passes
// only when the machine says so (the program waits, polls or is delayed); on
// a real clock it follows the host's clock, possibly sped up.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual uint64_t now_us() const = 0;
  // Let `us` microseconds pass (virtual: jump; real: sleep, scaled by speed).
  virtual void advance_us(uint64_t us) = 0;
  // Let time pass up to `deadline_us` (no-op when already past it).
  void advance_to_us(uint64_t deadline_us) {
    uint64_t now = now_us();
    if (deadline_us > now) advance_us(deadline_us - now);
  }
};

// A device on the I/O port bus. It claims the ports for which `claims` is
// true; a port nobody claims reads as all ones (a floating ISA bus) and
// ignores writes.
class PortDevice {
 public:
  virtual ~PortDevice() = default;
  virtual bool claims(uint16_t port) const = 0;
  virtual uint8_t in8(uint16_t port) = 0;
  virtual void out8(uint16_t port, uint8_t value) = 0;
  // 16-bit accesses: by default two byte accesses, low byte first; the IDE
  // data register overrides them.
  virtual uint16_t in16(uint16_t port) { return uint16_t(in8(port) | (in8(port + 1) << 8)); }
  virtual void out16(uint16_t port, uint16_t value) {
    out8(port, uint8_t(value));
    out8(port + 1, uint8_t(value >> 8));
  }
  // rep insw / rep outsw on one port.
  virtual void ins16(uint16_t port, uint16_t *dst, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) dst[i] = in16(port);
  }
  virtual void outs16(uint16_t port, const uint16_t *src, uint32_t words) {
    for (uint32_t i = 0; i < words; ++i) out16(port, src[i]);
  }
};

// A device that acts on its own as machine time passes: a drive ending a
// command and raising its interrupt while the program waits on a flag. The
// machine lets time pass in steps that end at each device's next action and
// then calls run_due, so such interrupts come when they are due.
class TimedDevice {
 public:
  virtual ~TimedDevice() = default;
  // Machine time of the next action; UINT64_MAX when none is pending.
  virtual uint64_t next_event_us() const = 0;
  // Carries out everything that is due by the clock's present time.
  virtual void run_due() = 0;
};

// One hardware interrupt line (IRQ 0-15) into the interrupt controllers.
// Edge-triggered as on the ISA bus: an interrupt is requested when the line
// rises.
class IrqLines {
 public:
  virtual ~IrqLines() = default;
  virtual void set_irq(int irq, bool level) = 0;
};

}  // namespace kestrivo::machine
