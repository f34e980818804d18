// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/kernel_checks.h"

#include <algorithm>
#include <optional>

#include "linux/drive_in_use.h"

namespace kestrivo::machine::linuxpc {

int kernel_path_checks(const PathOptions &options, const KernelPathSetup &setup, std::FILE *said,
                       std::vector<SgDevice> *devices, Placement *placement, InstanceLock *lock) {
  const KernelTree &tree = setup.rights.tree;
  *devices = list_sg_devices(tree);
  // A drive that something else uses is not offered, but only said so once
  // the lock is ours.
  std::vector<std::string> left_out;
  if (options.placed.empty()) {
    std::vector<SgDevice> free;
    for (SgDevice &d : *devices) {
      const std::string why = d.type == 5 ? in_use(d, tree) : std::string();
      if (why.empty()) {
        free.push_back(std::move(d));
        continue;
      }
      left_out.push_back("kestrivo: " + d.node + (d.block.empty() ? "" : " /dev/") + d.block +
                         " left out: " + why + ", and start kestrivo again");
    }
    *devices = std::move(free);
  }
  *placement = place_devices(*devices, options);
  if (!placement->error.empty()) {
    std::fprintf(said, "%s\n", placement->error.c_str());
    return kExitNoKernelDrive;
  }
  const bool none = std::count(placement->at.begin(), placement->at.end(), -1) == 6;
  if (none && left_out.empty()) {
    std::fprintf(said, "kestrivo: the kernel has no CD/DVD device (no type 5 in %s)\n", kSgClass);
    return kExitNoKernelDrive;
  }
  if (std::optional<std::string> refusal = kernel_rights_refusal(*devices, *placement, setup.rights)) {
    std::fprintf(said, "%s\n", refusal->c_str());
    return kExitNoKernelRight;
  }
  std::string message;
  bool running = false;
  *lock = InstanceLock::acquire(setup.lock_path, &message, &running);
  if (!lock->held()) {
    std::fprintf(said, "%s\n", message.c_str());
    return running ? kExitAlreadyRunning : kExitLockUnsafe;
  }

  for (const std::string &line : left_out) std::fprintf(said, "%s\n", line.c_str());
  int status = 0;
  if (none) {
    std::fprintf(said, "kestrivo: every CD/DVD device of the kernel is in use (above)\n");
    status = kExitNoKernelDrive;
  }
  for (const auto &[pos, node] : options.placed) {
    if (status) break;
    const SgDevice &d = (*devices)[size_t(placement->at[size_t(pos)])];
    if (const std::string why = in_use(d, tree); !why.empty()) {
      std::fprintf(said, "kestrivo: --drive=%d:%s refused: %s, and start kestrivo again\n", pos,
                   node.c_str(), why.c_str());
      status = kExitDriveInUse;
    }
  }
  if (status) *lock = InstanceLock();
  return status;
}

}  // namespace kestrivo::machine::linuxpc
