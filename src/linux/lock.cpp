// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "linux/run_dir.h"

namespace kestrivo::machine::linuxpc {

namespace {

// The process number a lock file holds: decimal digits and a newline, as we
// write it; anything else says nothing we could show.
std::string process_number(int fd) {
  char text[16] = {0};
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return {};
  size_t digits = 0;
  while (digits < size_t(n) && text[digits] >= '0' && text[digits] <= '9') ++digits;
  const bool ends = digits == size_t(n) || (text[digits] == '\n' && digits + 1 == size_t(n));
  if (digits == 0 || digits > 7 || !ends || text[0] == '0') return {};
  return std::string(text, digits);
}

}  // namespace

InstanceLock &InstanceLock::operator=(InstanceLock &&other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) ::close(fd_);
}

InstanceLock InstanceLock::acquire(const std::string &path, std::string *error, bool *running) {
  if (running) *running = false;
  auto refuse = [&](const std::string &why) {
    *error = "kestrivo: cannot take the lock " + path + ": " + why;
    return InstanceLock();
  };
  const std::filesystem::path file(path);
  std::filesystem::path dir = file.parent_path();
  if (dir.empty()) dir = ".";
  const std::string name = file.filename().string();

  // The folder is judged as opened, so that nothing can swap it between the
  // look and the use.
  std::string folder_why;
  const int dfd = open_run_dir(dir.c_str(), folder_why);
  if (dfd < 0) return refuse(folder_why);
  struct stat st;

  // Only a regular file of ours, never through a link; a FIFO or a device is
  // not even opened.
  const auto not_ours = [&](const struct stat &s) -> std::string {
    if (S_ISLNK(s.st_mode)) return "it is a symbolic link";
    if (!S_ISREG(s.st_mode)) return "it is not a regular file";
    if (s.st_uid != ::geteuid()) return "it belongs to user " + std::to_string(s.st_uid);
    if (s.st_nlink != 1) return "it has other names (hard links)";
    return {};
  };
  if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (std::string why = not_ours(st); !why.empty()) {
      ::close(dfd);
      return refuse(why + ": remove it if no kestrivo runs");
    }
  }
  const int fd = ::openat(dfd, name.c_str(),
                          O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  const int open_err = errno;
  ::close(dfd);
  if (fd < 0) {
    return refuse(open_err == ELOOP ? "it is a symbolic link: remove it if no kestrivo runs"
                                    : std::strerror(open_err));
  }
  // What was put there between the look and the open.
  if (::fstat(fd, &st) != 0 || !not_ours(st).empty()) {
    const std::string why = not_ours(st);
    ::close(fd);
    return refuse((why.empty() ? std::string(std::strerror(errno)) : why) +
                  ": remove it if no kestrivo runs");
  }

  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    if (err != EWOULDBLOCK) {
      ::close(fd);
      return refuse(std::strerror(err));
    }
    const std::string who = process_number(fd);
    ::close(fd);
    if (running) *running = true;
    *error = "kestrivo: another kestrivo is running" +
             (who.empty() ? std::string() : " (process " + who + ")") +
             ": wait for it to end (lock " + path + ")";
    return InstanceLock();
  }
  // Ours now: only the holder of the lock rewrites the file.
  char pid[24];
  const int len = std::snprintf(pid, sizeof pid, "%ld\n", long(::getpid()));
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid, size_t(len), 0);
  return InstanceLock(fd);
}

}  // namespace kestrivo::machine::linuxpc
