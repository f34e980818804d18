// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/kernel_rights.h"

#include <fcntl.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrivo::machine::linuxpc {

bool effective_has_sys_rawio() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  // A failed query counts as lacking the right, so the run is refused rather than let through.
  if (::syscall(SYS_capget, &header, data) != 0) return false;
  return (data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective & CAP_TO_MASK(CAP_SYS_RAWIO)) != 0;
}

std::optional<std::string> kernel_rights_refusal(const std::vector<SgDevice> &devices,
                                                 const Placement &placement,
                                                 const RightsSetup &setup) {
  const bool rawio = setup.has_sys_rawio ? setup.has_sys_rawio() : effective_has_sys_rawio();
  if (!rawio)
    return std::string(
        "kestrivo: the kernel passes the firmware download (a vendor command) only to a caller "
        "with CAP_SYS_RAWIO, whatever the mode of /dev/sg*: run kestrivo as root");
  for (int i : placement.at) {
    if (i < 0) continue;
    const SgDevice &d = devices[size_t(i)];
    if (d.block.empty()) continue;  // no block device: nothing polls it
    const std::string file = setup.tree.polling_file(d.block);
    auto refuse = [&](int err) {
      return "kestrivo: cannot stop the media polling of " + d.node + " (" + file + ": " +
             std::strerror(err) +
             "), which would send the drive commands between the download's blocks: run "
             "kestrivo as root";
    };
    const int rfd = ::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (rfd < 0) {
      if (errno == ENOENT) continue;  // a kernel without it polls nothing of its own
      return refuse(errno);
    }
    char text[24] = {0};
    const ssize_t n = ::read(rfd, text, sizeof text - 1);
    ::close(rfd);
    // Polling that is off already needs no right; -1 is the kernel's default
    // interval, which may poll.
    if (n > 0 && std::strtol(text, nullptr, 10) == 0) continue;
    const int fd = ::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return refuse(errno);
    ::close(fd);
  }
  return std::nullopt;
}

}  // namespace kestrivo::machine::linuxpc
