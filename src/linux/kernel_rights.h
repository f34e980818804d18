// SPDX-License-Identifier: GPL-2.0-or-later
// What the kernel path needs of the kernel before it may offer a drive: the
// right to send the download, and to stop the block layer's media polling
// while it talks to the drive. Asked before the screen, so that a run that
// cannot flash draws nothing and changes nothing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "linux/exit_status.h"
#include "linux/kernel_tree.h"
#include "linux/sg_devices.h"

namespace kestrivo::machine::linuxpc {

// Whether CAP_SYS_RAWIO is in this process's effective set: SG_IO passes a
// command outside its short list of harmless ones (the vendor download is
// one) only for such a caller, whatever the node's file mode says.
bool effective_has_sys_rawio();

struct RightsSetup {
  std::function<bool()> has_sys_rawio = nullptr;  // default: effective_has_sys_rawio
  KernelTree tree;
};

// The one line that refuses the kernel path for the devices `placement`
// puts at a position, or nothing when it may go on. Only looks: the
// polling's files are opened for writing and closed again, unchanged.
std::optional<std::string> kernel_rights_refusal(const std::vector<SgDevice> &devices,
                                                 const Placement &placement,
                                                 const RightsSetup &setup = {});

}  // namespace kestrivo::machine::linuxpc
