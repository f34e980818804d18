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
// delivery of interrupts, the end of a run. A test reaches a part through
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
#include "machine/dos.h"
#include "machine/heap.h"
#include "machine/keyboard_bios.h"
#include "machine/keyboard_controller.h"
#include "machine/keys.h"
#include "machine/memory.h"
#include "machine/mode_control.h"
#include "machine/pic.h"
#include "machine/run_control.h"
#include "machine/vectors.h"
#include "machine/video_bios.h"
#include "pc/pc.h"

namespace kestrivo::machine {

struct MachineOptions {
  bool mono = false;             // monochrome adapter (mode 7, B000h) instead of colour
  uint8_t dos_major = 6;         // what DOS 30h reports
  uint8_t dos_minor = 22;
  bool desqview = false;         // DESQview answers the set-date probe
  uint8_t desqview_al = 0x00;    // with this AL (plain DOS's is FFh)
  bool windows = false;          // Windows answers INT 2Fh 160Ah
  uint16_t windows_ax = 0x0000;  // with this AX (nothing there leaves 160Ah)
  std::filesystem::path dir = "."; // the program's current directory
  uint32_t heap_limit = 64 * 1024; // bytes the program's heap may hand out
  bool device_irqs = true;       // false on the Linux PC: no device interrupts
  bool real_clock = false;       // real time (scaled by speed) instead of virtual
  double speed = 1.0;            // real clock only: how much faster than real time
  // Calendar seconds at power-on (what pc_time_seconds counts from):
  // 2000-03-01 12:00:00 as a Unix count.
  int32_t calendar_start = 951912000;
  // DOS BREAK ON: every DOS call but the console read without echo checks
  // for Ctrl-C / Ctrl-Break. Off (DOS's default): only standard output does.
  bool break_on = false;
  // Virtual clock only: machine time a run may take. A run still going
  // after it is stuck in a wait that never ends (a deadline ignored): it
  // ends as a fault that says so, instead of hanging its host. 0: none.
  uint64_t run_limit_us = 3600ull * 1000000;
};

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

std::unique_ptr<Clock> make_virtual_clock();
std::unique_ptr<Clock> make_real_clock(double speed);

class Machine : public IrqLines {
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

  // Virtual time each kind of wait costs the program.
  static constexpr uint64_t kPortAccessUs = 1;    // one in/out, or one word of rep ins/outs
  static constexpr uint64_t kServiceUs = 1;       // any other service call
  static constexpr uint64_t kEmptyPollUs = 1000;  // INT 16h 01h that finds no key
  static constexpr uint64_t kCalendarReadUs = 100;
  static constexpr uint64_t kTickReadUs = 10;

  // ------------------------------------------------------------ port bus
  // A device that is also a TimedDevice gets its run_due calls too.
  void add_port_device(std::shared_ptr<PortDevice> device);
  void add_timed_device(std::shared_ptr<TimedDevice> device);
  uint8_t port_in8(uint16_t port);
  uint16_t port_in16(uint16_t port);
  void port_out8(uint16_t port, uint8_t value);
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
  // Delivers the interrupts that are due (keys, device IRQs) as between
  // two instructions; `force_enabled`: as if IF were set (the BIOS does
  // sti inside INT 16h).
  void deliver_events(bool force_enabled = false);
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
  // The program found the BIOS buffer empty (INT 16h; `blocking`: 00h):
  // the harness gets control, or time passes until the next key can come.
  void wait_for_key(bool blocking);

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
  void sync(uint64_t cost_us = kServiceUs);
  [[noreturn]] void exit_program(int status);
  [[noreturn]] void idle_forever();
  [[noreturn]] void fault(const std::string &message);
  // Ends the run from a host hook (a signal, the power switch) or from the
  // firmware (a reboot): recorded, then thrown as RunEnded through the
  // program.
  [[noreturn]] void stop_run(Outcome outcome, const std::string &message) {
    end_run(outcome, 0, message);
  }
  Outcome outcome() const { return run_.outcome(); }
  int exit_status() const { return run_.exit_status(); }
  const std::string &end_message() const { return run_.end_message(); }
  // Whether the keyboard vector pointed at a program handler when the run
  // ended (it would point into freed memory once DOS has the memory back).
  bool ended_with_keyboard_hooked() const { return run_.ended_with_keyboard_hooked(); }

  void set_host_hooks(HostHooks hooks) { hooks_ = std::move(hooks); }

  // Harness steering (session.h). A run is active between begin_run and
  // the RunEnded its end throws; outside a run, ends are only recorded.
  using Steer = RunControl::Steer;
  void begin_run();
  // A run that ends closes the host files the program left open.
  void set_run_active(bool active) {
    run_.set_active(active);
    if (!active) dos_.files().close_host_files();
  }
  bool run_active() const { return run_.active(); }
  void set_steering(Steer mode, uint64_t target_us = 0) { run_.set_steering(mode, target_us); }
  // How the harness gets control: called on the program thread; returns
  // when the harness gives control back.
  void set_yield(std::function<void()> yield) { run_.set_yield(std::move(yield)); }
  void request_kill() { run_.request_kill(); }
  // Called when the program starts waiting for a key after the screen
  // changed (headless screen dumps).
  void set_wait_observer(std::function<void()> observer) {
    run_.set_wait_observer(std::move(observer));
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
