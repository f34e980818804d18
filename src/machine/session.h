// SPDX-License-Identifier: GPL-2.0-or-later
// The harness: runs the program (or one stage of it) on a software PC and
// lets a test or the simulator steer it.
//
// The program runs on a thread of its own in lockstep with the caller: only
// one of the two runs at a time, and control passes between them like a
// baton. The program starts from its initial state and runs only while the
// caller is inside a steering call (run_until_key_wait, run_for_seconds,
// run_to_end); in between, the caller may look at the screen and press keys
// at the present program time.
//
//   Machine m(options);
//   Session s(m);
//   s.start(KestrivoMain, {"p1F0", "i14"});
//   s.run_until_key_wait();           // the intro screen waits
//   EXPECT_EQ(s.screen().text(...), ...);
//   s.press("ENTER");
//   s.run_for_seconds(5);
//
// Time is the machine's clock: on the virtual clock a whole run of minutes
// of program time takes milliseconds.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "machine/machine.h"

namespace kestrivo::machine {

class Session {
 public:
  using Entry = std::function<int(int, char **)>;

  explicit Session(Machine &m);
  // A run still inside the program is stopped: the program's next service
  // call throws, its thread unwinds and ends.
  ~Session();
  Session(const Session &) = delete;
  Session &operator=(const Session &) = delete;

  // Prepares the run of the program's entry (normally KestrivoMain) with
  // argv[0] = "C:\KESTRIVO.EXE" and then `args`; its return value is the
  // exit status. Nothing runs before the first steering call.
  void start(Entry entry, std::vector<std::string> args = {});
  // The same for a single stage; a stage that returns ends the run as
  // exited with status 0.
  void start_stage(std::function<void()> stage);

  // Runs until the program waits for a key: a blocking read that finds the
  // buffer empty, or a poll that finds it empty (after the poll's time has
  // passed). False when the run has ended.
  bool run_until_key_wait();
  // Runs for `seconds` of program time (or until the run ends). After the
  // end, the machine idles for that time instead: keys still reach the
  // keyboard interrupt (a reboot is recorded), nothing else happens.
  void run_for_seconds(double seconds);
  // Runs to the end. A key wait with no key pressed or scheduled ends the
  // run as no_more_keys.
  Outcome run_to_end();

  // Keys at the present program time; they reach the program when it runs.
  void press(const Key &key) { m_.press(key); }
  void press(std::string_view name) { m_.press(key_named(name)); }
  void type(std::string_view text) { m_.type(text); }

  Screen screen() const { return m_.screen(); }
  double now_seconds() const { return double(m_.now_us()) / 1e6; }
  bool started() const { return started_; }
  bool finished() const;
  Outcome outcome() const { return m_.run().outcome(); }
  int exit_status() const { return m_.run().exit_status(); }
  Machine &machine() { return m_; }

  // Headless scripted run (the simulator's --keys): keys at program times
  // (`at_seconds`) or, without a time, one at each key wait in order, each
  // after the timed keys listed before it. `on_wait` is called each time
  // the program starts waiting for a key after the screen changed, and once
  // more at the end if the screen changed since. Runs to the end.
  struct ScriptKey {
    std::optional<double> at_seconds;
    Key key;
  };
  using WaitObserver = std::function<void(const Screen &, double seconds)>;
  Outcome run_script(Entry entry, std::vector<std::string> args,
                     const std::vector<ScriptKey> &keys, WaitObserver on_wait = {});

 private:
  void thread_body(Entry entry);
  void resume();         // caller thread: hand over and wait for the baton
  void program_yield();  // program thread: hand back and wait for it again

  Machine &m_;
  std::vector<std::string> args_;
  std::vector<char *> argv_;
  std::thread thread_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool program_turn_ = false;
  bool started_ = false;
  bool ended_ = false;
  bool killing_ = false;
};

}  // namespace kestrivo::machine
