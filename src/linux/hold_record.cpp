// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/hold_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>

#include "linux/kernel_tree.h"
#include "linux/printable.h"

namespace kestrivo::machine::linuxpc {

namespace {

// Turns the changes made to drives into a small text file and back. Reading checks the open file
// before its text is parsed, and writing builds a second file that is renamed over the old one. An
// update reads, merges and writes under one lock. The head's lines start with #, which the parser
// skips.
const char *const kRecordHead =
    "# kestrivo: what it changed of the kernel's drives while it runs; the next\n"
    "# start puts back what is left here\n";

// A line of the record as it may be shown: a planted one may hold escape
// sequences.
std::string shown(const std::string &line) {
  return printable(line.substr(0, 60)) + (line.size() > 60 ? "..." : "");
}

// Finds the drive's entry or appends one. The pointer holds only until the vector next grows.
HeldChange *of(std::vector<HeldChange> &changes, const std::string &hctl) {
  for (HeldChange &c : changes)
    if (c.hctl == hctl) return &c;
  changes.push_back({hctl});
  return &changes.back();
}

}  // namespace

bool valid_hctl(const std::string &text) {
  std::stringstream in(text);
  std::string part;
  int parts = 0;
  while (std::getline(in, part, ':')) {
    long v;
    if (part.empty() || part[0] == '-' || part[0] == '+' || !decimal(part, &v, 0)) return false;
    ++parts;
  }
  // getline yields no empty part after a final colon, so "1:0:0:0:" also counts four and needs the
  // second test. Empty text has zero parts and never reaches back().
  return parts == 4 && text.back() != ':';
}

std::string format_record(const std::vector<HeldChange> &changes) {
  std::string text;
  for (const HeldChange &c : changes) {
    if (c.unbound) text += "unbound " + c.hctl + "\n";
    if (c.polling) text += "polling " + c.hctl + " " + std::to_string(c.poll_before) + "\n";
  }
  // No change gives no head either: write_record takes empty text as the order to remove the file.
  return text.empty() ? text : kRecordHead + text;
}

bool parse_record(const std::string &text, std::vector<HeldChange> *changes, std::string *why) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    std::string what, hctl, value, extra;
    f >> what >> hctl >> value >> extra;
    long before = 0;
    // "unbound 1:0:0:0 5" is refused for its value, and a fourth word spoils either kind.
    const bool ok = valid_hctl(hctl) && extra.empty() &&
                    ((what == "unbound" && value.empty()) ||
                     (what == "polling" && decimal(value, &before, -1)));
    if (!ok) {
      *why = "a line that is not kestrivo's: " + shown(line);
      return false;
    }
    // An unbound and a polling line for the same drive end up in one entry.
    HeldChange *c = of(*changes, hctl);
    if (what == "unbound") {
      c->unbound = true;
    } else {
      c->polling = true;
      c->poll_before = before;
    }
  }
  return true;
}

bool read_record(int dir, std::vector<HeldChange> *changes, std::string *why) {
  // O_NONBLOCK keeps the open from hanging on a FIFO; the file's type is checked only afterwards.
  const int fd = ::openat(dir, kHoldRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) != 0) {
    *why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1) {
    *why = "it is not a regular file of ours with one name";
  } else if (st.st_size > off_t(kHoldRecordLimit)) {
    *why = "it holds " + std::to_string(st.st_size) + " bytes, more than kestrivo ever writes (" +
           std::to_string(kHoldRecordLimit) + ")";
  } else {
    // The spare byte reveals growth after fstat: a read of 4097 bytes is over the limit.
    char buf[kHoldRecordLimit + 1];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n < 0) *why = std::strerror(errno);
    else if (size_t(n) > kHoldRecordLimit) *why = "it grew while it was read";
    else text.assign(buf, size_t(n));
  }
  ::close(fd);
  // *why must be empty on entry, since any text in it counts as a failure here.
  return why->empty() && parse_record(text, changes, why);
}

bool write_record(int dir, const std::vector<HeldChange> &changes) {
  const std::string text = format_record(changes);
  if (text.empty()) return ::unlinkat(dir, kHoldRecord, 0) == 0 || errno == ENOENT;
  static const char *const kNew = "drives.new";
  (void)::unlinkat(dir, kNew, 0);
  const int fd = ::openat(dir, kNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // Synced before the rename, so the record's name is not given to unwritten data. A short write
  // counts as failure.
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  // Saved now because close and unlinkat may change errno.
  int err = ok ? 0 : errno ? errno : EIO;
  ::close(fd);
  if (ok && ::renameat(dir, kNew, dir, kHoldRecord) != 0) {
    ok = false;
    err = errno;
  }
  if (!ok) {
    (void)::unlinkat(dir, kNew, 0);
    errno = err;
  }
  return ok;
}

bool update_record(int dir, const std::vector<HeldChange> &mine) {
  // Held across read, merge and write, or two threads could lose each other's lines. It does not
  // reach other processes.
  static std::mutex one_writer;
  std::lock_guard<std::mutex> hold(one_writer);
  std::vector<HeldChange> all, read;
  std::string why;
  // A record that is not ours is written over: what this process changed
  // must be there.
  if (read_record(dir, &read, &why))
    for (const HeldChange &r : read) {
      bool replaced = false;
      // A drive in mine loses its old lines even if it has no change now, which is how a restored
      // drive leaves the record.
      for (const HeldChange &m : mine) replaced = replaced || m.hctl == r.hctl;
      if (!replaced) all.push_back(r);
    }
  for (const HeldChange &m : mine)
    if (m.any()) all.push_back(m);
  return write_record(dir, all);
}

}  // namespace kestrivo::machine::linuxpc
