// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/run_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kestrivo::machine::linuxpc {

int open_run_dir(const char *path, std::string &why) {
  const std::string name = std::string("the folder ") + path;
  const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path, flags);
  bool made = false;
  if (fd < 0 && errno == ENOENT) {
    // A bare rescue system may lack the folders above it as well.
    std::filesystem::path at;
    for (const auto &part : std::filesystem::path(path).parent_path()) {
      at /= part;
      ::mkdir(at.c_str(), 0755);
    }
    made = ::mkdir(path, 0755) == 0;
    if (!made && errno != EEXIST) {
      why = "cannot make " + name + ": " + std::strerror(errno);
      return -1;
    }
    fd = ::open(path, flags);
  }
  if (fd < 0) {
    const int err = errno;
    struct stat st;
    const bool there = ::lstat(path, &st) == 0;
    if (there && S_ISLNK(st.st_mode))
      why = name + " is a symbolic link";
    else if (there && !S_ISDIR(st.st_mode))
      why = name + " is not a folder";
    else
      why = "cannot open " + name + ": " + std::strerror(err);
    return -1;
  }
  auto refuse = [&](const std::string &text) {
    ::close(fd);
    why = text;
    return -1;
  };
  // The umask may have taken bits the folder needs for others to read it.
  if (made) (void)::fchmod(fd, 0755);
  struct stat st;
  if (::fstat(fd, &st) != 0) return refuse("cannot look at " + name + ": " + std::strerror(errno));
  if (st.st_uid != 0 && st.st_uid != ::geteuid())
    return refuse(name + " belongs to user " + std::to_string(st.st_uid) +
                  ": if no kestrivo runs, remove it (rm -r " + path +
                  "): kestrivo makes it anew, root's");
  // Sticky is not enough here: in a folder where others may create files,
  // a file of theirs could stand at the lock's name before root's first run.
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return refuse("other users may change " + name);
  return fd;
}

}  // namespace kestrivo::machine::linuxpc
