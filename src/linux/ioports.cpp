// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/ioports.h"

#include <cctype>
#include <cstdlib>

namespace kestrivo::machine::linuxpc {

namespace {

bool parse_hex(std::string_view s, uint32_t *value) {
  if (s.empty() || s.size() > 8) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    v = v * 16 + uint32_t(std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                                                                       : (c | 0x20) - 'a' + 10);
  }
  *value = v;
  return true;
}

// "0000:00:01.1" or "00:01.1": a PCI function, the owner of its resources
// whether or not a driver is bound (a bound driver shows as a child region).
bool is_pci_function(std::string_view name) {
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 2 != name.size() || !std::isdigit(name[dot + 1]))
    return false;
  int colons = 0;
  for (size_t i = 0; i < dot; ++i) {
    if (name[i] == ':') ++colons;
    else if (!std::isxdigit(static_cast<unsigned char>(name[i]))) return false;
  }
  return colons == 1 || colons == 2;
}

// Regions that only say where the ports are, not who drives them: the bus
// windows, and for the primary and secondary channels the PCI function of
// the IDE controller their legacy ports belong to.
bool is_container(std::string_view name, bool tertiary) {
  return name.starts_with("PCI Bus ") || (!tertiary && is_pci_function(name));
}

// Names of the kernel's ATA and IDE drivers, whose advice is to unload them.
bool is_disk_driver(std::string_view name) {
  for (std::string_view prefix : {"ata", "pata_", "sata_", "libata", "ide", "ahci", "pdc_", "ata_"})
    if (name.starts_with(prefix)) return true;
  return false;
}

}  // namespace

std::optional<std::vector<IoRegion>> parse_ioports(std::string_view text, std::string *problem) {
  std::vector<IoRegion> regions;
  std::vector<size_t> open;  // the open region of each level, as an index into regions
  auto fail = [&](int line, const char *why) -> std::optional<std::vector<IoRegion>> {
    if (problem) *problem = "line " + std::to_string(line) + " " + why;
    return std::nullopt;
  };
  int number = 0;
  while (!text.empty()) {
    ++number;
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);

    const size_t indent = line.find_first_not_of(' ');
    if (indent == std::string_view::npos || indent % 2 != 0) return fail(number, "is not a port range");
    const size_t dash = line.find('-', indent);
    const size_t colon = line.find(" : ", indent);
    IoRegion r;
    if (dash == std::string_view::npos || colon == std::string_view::npos || dash > colon ||
        !parse_hex(line.substr(indent, dash - indent), &r.first) ||
        !parse_hex(line.substr(dash + 1, colon - dash - 1), &r.last) || r.last < r.first ||
        r.first > 0xFFFF)
      return fail(number, "is not a port range");
    r.depth = int(indent / 2);
    r.name = std::string(line.substr(colon + 3));
    if (r.name.empty()) return fail(number, "names nothing");
    for (char c : r.name)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return fail(number, "is not a port range");
    if (size_t(r.depth) > open.size()) return fail(number, "is indented below no region");
    open.resize(size_t(r.depth));
    if (!open.empty()) {
      const IoRegion &parent = regions[open.back()];
      if (r.first < parent.first || r.last > parent.last) return fail(number, "lies outside its parent");
    }
    regions.push_back(std::move(r));
    open.push_back(regions.size() - 1);
  }
  if (regions.empty()) return fail(1, "is missing: the list is empty");
  return regions;
}

std::optional<PortClaim> find_claim(const std::vector<IoRegion> &regions,
                                    const ChannelTable &channels) {
  for (int c = 0; c < 3; ++c) {
    const IdeChannel &ch = channels.channel[c];
    uint16_t ports[9];
    for (int i = 0; i < 8; ++i) ports[i] = uint16_t(ch.base + i);
    ports[8] = ch.control();
    for (uint16_t port : ports) {
      // The innermost region over the port names its driver.
      const IoRegion *holder = nullptr;
      for (const IoRegion &r : regions)
        if (port >= r.first && port <= r.last && !is_container(r.name, c == 2) &&
            (!holder || r.depth >= holder->depth))
          holder = &r;
      if (holder) return PortClaim{c, port, holder->name};
    }
  }
  return std::nullopt;
}

std::string claim_message(const PortClaim &claim, const ChannelTable &channels) {
  const IdeChannel &ch = channels.channel[claim.channel];
  std::string text = "kestrivo: the " + std::string(ch.name) + " IDE channel (ports " +
                     ch.ports_text() + ") is held by the kernel driver " + claim.claimant + ": ";
  if (is_disk_driver(claim.claimant) || claim.channel < 2)
    return text + "unload it (modprobe -r " + claim.claimant + ") or boot a system without it";
  // A tertiary base on the machine's own devices is a mistyped pXXX.
  return "kestrivo: the " + std::string(ch.name) + " IDE channel (ports " + ch.ports_text() +
         ") lies on ports of " + claim.claimant +
         " (/proc/ioports): give the tertiary channel's real base with pXXX iXX";
}

}  // namespace kestrivo::machine::linuxpc
