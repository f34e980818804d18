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

namespace kestrivo::machine::linuxpc {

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

InstanceLock InstanceLock::acquire(const std::string &path, std::string *error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0 && errno == ENOENT) {
    // A rescue system may have no /run/lock yet.
    std::filesystem::path dir = std::filesystem::path(path).parent_path();
    std::error_code ec;
    if (std::filesystem::create_directories(dir, ec)) ::chmod(dir.c_str(), 01777);
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    *error = "kestrivo: cannot take the lock " + path + ": " + std::strerror(errno);
    return InstanceLock();
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    char pid[24] = {0};
    ssize_t n = ::pread(fd, pid, sizeof pid - 1, 0);
    ::close(fd);
    if (err == EWOULDBLOCK) {
      std::string who = n > 0 ? std::string(pid, strcspn(pid, "\n")) : std::string();
      *error = "kestrivo: another kestrivo is running" +
               (who.empty() ? std::string() : " (process " + who + ")") +
               ": wait for it to end (lock " + path + ")";
    } else {
      *error = "kestrivo: cannot take the lock " + path + ": " + std::strerror(err);
    }
    return InstanceLock();
  }
  char pid[24];
  int len = std::snprintf(pid, sizeof pid, "%ld\n", long(::getpid()));
  if (::ftruncate(fd, 0) == 0) (void)!::pwrite(fd, pid, size_t(len), 0);
  return InstanceLock(fd);
}

}  // namespace kestrivo::machine::linuxpc
