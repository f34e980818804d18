// SPDX-License-Identifier: GPL-2.0-or-later
// An ATA hard disk, only as far as a probe sees it: its signature, IDENTIFY
// DEVICE, and ABRT for IDENTIFY PACKET DEVICE, PACKET and anything else.
#pragma once

#include "machine/ide/drive.h"

namespace kestrivo::machine::ide {

class AtaDisk : public Drive {
 public:
  AtaDisk(Clock &clock, const DriveConfig &config);

 protected:
  void set_signature() override;
  uint8_t ready_status() const override { return ST_DRDY | ST_DSC; }
  bool packet_device() const override { return false; }
  void cmd_identify_device() override { answer_identify(); }
  std::vector<uint8_t> identify_data() const override;

 private:
  DriveConfig config_;
};

}  // namespace kestrivo::machine::ide
