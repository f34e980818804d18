// SPDX-License-Identifier: GPL-2.0-or-later
// The PC's text screen on a terminal, and the terminal's keys.
//
// The 80 x 25 cells are drawn in the middle of the terminal with ncurses (wide
// characters), each code as its code page 437 glyph, each attribute in the
// colours of the adapter. Where no UTF-8 locale can be had, each code is drawn
// as an ASCII character or a line-drawing cell of the terminal instead. A drawing sends only the cells that changed since
// the last one; a terminal smaller than 80 x 25 gets a message instead, and a
// resize redraws everything. A status line goes below the PC screen when
// there is a row for it.
//
// Input is read raw (Ctrl-C and Ctrl-Z are keys, as on the PC) and decoded
// into BIOS keystrokes with a short escape delay.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <string>

#include "machine/machine.h"

namespace kestrivo::terminal {

struct TerminalOptions {
  int in_fd = 0;
  int out_fd = 1;
  std::string term;      // terminal type; empty: $TERM
  bool mono = false;     // the PC has a monochrome adapter
  std::string status;    // UTF-8 text of the status line
  bool narrow = false;   // draw as without a UTF-8 locale, whatever there is
};

class Terminal {
 public:
  // Takes over the terminal: full screen, raw input, cursor hidden.
  // Throws std::runtime_error when the terminal cannot be used.
  explicit Terminal(TerminalOptions options);
  // Gives the terminal back as it was.
  ~Terminal();
  Terminal(const Terminal &) = delete;
  Terminal &operator=(const Terminal &) = delete;

  // Draws what changed since the last drawing.
  void draw(const machine::Screen &screen);
  void set_status(const std::string &text);

  // Waits up to `timeout_ms` for keys (0: only looks) and returns the next
  // one, or 0. Returns early, with 0, when a signal arrives. Keys typed
  // together are queued and handed out one per call.
  uint16_t read_key(int timeout_ms);
  // True when keys are queued or undecoded input waits.
  bool input_pending() const { return !keys_.empty() || !bytes_.empty(); }
  // The terminal's input has ended (the terminal went away).
  bool input_closed() const { return input_closed_; }

  // The size of the terminal as last seen.
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  void take_size();
  void decode(bool complete);
  void draw_too_small();
  void draw_status();

  TerminalOptions options_;
  void *screen_ = nullptr;  // SCREEN *
  void *out_ = nullptr;     // FILE *
  void *in_ = nullptr;      // FILE *
  int rows_ = 0, cols_ = 0;
  int top_ = 0, left_ = 0;  // where the PC's screen starts
  int palette_ = 0;
  bool narrow_ = false;
  bool acs_block_ = false;
  bool have_last_ = false;
  bool too_small_ = false;
  int cursor_state_ = -1;
  machine::Screen last_;
  std::string bytes_;
  std::chrono::steady_clock::time_point bytes_since_;
  std::deque<uint16_t> keys_;
  bool input_closed_ = false;
};

}  // namespace kestrivo::terminal
