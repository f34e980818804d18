// SPDX-License-Identifier: GPL-2.0-or-later
// One kestrivo at a time: two runs driving the same registers would
// interleave their commands.
#pragma once

#include <string>

namespace kestrivo::machine::linuxpc {

// In kestrivo's own folder (run_dir.h), where only root creates files: a
// lock file left by another user cannot stand in root's way.
inline constexpr const char *kLockPath = "/run/kestrivo/kestrivo.lock";

// An advisory lock held for the life of the process (the kernel drops it
// when the process ends, however it ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock &operator=(InstanceLock &&other) noexcept;
  ~InstanceLock();

  // Takes the lock at `path`, creating the file (and its folder) when
  // missing. It is taken only in a folder open_run_dir accepts, and only as
  // a regular file of ours with one name, opened without following a link;
  // the file is rewritten only once the lock is held. On failure the lock is
  // not held, `error` gets the one-line refusal and `*running` says whether
  // another process holds it.
  static InstanceLock acquire(const std::string &path, std::string *error,
                              bool *running = nullptr);
  bool held() const { return fd_ >= 0; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrivo::machine::linuxpc
