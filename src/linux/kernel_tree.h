// SPDX-License-Identifier: GPL-2.0-or-later
// Where kestrivo reads the kernel's trees (sysfs and /proc) and writes its
// attributes: the one seam through which the kernel path sees its drives. A
// test builds a fake tree and plays the kernel in `write`.
#pragma once

#include <functional>
#include <string>

namespace kestrivo::machine::linuxpc {

struct KernelTree {
  std::string sys = "/sys";
  std::string proc = "/proc";
  // Writes `text` to a sysfs attribute; returns 0 or an errno. The kernel
  // acts on the write (unbind, bind), which a fake tree has to play itself.
  std::function<int(const std::string &path, const std::string &text)> write;

  std::string sg_class() const { return sys + "/class/scsi_generic"; }
  // The SCSI device H:C:T:L, and the sr driver's bind and unbind files.
  std::string scsi_device(const std::string &hctl) const { return sys + "/bus/scsi/devices/" + hctl; }
  std::string sr_bind() const { return sys + "/bus/scsi/drivers/sr/bind"; }
  std::string sr_unbind() const { return sys + "/bus/scsi/drivers/sr/unbind"; }
  // The block layer's media polling of the block device `block` ("sr0"):
  // the interval in ms, 0 for none, -1 for the kernel's default.
  std::string polling_file(const std::string &block) const {
    return sys + "/block/" + block + "/events_poll_msecs";
  }
  std::string mountinfo() const { return proc + "/self/mountinfo"; }
  // Who holds which I/O ports.
  std::string ioports() const { return proc + "/ioports"; }

  // The driver the device is bound to ("sr"), "" when none.
  std::string driver_of(const std::string &hctl) const;
  // The device's block device ("sr0"), "" when it has none.
  std::string block_of(const std::string &hctl) const;
  // The polling of the device's block device; false when it has none, or
  // no such attribute, or what it holds is no interval.
  bool polling_of(const std::string &hctl, long *msecs) const;
  // Sets it; false when there is no block device or the write fails.
  bool set_polling(const std::string &hctl, long msecs) const;
  int write_attr(const std::string &path, const std::string &text) const;
};

// The first line of a file, without its newline; "" when it cannot be read.
std::string first_line(const std::string &file);

// A decimal number of at most 10 characters, at least `low`.
bool decimal(const std::string &text, long *value, long low);

}  // namespace kestrivo::machine::linuxpc
