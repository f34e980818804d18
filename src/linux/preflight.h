// SPDX-License-Identifier: GPL-2.0-or-later
// What kestrivo checks on a real PC before it touches the screen or a port.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "linux/channels.h"
#include "linux/exit_status.h"
#include "linux/kernel_tree.h"
#include "linux/lock.h"

namespace kestrivo::machine::linuxpc {

struct PreflightSetup {
  std::function<std::optional<std::string>(const ChannelTable &)> grant = nullptr;  // default: grant_port_access
  KernelTree tree;  // where /proc/ioports is
  std::string lock_path = kLockPath;
  // Default: revoke_port_access, where `grant` is the default too.
  std::function<void(const ChannelTable &)> revoke = nullptr;
};

// 0 when the run may go on (with the lock held in *lock and the ports'
// right granted); otherwise the refusal's exit status, with its one line in
// *message, and neither held: a run that goes on by another way (the
// kernel's) has no port right.
int preflight(const ChannelTable &channels, const PreflightSetup &setup, InstanceLock *lock,
              std::string *message);

}  // namespace kestrivo::machine::linuxpc
