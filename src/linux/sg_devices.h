// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel path's choices: which of the kernel's CD/DVD devices stands at
// which of the program's six positions, and the options that say so.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "linux/kernel_tree.h"

namespace kestrivo::machine::linuxpc {

// One SCSI generic device as sysfs shows it.
struct SgDevice {
  std::string name;  // "sg1"
  std::string node;  // "/dev/sg1"
  int host = 0, channel = 0, target = 0, lun = 0;
  int type = -1;       // SCSI peripheral device type; 5 for CD/DVD
  std::string vendor, model, rev;  // as sysfs gives them, trimmed
  std::string block;   // "sr0" when sr_mod has it as a block device; "" otherwise
  bool libata = false; // behind libata, which translates ATA PASS-THROUGH
  // The IDE channel at the compatibility ports whose master (target 0) or
  // slave (target 1) this is: 0 primary (1F0h), 1 secondary (170h); -1 for
  // any other (AHCI, USB, a channel in PCI native mode).
  int legacy_channel = -1;
  std::string hctl() const;
  // The position of a drive on a legacy channel, as on the ports; -1 for
  // any other.
  int legacy_position() const;
};

inline constexpr const char *kSgClass = "/sys/class/scsi_generic";

// Every sg device of the kernel, in (host, channel, target, LUN) order.
std::vector<SgDevice> list_sg_devices(const KernelTree &tree = {});

enum class Path { automatic, ports, kernel };

// The options kestrivo takes before the program's own command line:
//   --ports                     the IDE ports themselves
//   --kernel                    the kernel's CD/DVD devices
//   --drive=N:/dev/sgM          that device at position N (0-5); only the
//                               positions given are filled. Implies --kernel.
struct PathOptions {
  Path path = Path::automatic;
  std::vector<std::pair<int, std::string>> placed;
  std::string error;  // non-empty: the one-line complaint
};
// Takes kestrivo's own options out of argv (argc shrinks), leaving the
// program's command line.
PathOptions take_path_options(int *argc, char **argv);

// What stands at each of the six positions: an index into `devices`, or -1.
struct Placement {
  std::array<int, 6> at{-1, -1, -1, -1, -1, -1};
  std::vector<std::string> left_out;  // CD/DVD devices beyond position 5
  std::string error;
};
// By default a CD/DVD device (type 05h) on a legacy IDE channel stands at
// that channel's position, as on the ports, and the others fill the
// positions left, lowest first, in their order; with --drive only the named
// devices, where named.
Placement place_devices(const std::vector<SgDevice> &devices, const PathOptions &options);

// "primary master", ... for positions 0 to 5.
const char *position_name(int position);

}  // namespace kestrivo::machine::linuxpc
