// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/drive_in_use.h"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include "linux/printable.h"

namespace kestrivo::machine::linuxpc {

namespace fs = std::filesystem;

namespace {

// "11:0" from a sysfs dev attribute.
bool dev_numbers(const std::string &file, dev_t *dev) {
  unsigned major_no = 0, minor_no = 0;
  char tail = 0;
  if (std::sscanf(first_line(file).c_str(), "%u:%u%c", &major_no, &minor_no, &tail) != 2)
    return false;
  *dev = makedev(major_no, minor_no);
  return true;
}

// A mount point as mountinfo escapes it: space, tab, newline and backslash
// as three octal digits.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Where a block device with `dev` is mounted, "" when it is not.
std::string mount_point(const KernelTree &tree, dev_t dev) {
  std::ifstream in(tree.mountinfo());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    unsigned major_no = 0, minor_no = 0;
    char tail = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u%c", &major_no, &minor_no, &tail) != 2) continue;
    if (makedev(major_no, minor_no) == dev) return unescape(point);
  }
  return {};
}

// The programs other than us that hold one of `nodes` open: a descriptor
// naming the node, or opening a device file with its numbers.
struct Holder {
  std::string pid, name, node;
};
std::vector<Holder> holders(const KernelTree &tree,
                            const std::vector<std::pair<std::string, dev_t>> &nodes) {
  std::vector<Holder> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto &proc : fs::directory_iterator(tree.proc, ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // One of `nodes` by the name it was opened as, or the same device file.
    auto node_of = [&](const fs::path &fd) -> const std::string * {
      std::error_code lec;
      const std::string target = fs::read_symlink(fd, lec).string();
      // Only what was opened under /dev is looked at: a stat of a file on a
      // hung network mount could hang us too.
      struct stat st;
      const bool device = !lec && target.rfind("/dev/", 0) == 0 && ::stat(fd.c_str(), &st) == 0 &&
                          (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
      for (const auto &[node, dev] : nodes) {
        const bool block_node = node.rfind("/dev/sr", 0) == 0;
        if ((!lec && target == node) ||
            (device && st.st_rdev == dev && bool(S_ISBLK(st.st_mode)) == block_node))
          return &node;
      }
      return nullptr;
    };
    std::error_code fec;
    for (const auto &fd : fs::directory_iterator(proc.path() / "fd", fec)) {
      if (const std::string *node = node_of(fd.path())) {
        // Any program may give itself any name.
        const std::string name = printable(first_line((proc.path() / "comm").string()));
        out.push_back({pid, name.empty() ? "a program" : name, *node});
        break;
      }
    }
  }
  return out;
}

}  // namespace

std::string in_use(const SgDevice &device, const KernelTree &tree) {
  std::vector<std::pair<std::string, dev_t>> nodes;
  dev_t dev = 0;
  if (dev_numbers(tree.sg_class() + "/" + device.name + "/dev", &dev))
    nodes.emplace_back(device.node, dev);
  else
    nodes.emplace_back(device.node, dev_t(-1));
  const std::string block = tree.block_of(device.hctl());
  if (!block.empty()) {
    dev_t bdev = dev_t(-1);
    if (dev_numbers(tree.scsi_device(device.hctl()) + "/block/" + block + "/dev", &bdev)) {
      const std::string point = mount_point(tree, bdev);
      if (!point.empty()) {
        // A desktop mounts a medium under its own label (/media/USER/LABEL).
        const std::string shown = printable(point);
        return "its medium is mounted on " + shown + ": unmount it (umount " + shown + ")";
      }
    }
    nodes.emplace_back("/dev/" + block, bdev);
  }
  const std::vector<Holder> h = holders(tree, nodes);
  if (h.empty()) return {};
  std::string text = h[0].name + " (process " + h[0].pid + ") has " + h[0].node + " open";
  if (h.size() > 1) text += ", and " + std::to_string(h.size() - 1) + " more";
  return text + (h.size() > 1 ? ": close those programs" : ": close that program");
}

}  // namespace kestrivo::machine::linuxpc
