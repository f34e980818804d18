// What kestrivo checks on a real PC before it touches the screen or a port.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "linux/channels.h"
#include "linux/lock.h"

namespace kestrivo::machine::linuxpc {

// Exit statuses of the refusals, apart from the program's own 0, 1, 2, 3
// and 255.
enum RefusalStatus {
  kExitNoPortAccess = 10,   // not root, not x86, or no port access in this kernel
  kExitPortsClaimed = 11,   // a kernel driver holds a channel (or /proc/ioports unreadable)
  kExitAlreadyRunning = 12, // another kestrivo holds the lock
  // 13 and 14: host_run.h
  kExitLockUnsafe = 15,     // the lock's path is no lock file of ours (a link, a FIFO, someone else's)
  kExitBadTertiary = 16,    // the tertiary base overlaps a channel or leaves 100h-FFFFh
  // 17 and 18: kernel_path.h
};

struct PreflightSetup {
  std::function<std::optional<std::string>(const ChannelTable &)> grant = nullptr;  // default: grant_port_access
  std::string ioports_path = "/proc/ioports";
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
