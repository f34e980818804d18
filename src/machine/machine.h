// The software PC: one machine that implements every service of pc.h.
//
// It owns the real-mode memory image (interrupt table, BIOS data area, text
// video memory), the video BIOS, the keyboard controller with its BIOS
// handler, the two interrupt controllers, DOS over a host folder, a clock and
// the program's heap. Devices such as the IDE channels plug into its port bus
// and interrupt lines (bus.h).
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
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/bus.h"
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
};

// One cell of the text screen.
struct Cell {
  uint8_t ch = ' ';
  uint8_t attr = 0x07;
};

// A copy of the 80 x 25 text screen, with 1-based positions as the program
// uses them.
struct Screen {
  Cell cells[25][80];
  int cursor_row = 1, cursor_col = 1;  // 1-based
  bool cursor_visible = true;
  const Cell &at(int row, int col) const { return cells[row - 1][col - 1]; }
  // The characters of `len` cells from (row, col), as bytes (code page 437).
  std::string text(int row, int col, int len) const;
  std::string row_text(int row) const { return text(row, 1, 80); }
  uint8_t attr(int row, int col) const { return at(row, col).attr; }
};

// A key as a person presses it: the scan codes (set 1) the keyboard sends,
// make and break, modifiers around it. "CTRL-ALT-DEL" is 1D 38 53 D3 B8 9D.
struct Key {
  std::string name;
  std::vector<uint8_t> codes;
};

// Named keys: ENTER ESC SPACE TAB BKSP F1..F12 UP DOWN LEFT RIGHT HOME END
// PGUP PGDN INS DEL (the keypad's), BREAK (Scroll Lock), single printable
// characters ("a", "A" adds Shift, "1", "?"), and any of them after CTRL-,
// ALT- or SHIFT- prefixes (CTRL-ALT-DEL, CTRL-C, CTRL-BREAK, ALT-X).
// Names are not case sensitive, except a single character.
std::optional<Key> find_key(std::string_view name);
Key key_named(std::string_view name);  // throws std::invalid_argument when unknown
// The key that makes the BIOS store `keystroke` (scan << 8 | char) with Num
// Lock and Caps Lock off, or nothing when no key of the keyboard does.
std::optional<Key> key_for_keystroke(uint16_t keystroke);
// The keys that type `text` ('\n' or '\r' is ENTER, '\t' TAB, '\x1b' ESC).
std::vector<Key> keys_for_text(std::string_view text);

// How a run ended.
enum class Outcome {
  running,           // not ended (or never started)
  exited,            // back to DOS: exit_status() holds AL
  idle_forever,      // the program entered its endless idle (last screen)
  rebooted,          // Ctrl-Alt-Del reached the BIOS
  no_more_keys,      // waited for a key that nothing will ever press
  break_terminated,  // DOS ended the program on Ctrl-C / Ctrl-Break
  fault,             // the program did something that would crash a PC
  killed,            // the harness stopped the run
};
const char *outcome_name(Outcome outcome);

// Thrown through the program's code when its run ends (exit, idle, reboot,
// ...). A run catches it; a test that calls a stage directly through
// MachineScope sees it (see run_stage in tests/support).
class RunEnded : public std::exception {
 public:
  RunEnded(Outcome outcome, std::string message) : outcome_(outcome), message_(std::move(message)) {}
  Outcome outcome() const { return outcome_; }
  const char *what() const noexcept override { return message_.c_str(); }

 private:
  Outcome outcome_;
  std::string message_;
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

  const MachineOptions &options() const { return options_; }
  Clock &clock() { return *clock_; }
  uint64_t now_us() const;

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
  // Every value the program wrote to the CGA mode control register (3D8h),
  // in order (the BIOS's own writes on a mode set are not among them).
  const std::vector<uint8_t> &mode_control_writes() const { return mode_control_writes_; }

  // ---------------------------------------------------------- interrupts
  // An IRQ line (0-15) from a device: a rising edge requests the interrupt.
  void set_irq(int irq, bool level) override;
  bool interrupts_enabled() const { return if_; }
  uint8_t pic_mask(bool slave) const;     // IMR
  uint8_t pic_in_service(bool slave) const;  // ISR
  uint8_t pic_requests(bool slave) const;    // IRR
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

