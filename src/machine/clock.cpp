// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's clocks: a virtual one for tests and scripted runs, where time
// passes only when the machine lets it, and a real one for the terminal and
// the Linux PC.
#include <chrono>
#include <thread>

#include "machine/clock.h"

namespace kestrivo::machine {
namespace {

class VirtualClock : public Clock {
 public:
  uint64_t now_us() const override { return now_; }
  void advance_us(uint64_t us) override { now_ += us; }

 private:
  uint64_t now_ = 0;
};

// Machine time runs `speed` times faster than the host's steady clock.
class RealClock : public Clock {
 public:
  explicit RealClock(double speed) : speed_(speed > 0 ? speed : 1.0), start_(Steady::now()) {}
  uint64_t now_us() const override {
    auto elapsed = std::chrono::duration<double, std::micro>(Steady::now() - start_).count();
    return uint64_t(elapsed * speed_);
  }
  void advance_us(uint64_t us) override {
    // The costs of single accesses are far below what a sleep can resolve;
    // real time passes for them anyway.
    if (us < kShortestSleepUs) return;
    std::this_thread::sleep_for(std::chrono::duration<double, std::micro>(double(us) / speed_));
  }

 private:
  using Steady = std::chrono::steady_clock;
  static constexpr uint64_t kShortestSleepUs = 100;
  double speed_;
  Steady::time_point start_;
};

}  // namespace

std::unique_ptr<Clock> make_virtual_clock() { return std::make_unique<VirtualClock>(); }
std::unique_ptr<Clock> make_real_clock(double speed) { return std::make_unique<RealClock>(speed); }

}  // namespace kestrivo::machine
