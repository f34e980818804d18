// SPDX-License-Identifier: GPL-2.0-or-later
// A whole run of the program on a software PC, the way a user goes through
// it: the program folder, the drives on the channels, and an answer for
// every key wait, chosen from what the screen shows.
//
// The folder is the program's current directory. The run is checked to
// leave it as it found it, byte for byte and date for date: when the
// WholeRun goes, a folder that changed fails the test (ADD_FAILURE).
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "machine/ide/ide.h"
#include "machine/machine.h"
#include "machine/session.h"
#include "support/temp_dir.h"

namespace kestrivo::test {

// A settings file that lets the usual test drive ("QVR", "CD-RW PXT5294")
// be flashed.
extern const char kTestSettings[];

// One key wait of the run: when it came, what the screen showed, and the
// key that answered it (empty when the run was left waiting).
struct Wait {
  double seconds = 0;
  machine::Screen screen;
  std::string key;
};

// What the user does: the key for this screen, or nothing to stop answering.
using Answer = std::function<std::optional<std::string>(const machine::Screen &, int wait)>;

// The usual user: any key for the intro and the message boxes; `position`
// on the device list and the first file in the chooser (then ESC whenever
// either comes back); ENTER when the integrity check passed.
Answer choose(int position);

class WholeRun {
 public:
  // `files`: the program folder, name -> bytes; it is all there is in it
  // (what is added later counts as a change made by the run).
  WholeRun(const std::map<std::string, std::string> &files, const machine::ide::IdeConfig &ide,
           machine::MachineOptions options = {});
  ~WholeRun();
  WholeRun(const WholeRun &) = delete;
  WholeRun &operator=(const WholeRun &) = delete;

  // Runs KestrivoMain with `args`, answering every key wait with `answer`,
  // until the run ends (or `max_waits` waits were answered, which fails
  // the test). Returns the outcome.
  machine::Outcome run(const Answer &answer, std::vector<std::string> args = {},
                       int max_waits = 60);

  machine::Machine &machine() { return *m_; }
  machine::ide::Ide &ide() { return ide_; }
  machine::ide::CdrwDrive *cdrw(int position);
  TempDir &dir() { return dir_; }
  const std::vector<Wait> &waits() const { return waits_; }
  // The screen at the end of the run.
  const machine::Screen &last_screen() const { return last_; }
  machine::Outcome outcome() const { return outcome_; }
  int exit_status() const { return m_->run().exit_status(); }
  // Success when the folder is byte for byte and date for date as it was
  // given, and holds nothing more (the destructor checks it too).
  ::testing::AssertionResult folder_unchanged() const;
  // A slip of this kind is expected (a fault planted on purpose); any other
  // fails the test when the WholeRun goes.
  void allow(machine::ide::Slip slip) { allowed_.push_back(slip); }
  // How many separate times `text` came onto the screen at a key wait.
  int shown(const std::string &text) const;
  // The first wait whose screen holds `text`, or null.
  const Wait *first_wait_showing(const std::string &text) const;

 private:
  TempDir dir_;
  TempDir::Snapshot before_;
  int64_t dir_mtime_ns_ = 0;
  std::unique_ptr<machine::Machine> m_;
  machine::ide::Ide ide_;
  std::unique_ptr<machine::Session> session_;
  std::vector<Wait> waits_;
  machine::Screen last_;
  machine::Outcome outcome_ = machine::Outcome::running;
  std::vector<machine::ide::Slip> allowed_;
};

}  // namespace kestrivo::test
