// SPDX-License-Identifier: GPL-2.0-or-later
// The simulated CD-RW as a SCSI target: each command goes to the drive
// model through its task-file registers, the way a host adapter would move
// it (PACKET, the CDB, the data blocks the drive asks for), and a CHECK
// CONDITION brings its sense with it (REQUEST SENSE at once, as the
// kernel's ATAPI layer does). Behind a passthrough drive in tests, and the
// backstore of the kernel's target subsystem in the qemu kit.
#pragma once

#include <string>
#include <vector>

#include "machine/ide/cdrw.h"
#include "machine/ide/passthrough.h"

namespace kestrivo::machine::ide {

class CdrwTarget : public ScsiTransport {
 public:
  // `clock` is the drive's own: virtual in tests, real in the backstore.
  CdrwTarget(Clock &clock, const DriveConfig &config);
  ScsiReply execute(const ScsiRequest &request) override;
  std::vector<uint8_t> inquiry_data() override;
  CdrwDrive &drive() { return drive_; }
  // Lets the drive's own time move on to its clock's now: a programming
  // whose time has come starts or ends (and writes its flash file). The
  // drive's getters only look.
  void run_due() { drive_.run_due(clock_.now_us()); }
  // Every protocol slip the drive saw of this host: none, or the target
  // drives the model wrong.
  const std::vector<std::string> &slips() const { return slips_; }

 private:
  // Lets the drive's time pass until BSY clears; false when it never will.
  bool settle(uint8_t *status);
  ScsiReply run(const ScsiRequest &request);

  Clock &clock_;
  CdrwDrive drive_;
  std::vector<std::string> slips_;
};

}  // namespace kestrivo::machine::ide
