// SPDX-License-Identifier: GPL-2.0-or-later
// The software PC: the composition of its parts, the entry points of the
// pc.h services, and the run API.
//
// Devices on its port bus (bus.h), each in a file of its own: the two 8259
// interrupt controllers (pic.h), the keyboard controller (keyboard_controller.h),
// the CGA mode control register (mode_control.h), and what a test or host
// plugs in (the IDE channels, ide/ide.h). Its own firmware and memory, each a
// part that owns its state: the real-mode memory image (memory.h) with the
// BIOS data area (bda.h), the interrupt vectors and the handlers behind them
// (vectors.h), the video BIOS (video_bios.h), the keyboard BIOS (INT 09h,
// INT 16h: keyboard_bios.h), DOS (dos.h, its files in dos_files.h); the
// program's heap (heap.h); a clock; and the control of a run
// (run_control.h). Keys as a person presses them are named in keys.h.
//
// The machine wires the parts (which firmware handler sits at which vector)
// and owns how time passes: service entries, delays, key waits, the
// delivery of interrupts, the end of a run. No part knows Machine: a device
// sees the clock, the port bus and the interrupt lines (bus.h), the keyboard
// BIOS and DOS what firmware_host.h says; the machine serves both. A test reaches a part through
// its accessor (m.keyboard().buffered(), m.pics().master().mask()).
//
// The pc.h functions (pc_services.cpp) act on the current machine: the one a
// run (session.h) or a MachineScope has installed.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bus.h"
#include "machine/clock.h"
#include "machine/dos.h"
#include "machine/firmware_host.h"
#include "machine/heap.h"
#include "machine/keyboard_bios.h"
#include "machine/keyboard_controller.h"
#include "machine/keys.h"
#include "machine/machine_options.h"
#include "machine/memory.h"
#include "machine/mode_control.h"
#include "machine/pic.h"
#include "machine/run_control.h"
#include "machine/vectors.h"
#include "machine/video_bios.h"
#include "pc/pc.h"

namespace kestrivo::machine {

// Hooks of an interactive host (the terminal): run on the program thread.
struct HostHooks {
  // The program waits (an empty keyboard poll, a blocking key read, a
  // delay): let up to `us` microseconds of machine time pass, e.g. by
  // waiting for terminal input and pressing keys into the machine. The
  // machine then lets the rest of the time pass itself, unless a key
  // pressed by the hook is due now.
  std::function<void(uint64_t us)> pass_time;
  // Called from any service call once `sync_interval_us` of machine time
  // has passed since the last call (redraw during long work).
  std::function<void()> on_sync;
  uint64_t sync_interval_us = 20000;
};

class Machine final : public IrqLines, public FirmwareHost {
 public:
  explicit Machine(MachineOptions options = {});
  ~Machine() override;
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  // ---------------------------------------------------------- the parts
  const MachineOptions &options() const { return options_; }
  Clock &clock() { return *clock_; }
  uint64_t now_us() const;
  Memory &mem() { return mem_; }
  const Memory &mem() const { return mem_; }
  Vectors &vectors() { return vectors_; }
  const Vectors &vectors() const { return vectors_; }
  VideoBios &video() { return video_; }
  const VideoBios &video() const { return video_; }
  InterruptControllers &pics() { return pics_; }
  const InterruptControllers &pics() const { return pics_; }
  KeyboardController &keyboard_controller() { return *kbc_; }
  const KeyboardController &keyboard_controller() const { return *kbc_; }
  KeyboardBios &keyboard() { return keyboard_; }
  const KeyboardBios &keyboard() const { return keyboard_; }
  DosServices &dos() { return dos_; }
  const DosServices &dos() const { return dos_; }
  // Every value the program wrote to the CGA mode control register (3D8h).
  const ModeControlRegister &mode_control() const { return *mode_control_; }
  ProgramHeap &heap() { return heap_; }
  const ProgramHeap &heap() const { return heap_; }

  // What a host shows: the screen as the video BIOS reads it.
  Screen screen() const { return video_.screen(); }

  // What each kind of wait costs the program: FirmwareHost's kServiceUs,
  // kEmptyPollUs, ...

  // ------------------------------------------------------------ port bus
  // A device that is also a TimedDevice gets its run_due calls too.
  void add_port_device(std::shared_ptr<PortDevice> device);
  void add_timed_device(std::shared_ptr<TimedDevice> device);
  uint8_t port_in8(uint16_t port) override;
  uint16_t port_in16(uint16_t port);
  void port_out8(uint16_t port, uint8_t value) override;
  void port_out16(uint16_t port, uint16_t value);
  void port_ins16(uint16_t port, uint16_t *dst, uint32_t words);
  void port_outs16(uint16_t port, const uint16_t *src, uint32_t words);
  struct PortCounters {
    uint64_t accesses = 0;      // single in/out accesses (not string I/O)
    uint64_t string_ops = 0;    // rep ins/outs instructions
    uint64_t string_words = 0;  // words they moved
  };
  const PortCounters &port_counters() const { return counters_; }
  void reset_port_counters() { counters_ = {}; }

