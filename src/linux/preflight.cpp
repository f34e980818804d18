// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/preflight.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "linux/ioports.h"
#include "linux/ports.h"

namespace kestrivo::machine::linuxpc {

namespace {

// Stops at the first check that refuses, with its one line in *message and its exit status
// returned. The lock is taken last, so no earlier refusal leaves it held. *asked turns true just
// before the right to the ports is requested, which tells preflight whether there is something to
// give back.
int checked(const ChannelTable &channels, const PreflightSetup &setup, InstanceLock *lock,
            std::string *message, bool *asked) {
  // The command line's tertiary base is judged first, from itself alone.
  if (std::optional<std::string> refusal = tertiary_refusal(channels)) {
    *message = *refusal;
    return kExitBadTertiary;
  }

  // The right comes next: without root, /proc/ioports shows every region
  // at address 0 and could not be judged anyway.
  *asked = true;
  std::optional<std::string> denied =
      setup.grant ? setup.grant(channels) : grant_port_access(channels);
  if (denied) {
    *message = "kestrivo: cannot access the IDE ports: " + *denied;
    return kExitNoPortAccess;
  }

  const std::string ioports = setup.tree.ioports();
  std::ifstream in(ioports);
  if (!in) {
    *message = "kestrivo: cannot read " + ioports + " (" + std::strerror(errno) +
               ") to see whether a kernel driver holds the IDE ports: mount /proc";
    return kExitPortsClaimed;
  }
  std::stringstream text;
  text << in.rdbuf();
  std::string problem;
  // No value means the text could not be judged, which is refused just as an unreadable file is:
  // going on would take unknown claims for free ports.
  const std::optional<std::vector<IoRegion>> regions = parse_ioports(text.str(), &problem);
  if (!regions) {
    *message = "kestrivo: cannot read " + ioports + " (" + problem +
               ") to see whether a kernel driver holds the IDE ports: mount the kernel's /proc";
    return kExitPortsClaimed;
  }
  if (std::optional<PortClaim> claim = find_claim(*regions, channels)) {
    *message = claim_message(*claim, channels);
    return kExitPortsClaimed;
  }

  // A lock that is not held has two causes with different exit statuses, and only this flag tells
  // them apart: another kestrivo is running, or the lock itself could not be relied on.
  bool running = false;
  *lock = InstanceLock::acquire(setup.lock_path, message, &running);
  if (!lock->held()) return running ? kExitAlreadyRunning : kExitLockUnsafe;
  return 0;
}

}  // namespace

int preflight(const ChannelTable &channels, const PreflightSetup &setup, InstanceLock *lock,
              std::string *message) {
  bool asked = false;
  int status = checked(channels, setup, lock, message, &asked);
  if (status && asked) {
    if (setup.revoke)
      setup.revoke(channels);
    else if (!setup.grant)
      revoke_port_access(channels);
  }
  return status;
}

}  // namespace kestrivo::machine::linuxpc
