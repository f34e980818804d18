// SPDX-License-Identifier: GPL-2.0-or-later
// The CGA's mode control register (port 3D8h) on the port bus: write-only,
// it reads as a floating bus. It keeps every value the program wrote (the
// BIOS's own writes on a mode set are not among them).
#pragma once

#include <cstdint>
#include <vector>

#include "machine/bus.h"

namespace kestrivo::machine {

class ModeControlRegister : public PortDevice {
 public:
  bool claims(uint16_t port) const override { return port == 0x3D8; }
  uint8_t in8(uint16_t) override { return 0xFF; }
  void out8(uint16_t, uint8_t value) override { writes_.push_back(value); }
  const std::vector<uint8_t> &writes() const { return writes_; }

 private:
  std::vector<uint8_t> writes_;
};

}  // namespace kestrivo::machine
