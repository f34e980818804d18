#include "support/screen_watch.h"

#include "ui/win.h"

namespace kestrivo::test {

void paint_pattern(Machine &m, uint16_t seg) {
  for (int row = 0; row < 25; row++)
    for (int col = 0; col < 80; col++) {
      uint16_t off = static_cast<uint16_t>(row * 160 + col * 2);
      m.poke8(seg, off, static_cast<uint8_t>('!' + (row * 7 + col) % 90));
      m.poke8(seg, static_cast<uint16_t>(off + 1), static_cast<uint8_t>(1 + (row * 3 + col) % 126));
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
  if (m_.screen_generation() == generation_) return;
  generation_ = m_.screen_generation();
  shots_.push_back({m_.now_us(), m_.screen()});
}

const std::vector<ScreenWatch::Shot> &ScreenWatch::finish() {
  take();
  return shots_;
}

}  // namespace kestrivo::test
