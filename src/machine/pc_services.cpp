// SPDX-License-Identifier: GPL-2.0-or-later
// The pc.h services on the software PC: each goes to the part of the
// current machine of this thread (a run's, or a MachineScope's) that serves
// it: the memory, the video BIOS, the keyboard BIOS, DOS, the vectors.
#include <cstdio>
#include <cstdlib>

#include "machine/machine.h"
#include "pc/pc.h"

using kestrivo::machine::Machine;

namespace {

// The machine pointer is thread-local, so a service finds a machine only on the thread where one
// was installed. It is looked up anew by each service call, so a change of scope takes effect at
// once.
Machine &M() {
  Machine *m = kestrivo::machine::current_machine();
  if (!m) {
    // Program code called a service with no machine installed: a test
    // forgot its MachineScope. Nothing sensible can be answered.
    std::fprintf(stderr, "kestrivo: a PC service was called with no machine installed\n");
    // Ends the process instead of returning, so callers can use the reference without a null test.
    std::abort();
  }
  return *m;
}

}  // namespace

// The three address conversions go straight to the memory without a sync, unlike the reads and
// writes that follow.
uint16_t pc_far_seg(const void *near_ptr) { return M().mem().far_seg(near_ptr); }
uint16_t pc_far_off(const void *near_ptr) { return M().mem().far_off(near_ptr); }
void *pc_near(uint16_t seg, uint16_t off) { return M().mem().near_ptr(seg, off); }

// The sync comes first, here and in the accesses below: an ending that is due takes effect there
// by throwing, and the memory access is then not made.
uint8_t pc_peekb(uint16_t seg, uint16_t off) {
  M().sync();
  return M().mem().peek8(seg, off);
}
uint16_t pc_peekw(uint16_t seg, uint16_t off) {
  M().sync();
  return M().mem().peek16(seg, off);
}
void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value) {
  M().sync();
  M().mem().poke8(seg, off, value);
}
// The count has 16 bits, so one call copies at most 65535 bytes.
void pc_far_read(uint16_t seg, uint16_t off, void *dst, uint16_t count) {
  M().sync();
  M().mem().far_read(seg, off, dst, count);
}
void pc_far_write(uint16_t seg, uint16_t off, const void *src, uint16_t count) {
  M().sync();
  M().mem().far_write(seg, off, src, count);
}

void pc_video_set_mode(uint8_t mode) {
  M().sync();
  M().video().set_mode(mode);
}
void pc_video_set_cursor_shape(uint16_t shape) {
  M().sync();
  M().video().set_cursor_shape(shape);
}
void pc_video_set_cursor_pos(uint8_t page, uint8_t row, uint8_t col) {
  M().sync();
  M().video().set_cursor_pos(page, row, col);
}
void pc_video_get_cursor(uint8_t page, uint8_t *row, uint8_t *col, uint16_t *shape) {
  M().sync();
  M().video().get_cursor(page, row, col, shape);
}
void pc_video_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                        uint8_t right) {
  M().sync();
  // Both directions share one routine; the first argument chooses, true for up and false for down.
  M().video().scroll(true, lines, attr, top, left, bottom, right);
}
void pc_video_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, uint8_t bottom,
                          uint8_t right) {
  M().sync();
  M().video().scroll(false, lines, attr, top, left, bottom, right);
}
uint16_t pc_video_read_char_attr(uint8_t page) {
  M().sync();
  return M().video().read_char_attr(page);
}
void pc_video_write_char_attr(uint8_t ch, uint8_t page, uint8_t attr, uint16_t count) {
  M().sync();
  M().video().write_char_attr(ch, page, attr, count);
}
void pc_video_get_state(uint8_t *mode, uint8_t *columns, uint8_t *page) {
  M().sync();
  M().video().get_state(mode, columns, page);
}

// Port accesses cost their own time (kPortAccessUs) inside the bus.
uint8_t pc_inb(uint16_t port) {
  // The 0 keeps sync from charging time of its own; with its default the access would be paid for
  // here and again in the bus.
  M().sync(0);
  return M().port_in8(port);
}
uint16_t pc_inw(uint16_t port) {
  M().sync(0);
  return M().port_in16(port);
}
void pc_outb(uint16_t port, uint8_t value) {
  M().sync(0);
  M().port_out8(port, value);
}
void pc_outw(uint16_t port, uint16_t value) {
  M().sync(0);
  M().port_out16(port, value);
}
// One sync covers the whole transfer. The words are collected from the port first and reach the
// program's memory in a single write afterwards.
void pc_insw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words) {
  Machine &m = M();
  m.sync(0);
  std::vector<uint16_t> buf(words);
  m.port_ins16(port, buf.data(), words);
  // The byte count is formed in 32 bits because it can outgrow 16: 40000 words make 80000 bytes.
  m.mem().far_write(seg, off, buf.data(), uint32_t(words) * 2);
}
// The reverse order of pc_insw: the memory is read in full before the first word goes out to the
// port.
void pc_outsw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words) {
  Machine &m = M();
  m.sync(0);
  std::vector<uint16_t> buf(words);
  m.mem().far_read(seg, off, buf.data(), uint32_t(words) * 2);
  m.port_outs16(port, buf.data(), words);
}

