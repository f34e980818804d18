// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/whole_run.h"

#include <sys/stat.h>

#include "flow/kestrivo.h"
#include "support/screen_text.h"
#include "support/sim_drives.h"

namespace kestrivo::test {

using machine::Outcome;
using machine::Screen;

// Takes the program through a run on a software PC and records what it showed at each key wait.
// The WholeRun constructor fills, dates and snapshots a folder, then builds the machine, attaches
// the drives and opens a session. run() lets the program go on to its next key wait, asks the
// Answer for a key and presses it, over and over. The waits collect in waits_, which shown() and
// first_wait_showing() search afterwards. The destructor ends the session, then checks the folder
// and the drives.
const char kTestSettings[] =
    "[MANUFACTURER]\r\n"
    "\"Test drives\"\r\n"
    "[RECORDERS]\r\n"
    "\"QVR     CD-RW PXT5294\"\r\n"
    "[END]\r\n";

namespace {

// The red message boxes and refusal screens (window attribute 47h).
bool red_box(const Screen &s) {
  for (int row = 1; row <= 25; ++row)
    for (int col = 1; col <= 80; ++col)
      if (s.attr(row, col) == 0x47) return true;
  return false;
}

// Returns -1 when stat fails. A folder's own time moves when an entry is added or removed, so a
// file created and deleted again during the run shows here though the snapshots match.
int64_t folder_mtime_ns(const std::filesystem::path &p) {
  struct stat st {};
  if (stat(p.c_str(), &st) != 0) return -1;
  return int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

Answer choose(int position) {
  // The counts live behind shared pointers because a lambda's captures are const in its call, and
  // so that copies of the Answer share them.
  auto list_visits = std::make_shared<int>(0);
  auto chooser_visits = std::make_shared<int>(0);
  return [position, list_visits, chooser_visits](const Screen &s,
                                                 int) -> std::optional<std::string> {
    // Tested first, so a red box over a list that still shows its text does not use up that list's
    // one choice.
    if (red_box(s)) return "SPACE";
    if (has_text(s, "Choose the port number of the Atapi device to be flashed"))
      return (*list_visits)++ == 0 ? std::to_string(position) : "ESC";
    if (has_text(s, " Choose number of the new firmware file to be flashed "))
      return (*chooser_visits)++ == 0 ? "1" : "ESC";
    if (has_text(s, "to start flashing the drive.")) return "ENTER";
    return "SPACE";
  };
}

WholeRun::WholeRun(const std::map<std::string, std::string> &files,
                   const machine::ide::IdeConfig &ide, machine::MachineOptions options)
    : dir_(files) {
  // Old enough that a write during the run could not keep the date by luck.
  for (const auto &[name, bytes] : files) dir_.set_mtime(name, 1999, 12, 31, 23, 59, 58);
  // Must follow the dating above, since the snapshot records last-write times.
  before_ = dir_.snapshot();
  dir_mtime_ns_ = folder_mtime_ns(dir_.path());
  options.dir = dir_.path();
  m_ = std::make_unique<machine::Machine>(options);
  ide_ = machine::ide::attach_ide(*m_, ide);
  session_ = std::make_unique<machine::Session>(*m_);
}

WholeRun::~WholeRun() {
  session_.reset();  // a run still going stops here, before the folder is looked at
  ::testing::AssertionResult same = folder_unchanged();
  if (!same) ADD_FAILURE() << same.message();
  // run() leaves the program at a key wait or at its end: only a reboot
  // can have cut it short in a data phase.
  ::testing::AssertionResult clean = no_slips(ide_, allowed_, outcome_ == Outcome::rebooted);
  if (!clean) ADD_FAILURE() << clean.message();
}

::testing::AssertionResult WholeRun::folder_unchanged() const {
  ::testing::AssertionResult same = dir_.unchanged_since(before_);
  if (!same) return ::testing::AssertionFailure() << "the program folder changed: " << same.message();
  if (folder_mtime_ns(dir_.path()) != dir_mtime_ns_)
    return ::testing::AssertionFailure() << "the program folder has a new last-write time";
  return ::testing::AssertionSuccess();
}

machine::ide::CdrwDrive *WholeRun::cdrw(int position) {
  // Two positions per channel: position 5 is device 1 of channel 2.
  return ide_.channel(size_t(position / 2)).cdrw(position % 2);
}

Outcome WholeRun::run(const Answer &answer, std::vector<std::string> args, int max_waits) {
  session_->start(KestrivoMain, std::move(args));
  while (session_->run_until_key_wait()) {
    Wait w;
    w.seconds = session_->now_seconds();
    w.screen = session_->screen();
    std::optional<std::string> key = answer(w.screen, int(waits_.size()));
    if (key) w.key = *key;
    waits_.push_back(w);
    if (!key) break;
    // With max_waits at 60, the 61st wait is recorded but its key is not pressed.
    if (int(waits_.size()) > max_waits) {
      ADD_FAILURE() << "more than " << max_waits << " key waits; the screen:\n" << dump(w.screen);
      break;
    }
    session_->press(*key);
  }
  last_ = session_->screen();
  outcome_ = session_->outcome();
  return outcome_;
}

// Counts appearances, not waits: text on waits 1, 2 and 4 but not 3 gives 2.
int WholeRun::shown(const std::string &text) const {
  int n = 0;
  bool before = false;
  for (const Wait &w : waits_) {
    bool now = has_text(w.screen, text);
    if (now && !before) ++n;
    before = now;
  }
  return n;
}

// The pointer leads into waits_, so another run() may invalidate it.
const Wait *WholeRun::first_wait_showing(const std::string &text) const {
  for (const Wait &w : waits_)
    if (has_text(w.screen, text)) return &w;
  return nullptr;
}

}  // namespace kestrivo::test
