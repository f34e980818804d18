// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel path keeps a drive to itself while it takes its firmware.
//
// Before the screen, a drive that something else uses is not offered
// (drive_in_use.h). From the first download block until kestrivo ends, the
// drive being flashed is taken from the sr driver, so that nothing that
// opens /dev/srN (udev's cdrom_id, udisks, an automounter, blkid) can send
// it a command between our blocks; its sg node stays ours. DriveHolds is
// the one place that changes the kernel's drives (that and the media
// polling) and puts everything back; a record of what it changed lies in
// kestrivo's folder under /run (hold_record.h), so that the next start
// mends what a SIGKILL left.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "linux/drive_in_use.h"
#include "linux/hold_record.h"
#include "linux/kernel_tree.h"
#include "machine/ide/passthrough.h"

namespace kestrivo::machine::linuxpc {

// Everything kestrivo changed of the kernel's drives, and its part of the
// record. Every call is safe from several threads: one DriveHolds may serve
// the workers of many drives at once, or each worker may have its own on
// the same folder (each keeps the record's lines of its own drives, and
// leaves the others'). A drive is held by one DriveHolds at a time.
class DriveHolds {
 public:
  // `run_dir` is kestrivo's folder (open_run_dir), where the record is
  // kept; without one (-1) nothing is taken from sr, since a SIGKILL would
  // leave the drive without its block device and nobody would know.
  DriveHolds(int run_dir, KernelTree tree = {});
  ~DriveHolds();  // everything back, as restore() does
  DriveHolds(const DriveHolds &) = delete;
  DriveHolds &operator=(const DriveHolds &) = delete;

  // The block layer's media polling off for the device at `hctl`, while
  // kestrivo runs (the value before it is recorded first).
  void quiet_polling(const std::string &hctl);
  // Takes the device at `hctl` from sr. True when no block device is left
  // to open it by (it had none, or it was unbound); false with *why.
  bool take(const std::string &hctl, std::string *why);
  bool taken(const std::string &hctl) const;
  // The device back to sr, and its polling as it was; the record follows.
  void give_back(const std::string &hctl);
  // All of it back. Each drive given back, or that could not be, is a line
  // in lines().
  void restore();
  std::vector<std::string> lines() const;

 private:
  struct Change : HeldChange {
    int last_write = -1;  // the signals' slot that gives it back at the end
  };
  Change &change_of(const std::string &hctl);
  bool record();  // false when the record could not be written
  void undo(Change &c);

  const int run_dir_;
  const KernelTree tree_;
  mutable std::mutex mutex_;
  std::vector<Change> changes_;
  std::vector<std::string> lines_;
  bool restored_ = false;
};

// At the start, with the lock held: what a kestrivo before this one
// recorded and could not put back (it was killed) is put back now. Returns
// the lines to say on standard error, one for each thing mended or not.
std::vector<std::string> mend_left_behind(int run_dir, const KernelTree &tree = {});

// The transport of a drive on the kernel path: its first download block
// takes it from sr (DriveHolds::take) before a byte of the image goes; a
// drive that cannot be taken gets none, and the program sees the block
// fail. A block that fails gives the drive back at once: the transfer is
// over.
class HeldTransport : public ide::ScsiTransport {
 public:
  HeldTransport(std::shared_ptr<ide::ScsiTransport> inner, DriveHolds &holds, std::string hctl,
                std::string node);
  ide::ScsiReply execute(const ide::ScsiRequest &request) override;
  std::vector<uint8_t> inquiry_data() override { return inner_->inquiry_data(); }
  std::vector<uint8_t> identify_packet() override { return inner_->identify_packet(); }
  // Why the drive could not be taken, for standard error once the terminal
  // is the user's again; empty when it could.
  const std::string &refusal() const { return refusal_; }

 private:
  std::shared_ptr<ide::ScsiTransport> inner_;
  DriveHolds &holds_;
  std::string hctl_, node_, refusal_;
};

}  // namespace kestrivo::machine::linuxpc
