// The software PC: the composition of its parts, the entry points of the
// pc.h services, and the run API.
//
// Devices on its port bus (bus.h), each in a file of its own: the two 8259
// interrupt controllers (pic.h), the keyboard controller (keyboard_controller.h),
// the CGA mode control register (mode_control.h), and what a test or host
// plugs in (the IDE channels, ide/ide.h). Its own firmware and memory: the
// real-mode memory image (memory.h) with the BIOS data area (bda.h), the
// video BIOS (video_bios.h), the keyboard BIOS (INT 09h, INT 16h) and the
// interrupt vectors, DOS (its files in dos_files.h); the program's heap
// (heap.h); a clock; and the control of a run (run_control.h). Keys as a
// person presses them are named in keys.h.
//
// The pc.h functions act on the current machine: the one a run (session.h)
// or a MachineScope has installed.
#pragma once

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bus.h"
#include "machine/dos_files.h"
#include "machine/heap.h"
#include "machine/keyboard_controller.h"
#include "machine/keys.h"
#include "machine/memory.h"
#include "machine/mode_control.h"
#include "machine/pic.h"
#include "machine/run_control.h"
#include "machine/video_bios.h"
#include "pc/pc.h"

namespace kestrivo::machine {

struct MachineOptions {
  bool mono = false;             // monochrome adapter (mode 7, B000h) instead of colour
  uint8_t dos_major = 6;         // what DOS 30h reports
  uint8_t dos_minor = 22;
  bool desqview = false;         // DESQview answers the set-date probe
  bool windows = false;          // Windows answers INT 2Fh 160Ah with AX = 0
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
  VideoBios &video() { return video_; }
  InterruptControllers &pics() { return pics_; }
  KeyboardController &keyboard_controller() { return *kbc_; }
  DosFiles &files() { return files_; }
  ProgramHeap &heap() { return heap_; }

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
  // Every value the program wrote to the CGA mode control register (3D8h).
  const std::vector<uint8_t> &mode_control_writes() const { return mode_control_->writes(); }

  // ---------------------------------------------------------- interrupts
  // An IRQ line (0-15) from a device: a rising edge requests the interrupt.
  void set_irq(int irq, bool level) override;
  bool interrupts_enabled() const { return if_; }
  uint8_t pic_mask(bool slave) const { return pic(slave).mask(); }            // IMR
  uint8_t pic_in_service(bool slave) const { return pic(slave).in_service(); }  // ISR
  uint8_t pic_requests(bool slave) const { return pic(slave).requests(); }    // IRR
  PcVector vector(uint8_t n) const;
  // The vector points at a handler of the program (pc_handler_vector).
  bool vector_is_program_handler(uint8_t n) const;
  // The keyboard vector (09h) points at a handler of the program.
  bool keyboard_hooked() const { return vector_is_program_handler(PC_VECTOR_KEYBOARD); }
  // Delivers the interrupts that are due (keys, device IRQs) as between
  // two instructions; `force_enabled`: as if IF were set (the BIOS does
  // sti inside INT 16h).
  void deliver_events(bool force_enabled = false);
  // The machine idles (at the DOS prompt, or after the run ended): time
  // passes and interrupts are delivered. For tests after a run.
  void idle_for_us(uint64_t us);
  PcVector handler_vector(PcHandler handler);
  void call_vector(PcVector value);  // pushf, far call
  void disable() { if_ = false; }
  void enable() { if_ = true; }

  // -------------------------------------------------------------- memory
  static constexpr uint32_t kMemorySize = Memory::kSize;
  uint8_t *memory() { return mem_.data(); }
  const uint8_t *memory() const { return mem_.data(); }
  uint8_t peek8(uint16_t seg, uint16_t off) const { return mem_.peek8(seg, off); }
  uint16_t peek16(uint16_t seg, uint16_t off) const { return mem_.peek16(seg, off); }
  void poke8(uint16_t seg, uint16_t off, uint8_t value) { mem_.poke8(seg, off, value); }
  void poke16(uint16_t seg, uint16_t off, uint16_t value) { mem_.poke16(seg, off, value); }

  // --------------------------------------------------------------- video
  Screen screen() const { return video_.screen(); }
  // Counts changes of the visible screen (cells, cursor): a host redraws
  // when it moved.
  uint64_t screen_generation() const { return mem_.generation(); }
  uint8_t video_mode() const { return video_.mode(); }
  uint16_t cursor_shape() const { return video_.cursor_shape(); }

