// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo --flash: 1, 4 and 8 drives at once, against the CD-RW model on
// the real clock, one worker and transport each, as the run makes them.
//
// Each command also waits 5 ms, standing for the bus and a real drive's own
// time with a 16384-byte block; the programming wait (61 steps of 1.2 s)
// runs at 1/100 of its length, so that a run takes about a second and the
// figure is what the parallel part adds to one drive's time.
//
// Counters: drives_ok (drives that took the image), and the wall time per
// batch; the ratios to one drive are printed by scripts/bench.sh's table, or
// read off the medians directly.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

#include "linux/flash_many.h"
#include "machine/ide/cdrw_target.h"
#include "machine/machine.h"

using namespace kestrivo::machine;
namespace lp = kestrivo::machine::linuxpc;

namespace {

constexpr int kBlocks = 64;  // 1 MiB, a CD-RW's firmware
constexpr uint32_t kCommandMs = 5;
constexpr uint32_t kWaitDivisor = 100;

struct Paced : ide::ScsiTransport {
  std::shared_ptr<ide::ScsiTransport> inner;
  explicit Paced(std::shared_ptr<ide::ScsiTransport> t) : inner(std::move(t)) {}
  ide::ScsiReply execute(const ide::ScsiRequest &r) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(kCommandMs));
    return inner->execute(r);
  }
  std::vector<uint8_t> inquiry_data() override { return inner->inquiry_data(); }
};

lp::FirmwareImage make_image() {
  lp::FirmwareImage f;
  f.name = "BENCH.CVT";
  f.blocks = kBlocks;
  f.image.resize(size_t(kBlocks) * 16384);
  for (size_t i = 0; i < f.image.size(); ++i) f.image[i] = uint8_t(i * 31 + (i >> 14));
  // The sums the model checks every packet against.
  for (uint8_t b : f.image) {
    f.linear = uint16_t(f.linear + b);
    f.rotated = uint16_t(((f.rotated >> 1) | ((f.rotated & 1) << 15)) + b);
  }
  return f;
}

void flash_drives(benchmark::State &state) {
  const size_t n = size_t(state.range(0));
  const lp::FirmwareImage image = make_image();
  int64_t ok = 0;
  for (auto _ : state) {
    std::vector<std::unique_ptr<Clock>> clocks;
    std::vector<lp::BatchDrive> drives;
    for (size_t i = 0; i < n; ++i) {
      clocks.push_back(make_real_clock(1.0));
      ide::DriveConfig config;
      config.kind = ide::Kind::cdrw;
      config.flash_size = uint32_t(image.image.size());
      lp::BatchDrive d;
      d.transport = std::make_shared<Paced>(std::make_shared<ide::CdrwTarget>(*clocks.back(), config));
      d.record.device = "/dev/sg" + std::to_string(i);
      drives.push_back(std::move(d));
    }
    lp::BatchHooks h;
    h.delay_ms = [](uint32_t ms) {
      std::this_thread::sleep_for(std::chrono::microseconds(uint64_t(ms) * 1000 / kWaitDivisor));
    };
    h.take = [](size_t) { return std::string(); };
    h.give_back = [](size_t) {};
    lp::flash_all(drives, image, h);
    for (const lp::BatchDrive &d : drives) ok += d.record.outcome.took ? 1 : 0;
  }
  state.counters["drives_ok"] = benchmark::Counter(double(ok) / double(state.iterations()));
}

}  // namespace

BENCHMARK(flash_drives)->Arg(1)->Arg(4)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
