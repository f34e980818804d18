// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/host_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kestrivo::app {

// Wraps the system's file calls for the host tools and makes text from outside fit for a message.
// Inputs go through open_regular_file, which read_regular_file builds on to load a bounded file.
// Outputs start with create_new_file, are filled by write_all and, after a failure, are taken away
// by remove_own_file while the descriptor is still open. Apart from read_regular_file, which
// throws, the file functions report failure by return value or, in remove_own_file, not at all.
std::string quote_value(std::string_view value) {
  std::string out;
  const size_t n = value.size() < kQuotedValueMax ? value.size() : kQuotedValueMax;
  for (size_t i = 0; i < n; ++i) {
    const unsigned char c = static_cast<unsigned char>(value[i]);
    if (c >= 0x20 && c < 0x7F) {
      out += char(c);
    } else {
      static const char kHex[] = "0123456789ABCDEF";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (value.size() > n) out += "...";
  return out;
}

int open_regular_file(const char *name, std::string *why) {
  // O_NONBLOCK: opening a FIFO must not wait for a writer; it is refused
  // below anyway.
  const int fd = open(name, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *why = strerror(errno);
    return -1;
  }
  struct stat st;
  // Asks about the open descriptor, not the name, so the file examined is the one that will be
  // read.
  if (fstat(fd, &st) != 0) {
    *why = strerror(errno);
    close(fd);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = S_ISDIR(st.st_mode) ? "it is a folder, not a file" : "it is not a regular file";
    close(fd);
    return -1;
  }
  const int flags = fcntl(fd, F_GETFL);
  // The flag was only for the open; callers get an ordinary blocking descriptor.
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

std::string read_regular_file(const std::filesystem::path &name, size_t max_bytes) {
  std::string why;
  const int fd = open_regular_file(name.c_str(), &why);
  if (fd < 0) throw HostFileError("cannot read " + name.string() + ": " + why);
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      why = strerror(errno);
      close(fd);
      throw HostFileError("cannot read " + name.string() + ": " + why);
    }
    if (n == 0) break;
    // Tested before appending, so the text never outgrows the bound; a file of exactly max_bytes
    // passes.
    if (text.size() + size_t(n) > max_bytes) {
      close(fd);
      throw HostFileError("cannot read " + name.string() + ": it is larger than " +
                          std::to_string(max_bytes) + " bytes");
    }
    text.append(buf, size_t(n));
  }
  close(fd);
  return text;
}

int create_new_file(const char *name) {
  // O_EXCL alone already refuses a symbolic link at `name`; O_NOFOLLOW says
  // so once more.
  return open(name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
}

void remove_own_file(const char *name, int fd) {
  struct stat ours, there;
  // lstat, so a symbolic link now at `name` is compared as itself and not as its target.
  if (fstat(fd, &ours) != 0 || lstat(name, &there) != 0) return;
  if (ours.st_dev == there.st_dev && ours.st_ino == there.st_ino) unlink(name);
}

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      // A write of 0 bytes sets no errno; without a value here the caller would report a stale
      // reason.
      errno = ENOSPC;
      return false;
    }
    p += n;
    size -= size_t(n);
  }
  return true;
}

}  // namespace kestrivo::app
