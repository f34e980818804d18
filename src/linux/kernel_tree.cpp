// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/kernel_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kestrivo::machine::linuxpc {

namespace fs = std::filesystem;

std::string first_line(const std::string &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

bool decimal(const std::string &text, long *value, long low) {
  if (text.empty() || text.size() > 10) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low) return false;
  *value = v;
  return true;
}

std::string KernelTree::driver_of(const std::string &hctl) const {
  std::error_code ec;
  const fs::path target = fs::read_symlink(fs::path(scsi_device(hctl)) / "driver", ec);
  return ec ? std::string() : target.filename().string();
}

std::string KernelTree::block_of(const std::string &hctl) const {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(fs::path(scsi_device(hctl)) / "block", ec))
    return e.path().filename().string();
  return {};
}

bool KernelTree::polling_of(const std::string &hctl, long *msecs) const {
  const std::string block = block_of(hctl);
  return !block.empty() && decimal(first_line(polling_file(block)), msecs, -1);
}

bool KernelTree::set_polling(const std::string &hctl, long msecs) const {
  const std::string block = block_of(hctl);
  return !block.empty() && write_attr(polling_file(block), std::to_string(msecs) + "\n") == 0;
}

int KernelTree::write_attr(const std::string &path, const std::string &text) const {
  if (write) return write(path, text);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = n < 0 ? errno : n == ssize_t(text.size()) ? 0 : EIO;
  ::close(fd);
  return err;
}

}  // namespace kestrivo::machine::linuxpc
