// SPDX-License-Identifier: GPL-2.0-or-later
// How a software PC is built: its adapter, what its DOS answers, its
// directory and heap, its clock, and the bound of a run.
#pragma once

#include <cstdint>
#include <filesystem>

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

}  // namespace kestrivo::machine
