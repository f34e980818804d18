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
  std::string hctl() const;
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
// By default the CD/DVD devices (type 05h) fill positions 0, 1, 2, ... in
// their order; with --drive only the named devices, where named.
Placement place_devices(const std::vector<SgDevice> &devices, const PathOptions &options);

// "primary master", ... for positions 0 to 5.
const char *position_name(int position);

}  // namespace kestrivo::machine::linuxpc
