// SPDX-License-Identifier: GPL-2.0-or-later
// The record of what kestrivo changed of the kernel's drives, in its folder
// under /run (run_dir.h): written before each change, so that the next start
// can put back what a SIGKILL left. One line a change:
//   unbound H:C:T:L          taken from the sr driver
//   polling H:C:T:L MSECS    events_poll_msecs before it was set to 0
#pragma once

#include <string>
#include <vector>

namespace kestrivo::machine::linuxpc {

// The record's name in kestrivo's folder.
inline constexpr const char *kHoldRecord = "drives";
// Far more than kestrivo ever writes (two lines for each of six drives).
inline constexpr size_t kHoldRecordLimit = 4096;

// What was changed of one drive.
struct HeldChange {
  std::string hctl;
  bool unbound = false;
  bool polling = false;
  long poll_before = 0;
  bool any() const { return unbound || polling; }
};

// H:C:T:L as the kernel writes it, and nothing else: it goes into sysfs.
bool valid_hctl(const std::string &text);

// The record's text, head included; "" for no change at all.
std::string format_record(const std::vector<HeldChange> &changes);
// The changes of a record's text; false with *why on a line that is not
// kestrivo's (shown with every byte a terminal could act on escaped).
bool parse_record(const std::string &text, std::vector<HeldChange> *changes, std::string *why);

// The record in the folder `dir`: none is no change. Read only as a regular
// file of ours with one name, never through a link, and within the limit;
// false with *why otherwise.
bool read_record(int dir, std::vector<HeldChange> *changes, std::string *why);
// The whole record anew, through a new file put in its place, so that a
// SIGKILL at any moment leaves the old record or the new one; no change
// removes it. False (errno set) when it could not be written.
bool write_record(int dir, const std::vector<HeldChange> &changes);
// The record with the lines of the drives `mine` names replaced by theirs
// (those without a change dropped) and every other line kept: the part of
// one hold among several of this process. Safe from several threads.
bool update_record(int dir, const std::vector<HeldChange> &mine);

}  // namespace kestrivo::machine::linuxpc