  // ------------------------------------------------------------ keyboard
  // Types a key through the hardware path (port 60h, IRQ 1, INT 09h) now,
  // or at machine time `us`.
  void press(const Key &key) { press_at(now_us(), key); }
  void press_at(uint64_t us, const Key &key) { kbc_->send_at(us, key.codes); }
  // The key is pressed the next time the program waits for a key (at or
  // after `not_before_us`); such keys are pressed one per wait, in order.
  void press_when_waiting(const Key &key, uint64_t not_before_us = 0);
  void type(std::string_view text);
  // Keystrokes in the BIOS buffer.
  int keys_buffered() const;
  bool rebooted() const { return rebooted_; }
  // Acknowledges of a byte through port 61h (keyboard_controller.h).
  uint64_t keyboard_acknowledges() const { return kbc_->acknowledges(); }
  uint8_t port61() const { return kbc_->port61(); }
  int kbd_peek(uint16_t *key);  // INT 16h 01h
  uint16_t kbd_read();          // INT 16h 00h
  int dos_getch();              // DOS 07h

  // ----------------------------------------------------------------- DOS
  // Every DOS call starts here: time passes, due interrupts come, and with
  // BREAK ON a break is looked for.
  void dos_call() {
    sync();
    if (options_.break_on) check_break();
  }
  uint8_t dos_set_date_probe(uint16_t cx, uint16_t dx);
  uint16_t dos_version();
  uint16_t multiplex(uint16_t ax);
  int32_t time_seconds();
  uint32_t bios_ticks();
  void stdout_write(const char *text, uint16_t count);
  std::string stdout_text() const { return stdout_; }
  PcVector dos_getvect(uint8_t n);
  void dos_setvect(uint8_t n, PcVector value);
  int open_files() const { return files_.open_count(); }  // handles and streams held open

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

  // ---------------------------------------------------------------- heap
  uint32_t heap_in_use() const { return heap_.in_use(); }
  size_t heap_blocks() const { return heap_.blocks(); }

  // ---------------------------------------------------------- time, runs
  void delay_ms(uint16_t ms);
  // Every service call starts here: the harness may stop the program, then
  // due interrupts are delivered.
  void sync(uint64_t cost_us = kServiceUs);
  [[noreturn]] void exit_program(int status);
  [[noreturn]] void idle_forever();
  [[noreturn]] void fault(const std::string &message);
  // Ends the run from a host hook (a signal, the power switch): recorded,
  // then thrown as RunEnded through the program.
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
    if (!active) files_.close_host_files();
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

  const Pic8259 &pic(bool slave) const { return slave ? pics_.slave() : pics_.master(); }
  // keyboard_bios.cpp
  void bios_int09();
  void bios_break();
  bool kbd_buffer_push(uint16_t keystroke);
  bool kbd_buffer_pop(uint16_t *keystroke, bool remove);
  void kbd_wait_point(bool blocking);
  uint64_t next_event_us() const;  // the next key or device action
  void run_timed_devices();
  // interrupts.cpp
  void init_vectors();
  void run_vector(uint8_t n);
  void call_vector_value(PcVector value);
  // dos.cpp
  void check_break();
  void update_ticks();
  // machine.cpp
  void pass_time(uint64_t us);
  [[noreturn]] void end_run(Outcome outcome, int status, const std::string &message);
  void yield_to_harness();

  MachineOptions options_;
  std::unique_ptr<Clock> clock_;
  Memory mem_;
  VideoBios video_;
  InterruptControllers pics_;
  std::shared_ptr<KeyboardController> kbc_;
  std::shared_ptr<ModeControlRegister> mode_control_;
  DosFiles files_;
  ProgramHeap heap_;
  RunControl run_;

  std::vector<std::shared_ptr<PortDevice>> devices_;
  std::vector<std::shared_ptr<TimedDevice>> timed_devices_;
  PortCounters counters_;

  bool if_ = true;
  int delivery_depth_ = 0;
  std::map<PcVector, std::function<void()>> firmware_handlers_;  // BIOS and DOS code
  std::vector<PcHandler> program_handlers_;

  std::vector<WaitingKey> waiting_keys_;
  int getch_pending_ = -1;
  bool rebooted_ = false;
  bool break_pending_ = false;
  uint64_t last_wait_generation_ = ~uint64_t(0);

  std::string stdout_;
  int32_t calendar_offset_ = 0;  // set-date moves the calendar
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
