#include "linux/preflight.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "linux/ioports.h"
#include "linux/ports.h"

namespace kestrivo::machine::linuxpc {

int preflight(const ChannelTable &channels, const PreflightSetup &setup, InstanceLock *lock,
              std::string *message) {
  // The right comes first: without root, /proc/ioports shows every region
  // at address 0 and could not be judged anyway.
  std::optional<std::string> denied =
      setup.grant ? setup.grant(channels) : grant_port_access(channels);
  if (denied) {
    *message = "kestrivo: cannot access the IDE ports: " + *denied;
    return kExitNoPortAccess;
  }

  std::ifstream in(setup.ioports_path);
  if (!in) {
    *message = "kestrivo: cannot read " + setup.ioports_path + " (" + std::strerror(errno) +
               ") to see whether a kernel driver holds the IDE ports: mount /proc";
    return kExitPortsClaimed;
  }
  std::stringstream text;
  text << in.rdbuf();
  if (std::optional<PortClaim> claim = find_claim(parse_ioports(text.str()), channels)) {
    *message = claim_message(*claim, channels);
    return kExitPortsClaimed;
  }

  *lock = InstanceLock::acquire(setup.lock_path, message);
  if (!lock->held()) return kExitAlreadyRunning;
  return 0;
}

}  // namespace kestrivo::machine::linuxpc
