// SPDX-License-Identifier: GPL-2.0-or-later
// The device scan of all six positions on the software PC: with nothing on
// the three channels, and with a CD-RW drive in every position.
//
// Counters per scan:
//   program_s      the program's time (machine time) from the first
//                  position's box to the end of the scan
//   port_accesses  port accesses, each word of string I/O counted once
// The benchmark time is the host's time for one scan.
#include <benchmark/benchmark.h>

#include "flow/kestrivo.h"
#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "ui/win.h"

using namespace kestrivo::machine;

namespace {

void scan(benchmark::State &state, bool drives) {
  ide::IdeConfig cfg = ide::standard_ide();
  if (drives)
    for (auto &channel : cfg.channels)
      for (auto &d : channel.device) d.kind = ide::Kind::cdrw;
  double program_us = 0, accesses = 0;
  int64_t scans = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Machine m;
    ide::Ide bus = ide::attach_ide(m, cfg);
    {
      MachineScope scope(m);
      WinInitialize();
      state.ResumeTiming();
      const uint64_t t0 = m.now_us();
      m.reset_port_counters();
      Scan_Atapi_Targets();
      state.PauseTiming();
      program_us += double(m.now_us() - t0);
      const auto &c = m.port_counters();
      accesses += double(c.accesses + c.string_words);
      if (Atapi_Targets[5].AtapiDevice != (drives ? 1 : 0)) {
        state.SkipWithError("the scan did not find what is there");
        break;
      }
    }
    ++scans;
    state.ResumeTiming();
  }
  if (!scans) return;
  state.counters["program_s"] = program_us / 1e6 / double(scans);
  state.counters["port_accesses"] = accesses / double(scans);
}

void BM_Scan_SixEmptyPositions(benchmark::State &state) { scan(state, false); }
void BM_Scan_SixDrives(benchmark::State &state) { scan(state, true); }

}  // namespace

BENCHMARK(BM_Scan_SixEmptyPositions)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Scan_SixDrives)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