PcVector pc_getvect(uint8_t vector) { return M().dos().getvect(vector); }
void pc_setvect(uint8_t vector, PcVector value) { M().dos().setvect(vector, value); }
PcVector pc_handler_vector(PcHandler handler) { return M().vectors().program_handler(handler); }
void pc_call_vector(PcVector value) {
  M().sync();
  M().vectors().call(value);
}
void pc_disable(void) {
  M().sync();
  M().vectors().disable();
}
// As STI: a request pending is taken right after it, not at some later
// service call.
void pc_enable(void) {
  M().sync();
  M().vectors().enable();
  M().sync();
}
int pc_device_irqs(void) { return M().options().device_irqs ? 1 : 0; }

int pc_kbd_peek(uint16_t *key) { return M().keyboard().peek(key); }
uint16_t pc_kbd_read(void) { return M().keyboard().read(); }
// Asks DOS for the key, where the two services above ask the keyboard BIOS.
int pc_getch(void) { return M().dos().getch(); }

uint8_t pc_dos_set_date_probe(uint16_t cx, uint16_t dx) { return M().dos().set_date_probe(cx, dx); }
uint16_t pc_dos_version(void) { return M().dos().version(); }
uint16_t pc_multiplex(uint16_t ax) { return M().dos().multiplex(ax); }
int32_t pc_time_seconds(void) { return M().dos().time_seconds(); }
uint32_t pc_bios_ticks(void) { return M().bios_ticks(); }

// DOS's file calls: the call's entry (time, interrupts, the break check of
// BREAK ON), then the files. Stream reads are the C library's work over
// the handle: no break check of their own.
int pc_open(const char *name, int mode) {
  M().dos().call();
  return M().dos().files().open(name, mode);
}
int pc_read(int handle, void *buf, uint16_t count) {
  M().dos().call();
  return M().dos().files().read(handle, buf, count);
}
int pc_close(int handle) {
  M().dos().call();
  return M().dos().files().close(handle);
}

PcFile *pc_fopen(const char *name, const char *mode) {
  M().dos().call();
  return M().dos().files().fopen(name, mode);
}
size_t pc_fread(void *buf, size_t size, size_t count, PcFile *f) {
  M().sync();
  return M().dos().files().fread(buf, size, count, f);
}
int pc_fgetc(PcFile *f) {
  M().sync();
  return M().dos().files().fgetc(f);
}
int pc_feof(PcFile *f) {
  M().sync();
  return M().dos().files().feof(f);
}
// Closing is a DOS call again, so it goes through the entry that the stream reads above leave out.
int pc_fclose(PcFile *f) {
  M().dos().call();
  return M().dos().files().fclose(f);
}

int pc_findfirst(const char *pattern, PcFfblk *blk, int attrib) {
  M().dos().call();
  return M().dos().files().findfirst(pattern, blk, attrib);
}
// Gets neither pattern nor attributes, so the block must be one that pc_findfirst has filled; the
// search goes on from it.
int pc_findnext(PcFfblk *blk) {
  M().dos().call();
  return M().dos().files().findnext(blk);
}

void pc_stdout_write(const char *text, uint16_t count) { M().dos().stdout_write(text, count); }

void pc_critical(int on) {
  M().sync();  // an ending that is due comes before the critical part, not in it
  M().set_critical(on != 0);
}
void pc_critical_outcome(const char *line) { M().set_critical_outcome(line); }
void pc_delay_ms(uint16_t ms) { M().delay_ms(ms); }
void *pc_malloc(uint16_t size) {
  M().sync();
  return M().heap().alloc(size);
}
void pc_free(void *block) {
  M().sync();
  // The heap refuses a block by returning false. The fault then ends the run by throwing, so
  // control does not come back to the program.
  if (!M().heap().free(block))
    M().fault("pc_free of a block the heap did not hand out (or freed twice)");
}
// Does not return: the end travels as a RunEnded exception through the program's frames up to
// run_entry. Program code that caught every exception would swallow it.
void pc_exit(int status) { M().exit_program(status); }
void pc_idle_forever(void) { M().idle_forever(); }
