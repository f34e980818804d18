// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/ide/scsi.h"

namespace kestrivo::machine::ide {

std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq) {
  std::vector<uint8_t> s(SENSE_LENGTH, 0);
  s[0] = 0x70;
  s[2] = key;
  // Counts only the bytes after byte 7: 18 - 8 = 10.
  s[7] = SENSE_LENGTH - 8;  // additional sense length
  s[12] = asc;
  s[13] = ascq;
  return s;
}

int sense_key_of(const std::vector<uint8_t> &sense) {
  if (sense.empty()) return -1;
  // Bit 7 is a validity flag, not part of the format, so F0h reads as 70h.
  switch (sense[0] & 0x7F) {
    case 0x70:
    case 0x71: return sense.size() > 2 ? sense[2] & 0x0F : -1;
    case 0x72:
    // Descriptor data keeps the key in byte 1, not byte 2.
    case 0x73: return sense.size() > 1 ? sense[1] & 0x0F : -1;
    default: return -1;
  }
}

}  // namespace kestrivo::machine::ide
