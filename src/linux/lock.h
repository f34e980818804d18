// One kestrivo at a time: two runs driving the same registers would
// interleave their commands.
#pragma once

#include <optional>
#include <string>

namespace kestrivo::machine::linuxpc {

inline constexpr const char *kLockPath = "/run/lock/kestrivo.lock";

// An advisory lock held for the life of the process (the kernel drops it
// when the process ends, however it ends).
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(InstanceLock &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  InstanceLock &operator=(InstanceLock &&other) noexcept;
  ~InstanceLock();

  // Takes the lock at `path`, creating the file (and its folder) when
  // missing. On failure the lock is not held and `error` gets the one-line
  // refusal.
  static InstanceLock acquire(const std::string &path, std::string *error);
  bool held() const { return fd_ >= 0; }

 private:
  explicit InstanceLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace kestrivo::machine::linuxpc
