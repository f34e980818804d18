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
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "machine/bus.h"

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

class Machine;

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
