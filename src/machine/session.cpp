// SPDX-License-Identifier: GPL-2.0-or-later
// The harness (see session.h): a program thread in lockstep with the
// caller's.
#include "machine/session.h"

#include <stdexcept>

#include "machine/run_entry.h"

namespace kestrivo::machine {

// Runs the program on a second thread and passes control back and forth through program_turn_,
// guarded by mu_ and signalled on cv_. start prepares the run and its thread, which waits for its
// first turn; the steering calls set a stopping condition and call resume, which blocks until the
// program yields or ends. A Session can be started once, and its destructor stops a run that has
// not ended.
Session::Session(Machine &m) : m_(m) {}

Session::~Session() {
  if (thread_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!ended_) {
        // Covers a thread that never had a turn: thread_body then skips run_entry. The kill
        // request is for a program already inside its run.
        killing_ = true;
        m_.run().request_kill();
        program_turn_ = true;
      }
    }
    cv_.notify_all();
    thread_.join();
  }
  // Cleared after the join, because the machine outlives the session and the yield callback holds
  // `this`.
  m_.run().set_yield({});
  m_.run().set_wait_observer({});
  m_.close_run();
}

void Session::start(Entry entry, std::vector<std::string> args) {
  if (started_) throw std::logic_error("a Session runs the program once");
  started_ = true;
  args_.clear();
  args_.push_back("C:\\KESTRIVO.EXE");
  for (auto &a : args) args_.push_back(std::move(a));
  argv_.clear();
  // Taken only once args_ is complete, since a growing vector may move its strings and leave these
  // pointers dangling.
  for (auto &a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  m_.begin_run();
  m_.run().set_steering(RunControl::Steer::free);
  m_.run().set_yield([this] { program_yield(); });
  thread_ = std::thread([this, entry = std::move(entry)] { thread_body(entry); });
}

void Session::start_stage(std::function<void()> stage) {
  start([stage = std::move(stage)](int, char **) {
    stage();
    return 0;
  });
}

void Session::thread_body(Entry entry) {
  {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [this] { return program_turn_; });
  }
  if (!killing_) run_entry(m_, entry, int(argv_.size() - 1), argv_.data());
  m_.close_run();
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set together with program_turn_ under one lock, so the caller that wakes in resume already
    // sees the run as ended.
    ended_ = true;
    program_turn_ = false;
  }
  cv_.notify_all();
}

void Session::resume() {
  std::unique_lock<std::mutex> lock(mu_);
  if (!started_ || ended_) return;
  program_turn_ = true;
  cv_.notify_all();
  // The wait releases mu_, which lets the program thread see its turn.
  cv_.wait(lock, [this] { return !program_turn_; });
}

void Session::program_yield() {
  std::unique_lock<std::mutex> lock(mu_);
  program_turn_ = false;
  cv_.notify_all();
  cv_.wait(lock, [this] { return program_turn_; });
}

bool Session::finished() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ended_;
}

bool Session::run_until_key_wait() {
  if (!started_ || finished()) return false;
  m_.run().set_steering(RunControl::Steer::until_key_wait);
  resume();
  return !finished();
}

void Session::run_for_seconds(double seconds) {
  // Rounds to the nearest microsecond; a negative time becomes 0, as converting it to unsigned
  // would be undefined.
  uint64_t us = seconds > 0 ? uint64_t(seconds * 1e6 + 0.5) : 0;
  if (!started_ || finished()) {
    m_.idle_for_us(us);
    return;
  }
  m_.run().set_steering(RunControl::Steer::until_time, m_.now_us() + us);
  resume();
}

Outcome Session::run_to_end() {
  if (started_ && !finished()) {
    m_.run().set_steering(RunControl::Steer::free);
    resume();
  }
  return m_.run().outcome();
}

Outcome Session::run_script(Entry entry, std::vector<std::string> args,
                            const std::vector<ScriptKey> &keys, WaitObserver on_wait) {
  start(std::move(entry), std::move(args));
  uint64_t barrier = m_.now_us();
  for (const ScriptKey &k : keys) {
    if (k.at_seconds) {
      uint64_t at = uint64_t(*k.at_seconds * 1e6 + 0.5);
      m_.press_at(at, k.key);
      // A key timed at 2 s raises the barrier to 2000000, which later untimed keys get; an earlier
      // time never lowers it.
      barrier = std::max(barrier, at);
    } else {
      m_.press_when_waiting(k.key, barrier);
    }
  }
  // Stands for no screen reported yet.
  uint64_t reported = ~uint64_t(0);
  if (on_wait)
    m_.run().set_wait_observer([&] {
      reported = m_.mem().generation();
      on_wait(m_.screen(), now_seconds());
    });
  run_to_end();
  // The observer refers to locals of this call, so it must go before they do.
  m_.run().set_wait_observer({});
  if (on_wait && reported != m_.mem().generation()) on_wait(m_.screen(), now_seconds());
  return m_.run().outcome();
}

}  // namespace kestrivo::machine
