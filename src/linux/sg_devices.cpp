// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/sg_devices.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <tuple>

namespace kestrivo::machine::linuxpc {

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened gives an empty line, the same as an empty file. Trailing blanks go
// because SCSI pads vendor and model to a fixed width.
std::string read_line(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && (line.back() == ' ' || line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

bool parse_int(const std::string &text, int *value) {
  // Nine digits at most keep stoi within an int: 999999999 fits, and a longer text is refused
  // before it could throw. On failure *value is left as it was.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  *value = std::stoi(text);
  return true;
}

// The IDE channel of a libata port, when it is one of a PCI IDE controller
// (class 01h, subclass 01h) at the compatibility ports: libata numbers a
// PCI IDE controller's ports 1 (primary) and 2 (secondary) (port_no), and
// the interface byte of the class says, bit 0 for the primary and bit 2 for
// the secondary, whether that channel is in native mode (its ports set by
// the PCI BARs) or at the legacy ports. -1 for any other port.
int legacy_channel_of(const fs::path &ata_port) {
  int port_no = 0;
  const std::string name = ata_port.filename().string();
  if (!parse_int(read_line(ata_port / "ata_port" / name / "port_no"), &port_no)) return -1;
  if (port_no < 1 || port_no > 2) return -1;
  const std::string cls = read_line(ata_port.parent_path() / "class");  // "0x01018a"
  if (cls.size() != 8 || cls.compare(0, 6, "0x0101") != 0) return -1;
  const unsigned long interface = std::strtoul(cls.substr(6).c_str(), nullptr, 16);
  const unsigned long native = port_no == 1 ? 0x01 : 0x04;
  return (interface & native) ? -1 : port_no - 1;
}

}  // namespace

int SgDevice::legacy_position() const {
  if (legacy_channel < 0 || channel != 0 || lun != 0 || target < 0 || target > 1) return -1;
  return legacy_channel * 2 + target;
}

std::string SgDevice::hctl() const {
  char text[64];
  std::snprintf(text, sizeof text, "%d:%d:%d:%d", host, channel, target, lun);
  return text;
}

std::vector<SgDevice> list_sg_devices(const KernelTree &tree) {
  std::vector<SgDevice> out;
  std::error_code ec;
  for (const fs::directory_entry &e : fs::directory_iterator(tree.sg_class(), ec)) {
    SgDevice d;
    d.name = e.path().filename().string();
    d.node = "/dev/" + d.name;
    fs::path dev = e.path() / "device";
    // The device link ends in the SCSI device's H:C:T:L.
    std::error_code lec;
    fs::path target = fs::read_symlink(dev, lec);
    if (lec) continue;
    std::string hctl = target.filename().string();
    std::smatch m;
    static const std::regex kHctl("^(\\d+):(\\d+):(\\d+):(\\d+)$");
    if (!std::regex_match(hctl, m, kHctl)) continue;
    if (!parse_int(m[1], &d.host) || !parse_int(m[2], &d.channel) || !parse_int(m[3], &d.target) ||
        !parse_int(m[4], &d.lun))
      continue;
    if (!parse_int(read_line(dev / "type"), &d.type)) d.type = -1;
    d.vendor = read_line(dev / "vendor");
    d.model = read_line(dev / "model");
    d.rev = read_line(dev / "rev");
    for (const fs::directory_entry &b : fs::directory_iterator(dev / "block", lec)) {
      d.block = b.path().filename().string();
      break;
    }
    // libata's devices sit below an "ataN" port in the device tree, which
    // sits below its controller.
    fs::path real = fs::canonical(dev, lec);
    static const std::regex kAta("^ata\\d+$");
    if (!lec) {
      fs::path port;
      for (fs::path up = real; up.has_relative_path() && up != up.parent_path(); up = up.parent_path())
        if (std::regex_match(up.filename().string(), kAta)) {
          port = up;
          break;
        }
      d.libata = !port.empty();
      if (d.libata) d.legacy_channel = legacy_channel_of(port);
    }
    out.push_back(std::move(d));
  }
  std::sort(out.begin(), out.end(), [](const SgDevice &a, const SgDevice &b) {
    return std::tie(a.host, a.channel, a.target, a.lun, a.name) <
           std::tie(b.host, b.channel, b.target, b.lun, b.name);
  });
  return out;
}

// Compacts argv in place: kept is the next free slot and never passes i, so no argument is
// overwritten before it is read. Parsing goes on after a complaint, and a later one replaces it.
PathOptions take_path_options(int *argc, char **argv) {
  PathOptions o;
  bool ports = false, kernel = false;
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    std::string a = argv[i];
    if (a == "--ports") {
      ports = true;
    } else if (a == "--kernel") {
      kernel = true;
    } else if (a.rfind("--drive=", 0) == 0) {
      std::string v = a.substr(8);
      size_t colon = v.find(':');
      int pos = -1;
      // For "2:/dev/sg1" the colon is at 1, pos becomes 2 and the node is what follows. "2:" fails
      // because nothing follows the colon, "6:/dev/sg1" because the position is above 5.
      if (colon == std::string::npos || !parse_int(v.substr(0, colon), &pos) || pos > 5 ||
          v.size() == colon + 1) {
        o.error = "kestrivo: " + a + ": give a position 0 to 5 and a device, as --drive=2:/dev/sg1";
        continue;
      }
      for (auto &[p, node] : o.placed)
        if (p == pos) o.error = "kestrivo: position " + std::to_string(pos) + " is given twice";
      o.placed.emplace_back(pos, v.substr(colon + 1));
      kernel = true;
    } else if (a.rfind("--", 0) == 0) {
      // Words without a leading "--" fall through to the program, while an unknown one with it is
      // an error and is not passed on.
      o.error = "kestrivo: unknown option " + a + " (--ports, --kernel, --drive=N:/dev/sgM)";
    } else {
      argv[kept++] = argv[i];
    }
  }
  if (ports && kernel)
    o.error = "kestrivo: --ports asks for the IDE ports, --kernel and --drive for the kernel's devices: "
              "give one way";
  o.path = ports ? Path::ports : kernel ? Path::kernel : Path::automatic;
  argv[kept] = nullptr;
  *argc = kept;
  return o;
}

Placement place_devices(const std::vector<SgDevice> &devices, const PathOptions &options) {
  Placement p;
  if (options.placed.empty()) {
    // The legacy channels' drives first, at their own positions, so that a
    // CD at the secondary master is 2 here as on the ports.
    std::vector<bool> placed(devices.size(), false);
    for (size_t i = 0; i < devices.size(); ++i) {
      const int pos = devices[i].legacy_position();
      if (devices[i].type != 5 || pos < 0 || p.at[size_t(pos)] >= 0) continue;
      p.at[size_t(pos)] = int(i);
      placed[i] = true;
    }
    int next = 0;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (devices[i].type != 5 || placed[i]) continue;
      while (next < 6 && p.at[size_t(next)] >= 0) ++next;
      if (next < 6)
        p.at[size_t(next++)] = int(i);
      else
        p.left_out.push_back(devices[i].node);
    }
    return p;
  }
  for (const auto &[pos, node] : options.placed) {
    // /dev/sg1, or sg1
    std::string name = fs::path(node).filename().string();
    int found = -1;
    for (size_t i = 0; i < devices.size(); ++i)
      if (devices[i].name == name) found = int(i);
    if (found < 0) {
      p.error = "kestrivo: " + node + " is no SCSI generic device of this kernel (see " +
                std::string(kSgClass) + ")";
      return p;
    }
    if (devices[size_t(found)].type != 5) {
      // Only a CD/DVD device may stand where the program looks for one.
      p.error = "kestrivo: " + node + " is no CD/DVD device (SCSI type " +
                std::to_string(devices[size_t(found)].type) + ", not 5)";
      return p;
    }
    for (int other : p.at)
      if (other == found) {
        p.error = "kestrivo: " + node + " is given for two positions";
        return p;
      }
    p.at[size_t(pos)] = found;
  }
  return p;
}

const char *position_name(int position) {
  static const char *const names[6] = {"primary master",   "primary slave",
                                       "secondary master", "secondary slave",
                                       "tertiary master",  "tertiary slave"};
  return position >= 0 && position < 6 ? names[position] : "?";
}

}  // namespace kestrivo::machine::linuxpc
