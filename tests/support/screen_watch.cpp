// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/screen_watch.h"

#include "ui/win.h"

namespace kestrivo::test {

void paint_pattern(Machine &m, uint16_t seg) {
  for (int row = 0; row < 25; row++)
    for (int col = 0; col < 80; col++) {
      uint16_t off = static_cast<uint16_t>(row * 160 + col * 2);
      m.mem().poke8(seg, off, static_cast<uint8_t>('!' + (row * 7 + col) % 90));
      m.mem().poke8(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(1 + (row * 3 + col) % 126));
    }
}

Screen start_windows_over_pattern(Machine &m) {
  WinInitialize();
  paint_pattern(m);
  return m.screen();
}

std::vector<std::pair<int, int>> changed_cells(const Screen &before, const Screen &after) {
  std::vector<std::pair<int, int>> out;
  for (int row = 1; row <= 25; row++)
    for (int col = 1; col <= 80; col++)
      if (before.at(row, col).ch != after.at(row, col).ch ||
          before.at(row, col).attr != after.at(row, col).attr)
        out.emplace_back(row, col);
  return out;
}

bool same_cells(const Screen &a, const Screen &b) { return changed_cells(a, b).empty(); }

ScreenWatch::ScreenWatch(Machine &m, uint64_t interval_us) : m_(m) {
  machine::HostHooks hooks;
  hooks.on_sync = [this] { take(); };
  hooks.sync_interval_us = interval_us;
  m_.set_host_hooks(std::move(hooks));
  take();
}

ScreenWatch::~ScreenWatch() { m_.set_host_hooks({}); }

void ScreenWatch::take() {
  if (m_.mem().generation() == generation_) return;
  generation_ = m_.mem().generation();
  shots_.push_back({m_.now_us(), m_.screen()});
}

const std::vector<ScreenWatch::Shot> &ScreenWatch::finish() {
  take();
  return shots_;
}

namespace {

// A frame of border type 5 stands at the rectangle: solid corners, the top
// and bottom edges in half blocks, all in the border attribute.
bool frame_at(const Screen &s, int row, int col, int width, int height, uint8_t attr) {
  const int bottom = row + height - 1, right = col + width - 1;
  auto is = [&](int r, int c, uint8_t ch) { return s.at(r, c).ch == ch && s.attr(r, c) == attr; };
  return is(row, col, 0xDB) && is(bottom, right, 0xDB) && is(row, col + 1, 0xDF) &&
         is(bottom, col + 1, 0xDC);
}

// The frames of the explode animation at a place, the whole window last:
// the first 3 rows by 6 columns about the middle, then 1 row and 3 columns
// more on each side per frame, never beyond the window.
std::vector<WindowPlace> explode_frames(const WindowPlace &p) {
  const int bottom = p.row + p.height - 1, right = p.col + p.width - 1;
  auto clamp = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
  int t = p.row + p.height / 2 - 1, l = p.col + p.width / 2 - 3;
  int b = clamp(t + 2, p.row, bottom), r = clamp(l + 5, p.col, right);
  t = clamp(t, p.row, bottom), l = clamp(l, p.col, right);
  std::vector<WindowPlace> frames;
  for (;;) {
    frames.push_back({t, l, r - l + 1, b - t + 1, p.border});
    if (t == p.row && l == p.col && b == bottom && r == right) return frames;
    t = clamp(t - 1, p.row, bottom), l = clamp(l - 3, p.col, right);
    b = clamp(b + 1, p.row, bottom), r = clamp(r + 3, p.col, right);
  }
}

}  // namespace

OpeningWatch::OpeningWatch(Machine &m, std::vector<WindowPlace> places)
    : m_(m), places_(std::move(places)), open_(places_.size()), progress_(places_.size(), 0),
      openings_(places_.size()) {
  for (const WindowPlace &p : places_) frames_.push_back(explode_frames(p));
  machine::HostHooks hooks;
  hooks.on_sync = [this] { take(); };
  hooks.sync_interval_us = 1;
  m_.set_host_hooks(std::move(hooks));
  take();
}

OpeningWatch::~OpeningWatch() { m_.set_host_hooks({}); }

void OpeningWatch::take() {
  if (m_.mem().generation() == generation_) return;
  generation_ = m_.mem().generation();
  const Screen s = m_.screen();
  auto shows = [&](const WindowPlace &f) {
    return frame_at(s, f.row, f.col, f.width, f.height, f.border);
  };
  for (size_t i = 0; i < places_.size(); ++i) {
    const WindowPlace &p = places_[i];
    if (open_[i]) {
      // A window over part of it hides a corner or two; it is gone only
      // when both of its corners are.
      auto corner = [&](int r, int c) { return s.at(r, c).ch == 0xDB && s.attr(r, c) == p.border; };
      open_[i] = corner(p.row, p.col) || corner(p.row + p.height - 1, p.col + p.width - 1);
      continue;
    }
    const std::vector<WindowPlace> &frames = frames_[i];
    if (shows(frames.back())) {
      // Exploded: every frame before the whole one came, in order.
      openings_[i].push_back(progress_[i] == frames.size() - 1);
      open_[i] = true;
      progress_[i] = 0;
      continue;
    }
    while (progress_[i] < frames.size() - 1 && shows(frames[progress_[i]])) ++progress_[i];
  }
}

const std::vector<std::vector<bool>> &OpeningWatch::openings() {
  take();
  return openings_;
}

}  // namespace kestrivo::test
