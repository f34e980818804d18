#include "support/sim_drives.h"

namespace kestrivo::test {

using namespace machine::ide;

DriveConfig cdrw(const char *faults) {
  DriveConfig d;
  d.kind = Kind::cdrw;
  d.faults = parse_faults(faults).value();
  return d;
}

DriveConfig disk() {
  DriveConfig d;
  d.kind = Kind::ata_disk;
  return d;
}

IdeConfig with_drives(std::initializer_list<std::pair<int, DriveConfig>> drives) {
  IdeConfig cfg = standard_ide();
  for (auto &[pos, d] : drives) cfg.channels[size_t(pos / 2)].device[size_t(pos % 2)] = d;
  return cfg;
}

}  // namespace kestrivo::test
