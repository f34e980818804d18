// SPDX-License-Identifier: GPL-2.0-or-later
// A drive reached through the kernel's SCSI generic layer: SG_IO on its
// /dev/sg node. The transport of a passthrough drive on the kernel path.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "linux/sg_devices.h"
#include "machine/ide/passthrough.h"

namespace kestrivo::machine::linuxpc {

class SgTransport : public ide::ScsiTransport {
 public:
  // Opens `device` O_RDWR | O_NONBLOCK | O_EXCL (no other sg user while we
  // have it) and reads its INQUIRY data, and its IDENTIFY PACKET DEVICE
  // data where libata can pass an ATA command through. Every command gets
  // `timeout_ms`. Null on failure, with the one-line reason in *error.
  static std::unique_ptr<SgTransport> open(const SgDevice &device, uint32_t timeout_ms,
                                           std::string *error);
  ~SgTransport() override;
  SgTransport(const SgTransport &) = delete;
  SgTransport &operator=(const SgTransport &) = delete;

  ide::ScsiReply execute(const ide::ScsiRequest &request) override;
  std::vector<uint8_t> inquiry_data() override { return inquiry_; }
  std::vector<uint8_t> identify_packet() override { return identify_; }

 private:
  SgTransport(int fd, uint32_t timeout_ms) : fd_(fd), timeout_ms_(timeout_ms) {}
  int fd_;
  uint32_t timeout_ms_;
  std::vector<uint8_t> inquiry_, identify_;
};

// What sg_io_hdr's status fields and the ioctl's errno mean for a command
// (the kernel's own codes: host byte, driver byte).
ide::ScsiReply::Outcome sg_outcome(int ioctl_errno, int host_status, int driver_status);

}  // namespace kestrivo::machine::linuxpc
