// The CPU's side of interrupts: the interrupt vector table, the BIOS's and
// DOS's own handlers, the program's handlers, and their delivery.
//
// Interrupts are delivered between instructions: at each service call the
// machine delivers what is due, when IF is set and the controllers (pic.h)
// let the request through. A handler must acknowledge with an end of
// interrupt, or its level stays blocked, as on a PC.
#include <cstdio>

#include "machine/machine.h"

namespace kestrivo::machine {
namespace {

// Where the firmware's handlers sit: BIOS code in the ROM segment, DOS code
// low in memory, the program's handlers in a code segment of their own.
constexpr uint16_t kBiosSeg = 0xF000, kDosSeg = 0x0070, kProgramCodeSeg = 0x0F00;
constexpr uint16_t kBiosIret = 0xFF53;
constexpr uint16_t kProgramHandlerBase = 0x0100;

constexpr PcVector far(uint16_t seg, uint16_t off) { return PcVector(seg) << 16 | off; }

// Interrupt state across a handler call: cleared while it runs, as the CPU
// does, and given back by its interrupt return, even when the run ends
// inside it.
class InterruptFrame {
 public:
  InterruptFrame(bool &flag, bool clear) : flag_(flag), saved_(flag) {
    if (clear) flag_ = false;
  }
  ~InterruptFrame() { flag_ = saved_; }

 private:
  bool &flag_;
  bool saved_;
};

}  // namespace

void Machine::init_vectors() {
  firmware_handlers_[far(kBiosSeg, kBiosIret)] = [] {};
  for (int n = 0; n < 256; ++n) {
    poke16(0, uint16_t(n * 4), kBiosIret);
    poke16(0, uint16_t(n * 4 + 2), kBiosSeg);
  }
  auto install = [this](uint8_t n, uint16_t seg, std::function<void()> handler) {
    uint16_t off = uint16_t(0xE000 + n * 8);
    firmware_handlers_[far(seg, off)] = std::move(handler);
    poke16(0, uint16_t(n * 4), off);
    poke16(0, uint16_t(n * 4 + 2), seg);
  };
  // The BIOS's handlers for interrupts nobody claimed acknowledge them, so
  // a stray IRQ does not block the controllers. The tick count follows the
  // clock instead of IRQ 0.
  for (uint8_t irq = 0; irq < 16; ++irq) {
    uint8_t n = uint8_t(irq < 8 ? 0x08 + irq : 0x70 + irq - 8);
    if (irq == 1) continue;
    install(n, kBiosSeg, [this, irq] {
      if (irq >= 8) port_out8(0xA0, 0x20);
      port_out8(0x20, 0x20);
    });
  }
  install(0x09, kBiosSeg, [this] { bios_int09(); });
  // DOS's Ctrl-Break handler notes the break for its next check; its Ctrl-C
  // handler ends the program.
  install(0x1B, kDosSeg, [this] { break_pending_ = true; });
  install(0x23, kDosSeg, [this] {
    end_run(Outcome::break_terminated, 0, "DOS ended the program on Ctrl-C / Ctrl-Break");
  });
  install(0x24, kDosSeg, [] {});
  install(0x21, kDosSeg, [] {});
  install(0x2F, kDosSeg, [] {});

}

PcVector Machine::vector(uint8_t n) const {
  return PcVector(peek16(0, uint16_t(n * 4 + 2))) << 16 | peek16(0, uint16_t(n * 4));
}

bool Machine::vector_is_program_handler(uint8_t n) const {
  PcVector v = vector(n);
  if ((v >> 16) != kProgramCodeSeg) return false;
  uint16_t off = uint16_t(v);
  return off >= kProgramHandlerBase && (off - kProgramHandlerBase) % 4 == 0 &&
         size_t((off - kProgramHandlerBase) / 4) < program_handlers_.size();
}

PcVector Machine::dos_getvect(uint8_t n) {
  dos_call();
  return vector(n);
}

void Machine::dos_setvect(uint8_t n, PcVector value) {
  dos_call();
  poke16(0, uint16_t(n * 4), uint16_t(value));
  poke16(0, uint16_t(n * 4 + 2), uint16_t(value >> 16));
}

PcVector Machine::handler_vector(PcHandler handler) {
  if (!handler) fault("pc_handler_vector of a null handler");
  size_t i = 0;
  while (i < program_handlers_.size() && program_handlers_[i] != handler) ++i;
  if (i == program_handlers_.size()) program_handlers_.push_back(handler);
  return far(kProgramCodeSeg, uint16_t(kProgramHandlerBase + i * 4));
}

void Machine::call_vector_value(PcVector value) {
  auto firmware = firmware_handlers_.find(value);
  if (firmware != firmware_handlers_.end()) {
    firmware->second();
    return;
  }
  uint16_t seg = uint16_t(value >> 16), off = uint16_t(value);
  if (seg == kProgramCodeSeg && off >= kProgramHandlerBase && (off - kProgramHandlerBase) % 4 == 0 &&
      size_t((off - kProgramHandlerBase) / 4) < program_handlers_.size()) {
    program_handlers_[(off - kProgramHandlerBase) / 4]();
    return;
  }
  char text[80];
  std::snprintf(text, sizeof text, "call to %04X:%04X, where no handler is", seg, off);
  fault(text);
}

// pushf, far call: the handler runs with the flags as they are and its
// interrupt return restores them.
void Machine::call_vector(PcVector value) {
  InterruptFrame frame(if_, false);
  call_vector_value(value);
}

void Machine::run_vector(uint8_t n) {
  InterruptFrame frame(if_, true);
  call_vector_value(vector(n));
}

void Machine::deliver_events(bool force_enabled) {
  if (delivery_depth_ > 16) return;
  ++delivery_depth_;
  struct Depth {
    int &d;
    ~Depth() { --d; }
  } depth{delivery_depth_};
  for (;;) {
    run_timed_devices();
    kbc_->pump();
    if (!(if_ || force_enabled)) return;
    int n = pics_.acknowledge();
    if (n < 0) return;
    run_vector(uint8_t(n));
  }
}

// A device's interrupt line; the Linux PC delivers none of the slave's.
void Machine::set_irq(int irq, bool level) {
  if (irq < 0 || irq > 15) return;
  if ((irq == 2 || irq >= 8) && !options_.device_irqs) return;
  pics_.set_irq(irq, level);
}

}  // namespace kestrivo::machine
