// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel path checks before it changes anything, in this order:
// the devices placed at a position (17), the kernel's rights (19), the lock
// (12, 15), and then what else uses a drive (17 when it is every drive, 21
// for one that --drive names). In use is judged under the lock: a second
// kestrivo finds the first one's drives open, and must be told that it is
// the second.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "linux/kernel_rights.h"
#include "linux/lock.h"
#include "linux/sg_devices.h"

namespace kestrivo::machine::linuxpc {

struct KernelPathSetup {
  RightsSetup rights;  // and the kernel's trees
  std::string lock_path = kLockPath;
};

// 0 with the lock held, and in *devices and *placement what may be flashed;
// every drive left out has its line on `said`. Otherwise the refusal's
// status with its lines on `said`, and no lock.
int kernel_path_checks(const PathOptions &options, const KernelPathSetup &setup, std::FILE *said,
                       std::vector<SgDevice> *devices, Placement *placement, InstanceLock *lock);

}  // namespace kestrivo::machine::linuxpc