  // ---------------------------------------------------------- interrupts
  // An IRQ line (0-15) from a device: a rising edge requests the interrupt.
  void set_irq(int irq, bool level) override;
  // The interrupts that are due (keys, device IRQs), as FirmwareHost says.
  void deliver_events(bool force_enabled = false) override;
  // The machine idles (at the DOS prompt, or after the run ended): time
  // passes and interrupts are delivered. For tests after a run.
  void idle_for_us(uint64_t us);

  // ------------------------------------------------------------ keyboard
  // Types a key through the hardware path (port 60h, IRQ 1, INT 09h) now,
  // or at machine time `us`.
  void press(const Key &key) { press_at(now_us(), key); }
  void press_at(uint64_t us, const Key &key) { kbc_->send_at(us, key.codes); }
  // The key is pressed the next time the program waits for a key (at or
  // after `not_before_us`); such keys are pressed one per wait, in order.
  void press_when_waiting(const Key &key, uint64_t not_before_us = 0);
  void type(std::string_view text);
  void wait_for_key(bool blocking) override;

  // The program is in its critical part (pc_critical): a host lets nothing
  // from outside end or stop the run.
  bool critical() const { return critical_; }
  void set_critical(bool on) {
    critical_ = on;
    last_hook_sync_us_ = 0;  // the host looks at the next service call, not 20 ms later
  }
  // What the program said its critical part ended with (pc_critical_outcome):
  // the completion screen's first line, or "" before a flash.
  const std::string &critical_outcome() const { return critical_outcome_; }
  void set_critical_outcome(const char *line) { critical_outcome_ = line ? line : ""; }

  // ---------------------------------------------------------- time, runs
  // The BIOS tick count (0040:006C) as INT 1Ah 00h reads it.
  uint32_t bios_ticks();
  void delay_ms(uint16_t ms);
  // Every service call starts here: the harness may stop the program, then
  // due interrupts are delivered.
  void sync(uint64_t cost_us = kServiceUs) override;
  [[noreturn]] void exit_program(int status);
  [[noreturn]] void idle_forever();
  [[noreturn]] void fault(const std::string &message);
  // Ends the run from a host hook (a signal, the power switch) or from the
  // firmware (a reboot): recorded, then thrown as RunEnded through the
  // program.
  [[noreturn]] void stop_run(Outcome outcome, const std::string &message) override {
    end_run(outcome, 0, message);
  }
  // How the run ended, and how the harness steers it (session.h).
  RunControl &run() { return run_; }
  const RunControl &run() const { return run_; }

  void set_host_hooks(HostHooks hooks) { hooks_ = std::move(hooks); }

  // A run is active between begin_run and the RunEnded its end throws;
  // outside a run, ends are only recorded.
  void begin_run();
  // The run is over (an end, or its harness let go): no longer active, and
  // the host files the program left open are closed.
  void close_run() {
    run_.set_active(false);
    dos_.files().close_host_files();
  }

 private:
  struct WaitingKey {
    Key key;
    uint64_t not_before_us;
  };

  void install_firmware();
  uint64_t next_event_us() const;  // the next key or device action
  void run_timed_devices();
  void update_ticks();
  uint32_t ticks_in_bda() const;
  void pass_time(uint64_t us);
  [[noreturn]] void end_run(Outcome outcome, int status, const std::string &message);
  void yield_to_harness();

  MachineOptions options_;
  std::unique_ptr<Clock> clock_;
  Memory mem_;
  Vectors vectors_;
  VideoBios video_;
  InterruptControllers pics_;
  std::shared_ptr<KeyboardController> kbc_;
  std::shared_ptr<ModeControlRegister> mode_control_;
  KeyboardBios keyboard_;
  DosServices dos_;
  ProgramHeap heap_;
  RunControl run_;

  std::vector<std::shared_ptr<PortDevice>> devices_;
  std::vector<std::shared_ptr<TimedDevice>> timed_devices_;
  PortCounters counters_;

  int delivery_depth_ = 0;
  // The vector taken last, and how often in a row with no wait between.
  int storm_vector_ = -1, storm_count_ = 0;
  std::vector<WaitingKey> waiting_keys_;
  uint64_t last_wait_generation_ = ~uint64_t(0);
  uint64_t last_hook_sync_us_ = 0;
  uint64_t run_start_us_ = 0;
  HostHooks hooks_;
  bool critical_ = false;
  std::string critical_outcome_;
};

// The machine the pc.h services act on for this thread, or null.
Machine *current_machine();
void set_current_machine(Machine *m);

// Installs a machine as the current one for the pc.h services on this thread
// (and restores the program's initial state) for the scope's lifetime: for
// tests that call program functions directly.
class MachineScope {
 public:
  explicit MachineScope(Machine &m);
  ~MachineScope();
  MachineScope(const MachineScope &) = delete;
  MachineScope &operator=(const MachineScope &) = delete;

 private:
  Machine *previous_;
};

// Restores every KS_STATE variable of the program to its initial value.
void reset_program_state();

}  // namespace kestrivo::machine