  // -------------------------------------------------------------- memory
  static constexpr uint32_t kMemorySize = 1u << 20;
  uint8_t *memory() { return mem_.data(); }
  const uint8_t *memory() const { return mem_.data(); }
  uint8_t peek8(uint16_t seg, uint16_t off) const;
  uint16_t peek16(uint16_t seg, uint16_t off) const;
  void poke8(uint16_t seg, uint16_t off, uint8_t value);
  void poke16(uint16_t seg, uint16_t off, uint16_t value);
  // Far addresses of the program's own objects (pc_far_seg/off, pc_near).
  uint16_t far_seg(const void *p);
  uint16_t far_off(const void *p);
  // The host address of seg:off: a program object or the memory image;
  // null when nothing is there.
  void *near_ptr(uint16_t seg, uint16_t off);
  void far_read(uint16_t seg, uint16_t off, void *dst, uint32_t count);
  void far_write(uint16_t seg, uint16_t off, const void *src, uint32_t count);

  // --------------------------------------------------------------- video
  Screen screen() const;
  // Counts changes of the visible screen (cells, cursor): a host redraws
  // when it moved.
  uint64_t screen_generation() const { return screen_generation_; }
  uint8_t video_mode() const;
  uint16_t cursor_shape() const;
  void video_set_mode(uint8_t mode);
  void video_set_cursor_shape(uint16_t shape);
  void video_set_cursor_pos(uint8_t page, uint8_t row, uint8_t col);
  void video_get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape);
  void video_scroll(bool up, uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,
                    uint8_t bottom, uint8_t right);
  uint16_t video_read_char_attr(uint8_t page);
  void video_write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count);
  void video_get_state(uint8_t *mode, uint8_t *columns, uint8_t *page);

  // ------------------------------------------------------------ keyboard
  // Types a key through the hardware path (port 60h, IRQ 1, INT 09h) now,
  // or at machine time `us`.
  void press(const Key &key);
  void press_at(uint64_t us, const Key &key);
  // The key is pressed the next time the program waits for a key (at or
  // after `not_before_us`); such keys are pressed one per wait, in order.
  void press_when_waiting(const Key &key, uint64_t not_before_us = 0);
  void type(std::string_view text);
  // Keystrokes in the BIOS buffer.
  int keys_buffered() const;
  bool rebooted() const { return rebooted_; }
  // Acknowledges of a byte through port 61h as an XT's keyboard interface
  // takes them: bit 7 set, then cleared again.
  uint64_t keyboard_acknowledges() const { return kbd_acknowledges_; }
  uint8_t port61() const { return port61_; }
  int kbd_peek(uint16_t *key);  // INT 16h 01h
  uint16_t kbd_read();          // INT 16h 00h
  int dos_getch();              // DOS 07h

  // ----------------------------------------------------------------- DOS
  uint8_t dos_set_date_probe(uint16_t cx, uint16_t dx);
  uint16_t dos_version();
  uint16_t multiplex(uint16_t ax);
  int32_t time_seconds();
  uint32_t bios_ticks();
  void stdout_write(const char *text, uint16_t count);
  std::string stdout_text() const { return stdout_; }
  int dos_open(const char *name, int mode);
  int dos_read(int handle, void *buf, uint16_t count);
  int dos_close(int handle);
  PcFile *dos_fopen(const char *name, const char *mode);
  size_t dos_fread(void *buf, size_t size, size_t count, PcFile *f);
  int dos_fgetc(PcFile *f);
  int dos_feof(PcFile *f);
  int dos_fclose(PcFile *f);
  int dos_findfirst(const char *pattern, PcFfblk *blk, int attrib);
  int dos_findnext(PcFfblk *blk);
  PcVector dos_getvect(uint8_t n);
  void dos_setvect(uint8_t n, PcVector value);
  int open_files() const;  // handles and streams the program holds open

  // --------------------------------------------------------- interrupts
  PcVector handler_vector(PcHandler handler);
  void call_vector(PcVector value);  // pushf, far call
  void disable() { if_ = false; }
  void enable() { if_ = true; }

  // ---------------------------------------------------------------- heap
  void *heap_alloc(uint16_t size);
  void heap_free(void *block);
  uint32_t heap_in_use() const { return heap_used_; }
  size_t heap_blocks() const { return heap_.size(); }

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
  Outcome outcome() const { return outcome_; }
  int exit_status() const { return exit_status_; }
  const std::string &end_message() const { return end_message_; }
  // Whether the keyboard vector pointed at a program handler when the run
  // ended (it would point into freed memory once DOS has the memory back).
  bool ended_with_keyboard_hooked() const { return ended_hooked_; }

  void set_host_hooks(HostHooks hooks) { hooks_ = std::move(hooks); }

  // Harness steering (session.h). A run is active between begin_run and
  // the RunEnded its end throws; outside a run, ends are only recorded.
  enum class Steer { free, until_key_wait, until_time };
  void begin_run();
  // A run that ends closes the host files the program left open.
  void set_run_active(bool active) {
    run_active_ = active;
    if (!active) close_host_files();
  }
  bool run_active() const { return run_active_; }
  void set_steering(Steer mode, uint64_t target_us = 0) { steer_ = mode; steer_target_us_ = target_us; }
  // How the harness gets control: called on the program thread; returns
  // when the harness gives control back.
  void set_yield(std::function<void()> yield) { yield_ = std::move(yield); }
  void request_kill() { kill_ = true; }
  // Called when the program starts waiting for a key after the screen
  // changed (headless screen dumps).
  void set_wait_observer(std::function<void()> observer) { wait_observer_ = std::move(observer); }

 public:
  struct OpenFile;  // dos_files.h

 private:
  struct Pic {
    uint8_t irr = 0, isr = 0, imr = 0xFF, base = 0;
    uint8_t lines = 0;       // levels last seen, for edge detection
    int init_step = 0;       // 0: operating; 1..3: ICW2..ICW4 expected
    bool icw4 = false;
    bool read_isr = false;
    int highest_pending(uint8_t extra_requests) const;
    void eoi_nonspecific();
  };
  struct ScheduledKey {
    uint64_t at_us;
    uint64_t seq;
    uint8_t code;
  };
  struct WaitingKey {
    Key key;
    uint64_t not_before_us;
  };
  struct Region {
    const uint8_t *base;
    uint16_t seg;
  };

  // memory_video.cpp
  void init_bios_data();
  uint32_t video_base(uint8_t page) const;
  void touch_screen() { ++screen_generation_; }
  uint8_t *linear(uint32_t addr) { return &mem_[addr & (kMemorySize - 1)]; }
  // keyboard.cpp
  void bios_int09();
  void bios_break();
  bool kbd_buffer_push(uint16_t keystroke);
  bool kbd_buffer_pop(uint16_t *keystroke, bool remove);
  void kbc_pump();
  uint8_t kbc_read_data();
  void kbd_wait_point(bool blocking);
  uint64_t next_event_us() const;  // the next key or device action
  void run_timed_devices();
  // interrupts.cpp
  void init_vectors();
  void pic_write(uint16_t port, uint8_t value);
  uint8_t pic_read(uint16_t port);
  int pic_acknowledge();
  void run_vector(uint8_t n);
  void call_vector_value(PcVector value);
  // dos.cpp
  void check_break();
  void update_ticks();
  void dos_call() { sync(); if (options_.break_on) check_break(); }
  void close_host_files();  // at the end of a run
  void drop_files();        // a new run starts with no file open
  // machine.cpp
  void pass_time(uint64_t us);
  [[noreturn]] void end_run(Outcome outcome, int status, const std::string &message);
  void record_end(Outcome outcome, int status, const std::string &message);
  void yield_to_harness();

  MachineOptions options_;
  std::unique_ptr<Clock> clock_;
  std::vector<uint8_t> mem_;
  std::vector<std::shared_ptr<PortDevice>> devices_;
  std::vector<std::shared_ptr<TimedDevice>> timed_devices_;
  PortCounters counters_;
  std::vector<uint8_t> mode_control_writes_;
  uint64_t screen_generation_ = 0;

  std::vector<Region> regions_;
  uint16_t next_region_seg_ = 0x1000;

  Pic pic_[2];
  bool if_ = true;
  int delivery_depth_ = 0;
  std::map<PcVector, std::function<void()>> firmware_handlers_;  // BIOS and DOS code
  std::vector<PcHandler> program_handlers_;

  std::vector<ScheduledKey> kbc_queue_;  // sorted by time, then order
  uint64_t kbc_seq_ = 0;
  std::vector<WaitingKey> waiting_keys_;
  bool kbc_full_ = false;
  uint8_t kbc_data_ = 0;
  uint8_t port61_ = 0;
  uint64_t kbd_acknowledges_ = 0;
  int getch_pending_ = -1;
  bool rebooted_ = false;
  bool break_pending_ = false;
  uint64_t last_wait_generation_ = ~uint64_t(0);

  std::string stdout_;
  std::vector<std::unique_ptr<OpenFile>> handles_;  // index = handle
  std::vector<std::unique_ptr<PcFile>> streams_;

  std::map<void *, uint16_t> heap_;
  uint32_t heap_used_ = 0;

  int32_t calendar_offset_ = 0;  // set-date moves the calendar
  uint64_t last_hook_sync_us_ = 0;
  HostHooks hooks_;

  Outcome outcome_ = Outcome::running;
  int exit_status_ = 0;
  std::string end_message_;
  bool ended_hooked_ = false;
  bool run_active_ = false;
  Steer steer_ = Steer::free;
  uint64_t steer_target_us_ = 0;
  std::function<void()> yield_;
  std::function<void()> wait_observer_;
  bool kill_ = false;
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
