// SPDX-License-Identifier: GPL-2.0-or-later
// Whether something else uses a drive of the kernel: a drive whose medium
// is mounted, or whose sr or sg node another program holds open, is not
// offered for a flash.
#pragma once

#include <string>

#include "linux/kernel_tree.h"
#include "linux/sg_devices.h"

namespace kestrivo::machine::linuxpc {

// Why `device` may not be flashed now, as the rest of a line after its
// name: "its medium is mounted on /mnt/cd: unmount it (umount /mnt/cd)",
// "cdrecord (process 812) has /dev/sr0 open: close that program". Empty
// when nothing else uses it.
std::string in_use(const SgDevice &device, const KernelTree &tree = {});

}  // namespace kestrivo::machine::linuxpc
