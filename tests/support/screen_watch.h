// SPDX-License-Identifier: GPL-2.0-or-later
// Helpers for the screen tests: a recognisable screen to draw over, cell
// comparisons, and a timeline of what the screen showed while a stage ran.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "machine/machine.h"

namespace kestrivo::test {

using machine::Machine;
using machine::Screen;

// Writes a screen whose every cell differs from its neighbours in
// character and attribute, straight into video memory at `seg`.
void paint_pattern(Machine &m, uint16_t seg = 0xB800);

// Starts the window manager over a painted screen and returns that screen,
// so that a test can tell what the program drew from what it left alone.
// The machine must be current.
Screen start_windows_over_pattern(Machine &m);

// The cells (1-based row, column) in which two screens differ.
std::vector<std::pair<int, int>> changed_cells(const Screen &before, const Screen &after);

// True when every cell of both screens holds the same character and
// attribute.
bool same_cells(const Screen &a, const Screen &b);

// Records the screen each time it changes, with the machine time, while
// the program runs. It hooks the machine's sync, which runs at the start of
// every service call, so a snapshot shows the screen as the previous calls
// left it.
class ScreenWatch {
 public:
  struct Shot {
    uint64_t us;
    Screen screen;
  };
  explicit ScreenWatch(Machine &m, uint64_t interval_us = 1);
  ~ScreenWatch();
  // Takes a last snapshot (of what the final call drew) and returns all.
  const std::vector<Shot> &finish();
  // The time of the first snapshot whose screen satisfies `pred`, or -1.
  template <class Pred>
  int64_t first_time(Pred pred) const {
    for (const Shot &s : shots_)
      if (pred(s.screen)) return static_cast<int64_t>(s.us);
    return -1;
  }
  // The first and the last snapshot whose screen satisfies `pred`, or null.
  template <class Pred>
  const Shot *first(Pred pred) const {
    for (const Shot &s : shots_)
      if (pred(s.screen)) return &s;
    return nullptr;
  }
  template <class Pred>
  const Shot *last(Pred pred) const {
    for (auto it = shots_.rbegin(); it != shots_.rend(); ++it)
      if (pred(it->screen)) return &*it;
    return nullptr;
  }
  const std::vector<Shot> &shots() const { return shots_; }

 private:
  void take();
  Machine &m_;
  uint64_t generation_ = ~uint64_t(0);
  std::vector<Shot> shots_;
};

// Where a framed window (border type 5) stands: its outer rectangle on the
// screen, 1-based, and its border attribute.
struct WindowPlace {
  int row, col, width, height;
  uint8_t border;
};

// Watches every change of the screen while the program runs, and notes each
// time a window comes onto the screen at one of `places`: whether every
// frame of the explode animation (3 rows by 6 columns about the window's
// middle, growing by a row and three columns on each side) showed, in
// order, before the whole frame did. It keeps no pictures, so it can watch
// a whole run.
class OpeningWatch {
 public:
  OpeningWatch(Machine &m, std::vector<WindowPlace> places);
  ~OpeningWatch();
  // Per place, one entry per opening in order: true when it exploded.
  const std::vector<std::vector<bool>> &openings();

 private:
  void take();
  Machine &m_;
  uint64_t generation_ = ~uint64_t(0);
  std::vector<WindowPlace> places_;
  std::vector<std::vector<WindowPlace>> frames_;  // per place, the whole window last
  std::vector<bool> open_;
  std::vector<size_t> progress_;  // frames seen in order since the last opening
  std::vector<std::vector<bool>> openings_;
};

}  // namespace kestrivo::test
