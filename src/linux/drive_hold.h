// The kernel path keeps a drive to itself while it takes its firmware.
//
// Before the screen, a drive whose medium is mounted or whose sr or sg node
// another program holds open is not offered. From the first download block
// until kestrivo ends, the drive being flashed is taken from the sr driver,
// so that nothing that opens /dev/srN (udev's cdrom_id, udisks, an
// automounter, blkid) can send it a command between our blocks; its sg node
// stays ours. DriveHolds is the one place that changes the kernel's drives
// (that and the media polling) and puts everything back; a record of what
// it changed lies in kestrivo's folder under /run, so that the next start
// mends what a SIGKILL left.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "linux/exit_status.h"
#include "linux/sg_devices.h"
#include "machine/ide/passthrough.h"

namespace kestrivo::machine::linuxpc {

// Where the kernel's trees are: a test's fake ones, or the kernel's own.
struct HostTree {
  std::string sys = "/sys";
  std::string proc = "/proc";
  // Writes `text` to a sysfs attribute; returns 0 or an errno. The kernel
  // acts on the write (unbind, bind), which a fake tree has to play itself.
  std::function<int(const std::string &path, const std::string &text)> write;
};

// Why `device` may not be flashed now, as the rest of a line after its
// name: "its medium is mounted on /mnt/cd: unmount it (umount /mnt/cd)",
// "cdrecord (process 812) has /dev/sr0 open: close that program". Empty
// when nothing else uses it.
std::string in_use(const SgDevice &device, const HostTree &tree = {});

// Everything kestrivo changed of the kernel's drives, and the record of it.
class DriveHolds {
 public:
  // `run_dir` is kestrivo's folder (open_run_dir), where the record is
  // kept; without one (-1) nothing is taken from sr, since a SIGKILL would
  // leave the drive without its block device and nobody would know.
  DriveHolds(int run_dir, HostTree tree = {});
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
  const std::vector<std::string> &lines() const { return lines_; }

 private:
  struct Change {
    std::string hctl;
    bool unbound = false;
    bool polling = false;
    long poll_before = 0;
  };
  Change *find(const std::string &hctl);
  bool record();  // false when the record could not be written
  void undo(Change &c, bool polling_too);

  int run_dir_;
  HostTree tree_;
  std::vector<Change> changes_;
  std::vector<std::string> lines_;
  bool restored_ = false;
};

// At the start, with the lock held: what a kestrivo before this one
// recorded and could not put back (it was killed) is put back now. Returns
// the lines to say on standard error, one for each thing mended or not.
std::vector<std::string> mend_left_behind(int run_dir, const HostTree &tree = {});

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

// The record's name in kestrivo's folder.
inline constexpr const char *kHoldRecord = "drives";

}  // namespace kestrivo::machine::linuxpc
