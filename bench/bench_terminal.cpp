// SPDX-License-Identifier: GPL-2.0-or-later
// What the terminal sends for the screen changes of a long stage, measured
// on a pseudo-terminal as tests/test_terminal_render.cpp does: the
// integrity window's progress "%3d%" moving on by one, and the flash
// window's countdown moving on by one second.
//
// Counters per drawing: bytes (sent to the terminal). The benchmark time is
// the host's time for one drawing and reading it back.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "terminal/terminal.h"

using namespace kestrivo;

namespace {

constexpr char kMarker[] = "\x01<drawn>\x01";

struct Pty {
  int master = -1, slave = -1;
  std::unique_ptr<terminal::Terminal> term;
  machine::Screen screen;

  Pty() {
    struct winsize ws = {};
    ws.ws_row = 26;
    ws.ws_col = 80;
    if (openpty(&master, &slave, nullptr, nullptr, &ws) != 0) return;
    term = std::make_unique<terminal::Terminal>(
        terminal::TerminalOptions{slave, slave, "xterm-256color", false, "status"});
    drained();
  }
  ~Pty() {
    term.reset();
    if (master >= 0) close(master);
    if (slave >= 0) close(slave);
  }
  // Bytes the terminal received since the last call, up to a marker
  // written behind them.
  size_t drained() {
    if (write(slave, kMarker, sizeof kMarker - 1) < 0) return 0;
    std::string got;
    char buf[4096];
    while (got.find(kMarker) == std::string::npos) {
      struct pollfd pfd = {master, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) break;
      const ssize_t n = read(master, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    const size_t at = got.find(kMarker);
    return at == std::string::npos ? got.size() : at;
  }
  void put(int row, int col, const char *text, uint8_t attr) {
    for (size_t i = 0; text[i]; ++i) screen.cells[row - 1][col - 1 + int(i)] = {uint8_t(text[i]), attr};
  }
};

// The integrity and flash windows as the program leaves them mid-stage.
void draw_window(Pty &p, const char *title) {
  for (auto &row : p.screen.cells)
    for (auto &cell : row) cell = {0xB0, 0x17};
  for (int r = 8; r <= 20; ++r) p.put(r, 10, std::string(60, ' ').c_str(), 0x1F);
  p.put(9, 11, std::string(58, ' ').c_str(), 0x0F);
  p.put(9, 30, title, 0x0F);
  p.screen.cursor_visible = false;
  p.term->draw(p.screen);
  p.drained();
}

void BM_Terminal_ProgressUpdate(benchmark::State &state) {
  Pty p;
  if (!p.term) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  draw_window(p, " Checking firmware file integrity ");
  p.put(11, 12, "File ", 0x1F);
  p.put(11, 30, "checksum:", 0x1F);
  size_t bytes = 0;
  int64_t draws = 0;
  for (auto _ : state) {
    char text[8];
    std::snprintf(text, sizeof text, "%3d%%", int(draws % 100));
    p.put(11, 40, text, 0x1E);
    p.term->draw(p.screen);
    bytes += p.drained();
    ++draws;
  }
  state.counters["bytes"] = double(bytes) / double(draws);
}

void BM_Terminal_CountdownUpdate(benchmark::State &state) {
  Pty p;
  if (!p.term) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  draw_window(p, " Flashing firmware ");
  p.put(15, 12, "Please wait    seconds for the firmware to be flashed.", 0x1F);
  size_t bytes = 0;
  int64_t draws = 0;
  for (auto _ : state) {
    char text[4];
    std::snprintf(text, sizeof text, "%2d", int(60 - draws % 61));
    p.put(15, 24, text, 0x1E);
    p.term->draw(p.screen);
    bytes += p.drained();
    ++draws;
  }
  state.counters["bytes"] = double(bytes) / double(draws);
}

}  // namespace

BENCHMARK(BM_Terminal_ProgressUpdate);
BENCHMARK(BM_Terminal_CountdownUpdate);

BENCHMARK_MAIN();
