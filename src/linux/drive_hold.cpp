// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/drive_hold.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "machine/ide/scsi.h"
#include "terminal/signals.h"

namespace kestrivo::machine::linuxpc {

namespace {

// A write that goes through is not taken as proof: the device counts as bound only when the tree
// names sr as its driver afterwards. *why is filled only on false, with the system's error text or
// the fixed sentence, and the callers put it into the line for the user.
bool bind_to_sr(const KernelTree &tree, const std::string &hctl, std::string *why) {
  if (int err = tree.write_attr(tree.sr_bind(), hctl)) {
    *why = std::strerror(err);
    return false;
  }
  if (tree.driver_of(hctl) != "sr") {
    *why = "the sr driver did not take it";
    return false;
  }
  return true;
}

// The last resort: a signal that ends the process some other way than the
// ones the terminal holds (SIGUSR1, SIGPIPE, SIGSEGV, ...) still gives the
// drive back to sr, through sr's bind file opened now. What else was
// changed is left to the next start, through the record.
int arm_last_resort(const KernelTree &tree, const std::string &hctl) {
  // The descriptor is opened ahead of time and goes with the address into the slot. If the open
  // fails the result is -1, and take() still succeeds without this net.
  const int fd = ::open(tree.sr_bind().c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  return fd < 0 ? -1 : terminal::last_write_add(fd, hctl);
}

}  // namespace

// --------------------------------------------------------- holds

DriveHolds::DriveHolds(int run_dir, KernelTree tree) : run_dir_(run_dir), tree_(std::move(tree)) {}

DriveHolds::~DriveHolds() {
  if (!restored_) restore();
}

// The caller holds mutex_. There is one entry for each address, made empty at the first call. The
// reference lasts only until another entry is added, since push_back may move the vector.
DriveHolds::Change &DriveHolds::change_of(const std::string &hctl) {
  for (Change &c : changes_)
    if (c.hctl == hctl) return c;
  changes_.push_back({});
  changes_.back().hctl = hctl;
  return changes_.back();
}

// An entry alone does not mean taken: a drive whose polling was stopped, or which was given back,
// has one with `unbound` false.
bool DriveHolds::taken(const std::string &hctl) const {
  std::lock_guard<std::mutex> hold(mutex_);
  for (const Change &c : changes_)
    if (c.hctl == hctl) return c.unbound;
  return false;
}

// A copy, so that the caller can walk the lines while a worker adds another.
std::vector<std::string> DriveHolds::lines() const {
  std::lock_guard<std::mutex> hold(mutex_);
  return lines_;
}

// The caller holds mutex_. The copy into HeldChange drops last_write, a slot number that means
// nothing to another process.
bool DriveHolds::record() {
  if (run_dir_ < 0) return false;
  return update_record(run_dir_, std::vector<HeldChange>(changes_.begin(), changes_.end()));
}

void DriveHolds::quiet_polling(const std::string &hctl) {
  std::lock_guard<std::mutex> hold(mutex_);
  long before = 0;
  // A device with no interval to read gets no entry, so nothing is recorded or restored for it.
  if (!tree_.polling_of(hctl, &before)) return;
  Change &c = change_of(hctl);
  c.polling = true;
  c.poll_before = before;
  (void)record();
  // When the kernel refuses the change, the claim is withdrawn, or undo() would later write an
  // interval that was never replaced.
  if (!tree_.set_polling(hctl, 0)) {
    c.polling = false;
    (void)record();
  }
}

bool DriveHolds::take(const std::string &hctl, std::string *why) {
  std::lock_guard<std::mutex> hold(mutex_);
  // Each download block comes through here, so from the second one on this returns before any
  // sysfs or record work.
  for (const Change &c : changes_)
    if (c.hctl == hctl && c.unbound) return true;
  const std::string driver = tree_.driver_of(hctl);
  if (driver != "sr") {
    // No sr, no block device: nothing can open it by one.
    if (tree_.block_of(hctl).empty()) return true;
    *why = "its block device belongs to the driver " + (driver.empty() ? std::string("?") : driver);
    return false;
  }
  // Tested apart from record(), which would fail too but sets no errno for a missing folder, so
  // the message further down would give a wrong reason.
  if (run_dir_ < 0) {
    *why = "kestrivo has no folder of its own under /run to keep a record in";
    return false;
  }
  Change &c = change_of(hctl);
  // Recorded before it is done: a SIGKILL right after the unbind must not
  // leave a drive nobody knows about.
  c.unbound = true;
  // Unlike in quiet_polling(), a failed record stops the work here. The flag is cleared again so
  // that undo() does not bind a drive that never left sr.
  if (!record()) {
    *why = std::string("cannot write the record in kestrivo's folder (") + std::strerror(errno) + ")";
    c.unbound = false;
    return false;
  }
  const std::string unbind = tree_.sr_unbind();
  const int err = tree_.write_attr(unbind, hctl);
  // Both tests are needed: the write can report success while a driver still holds the device. The
  // flag is then cleared and the record written again without it.
  if (err || !tree_.driver_of(hctl).empty()) {
    *why = err ? unbind + ": " + std::strerror(err) : std::string("the sr driver kept it");
    c.unbound = false;
    (void)record();
    return false;
  }
  c.last_write = arm_last_resort(tree_, hctl);
  return true;
}

// The caller holds mutex_. A flag is cleared only when its part is back, so a flag still set means
// work left over, and a second call repeats just that part.
void DriveHolds::undo(Change &c) {
  if (c.unbound) {
    // The slot is dropped before the bind, so that a signal arriving later does not bind a drive
    // that is already back.
    terminal::last_write_remove(c.last_write);
    c.last_write = -1;
    std::string why;
    if (bind_to_sr(tree_, c.hctl, &why)) {
      const std::string block = tree_.block_of(c.hctl);
      lines_.push_back("kestrivo: " + c.hctl + " is the sr driver's again" +
                       (block.empty() ? std::string() : " (/dev/" + block + ")"));
      c.unbound = false;
    } else {
      // `unbound` stays true here: the record keeps the drive, and a later restore() tries again.
      // The line gives the user the command to do it by hand.
      lines_.push_back("kestrivo: cannot give " + c.hctl + " back to the sr driver (" + why +
                       "): echo " + c.hctl + " > " + tree_.sr_bind());
    }
  }
  // A new sr device comes with the kernel's default polling: the value
  // before us goes onto it.
  if (c.polling && !c.unbound && tree_.set_polling(c.hctl, c.poll_before)) c.polling = false;
}

// Does nothing for a drive that is not taken. For a taken one undo() puts the polling back as
// well.
void DriveHolds::give_back(const std::string &hctl) {
  std::lock_guard<std::mutex> hold(mutex_);
  for (Change &c : changes_) {
    if (c.hctl != hctl || !c.unbound) continue;
    undo(c);
    (void)record();
  }
}

void DriveHolds::restore() {
  std::lock_guard<std::mutex> hold(mutex_);
  restored_ = true;
  for (Change &c : changes_) undo(c);
  // What could not be put back stays in the record for the next start.
  (void)record();
  // Only entries with work left survive, so finished drives are not touched by another restore().
  std::vector<Change> left;
  for (const Change &c : changes_)
    if (c.any()) left.push_back(c);
  changes_ = left;
}

// --------------------------------------------------------- the next start

std::vector<std::string> mend_left_behind(int run_dir, const KernelTree &tree) {
  std::vector<std::string> lines;
  if (run_dir < 0) return lines;
  std::vector<HeldChange> recorded;
  std::string why;
  // Returns before write_record(), so a record that cannot be read stays on disk as it is.
  if (!read_record(run_dir, &recorded, &why)) {
    lines.push_back(std::string("kestrivo: ignored the record ") + kHoldRecord +
                    " in kestrivo's folder (" + why + ")");
    return lines;
  }
  std::vector<HeldChange> left;
  for (HeldChange r : recorded) {
    if (!std::filesystem::exists(tree.scsi_device(r.hctl))) continue;  // that device is gone
    // Only a device without a driver is bound. If one has it already, nothing is left to mend and
    // the flag just goes.
    if (r.unbound && tree.driver_of(r.hctl).empty()) {
      if (bind_to_sr(tree, r.hctl, &why)) {
        const std::string block = tree.block_of(r.hctl);
        lines.push_back("kestrivo: gave " + r.hctl + " back to the sr driver" +
                        (block.empty() ? std::string() : " (/dev/" + block + ")") +
                        ": a kestrivo before this one had taken it for a flash and was killed");
        r.unbound = false;
      } else {
        lines.push_back("kestrivo: cannot give " + r.hctl + " back to the sr driver (" + why +
                        "), which a killed kestrivo had taken it from: echo " + r.hctl + " > " +
                        tree.sr_bind());
      }
    } else {
      r.unbound = false;
    }
    // While the drive is still unbound its interval is not tried; the entry then goes back into
    // the record with both flags.
    if (r.polling && !r.unbound) {
      if (tree.set_polling(r.hctl, r.poll_before)) {
        lines.push_back("kestrivo: media polling of " + r.hctl + " back to " +
                        std::to_string(r.poll_before) + " ms, as before a kestrivo that was killed");
        r.polling = false;
      } else if (!tree.block_of(r.hctl).empty()) {
        r.polling = false;  // a block device that takes no interval: nothing to keep
      }
    }
    if (r.any()) left.push_back(r);  // the polling once it is bound again
  }
  (void)write_record(run_dir, left);
  return lines;
}

// --------------------------------------------------------- the transport

HeldTransport::HeldTransport(std::shared_ptr<ide::ScsiTransport> inner, DriveHolds &holds,
                             std::string hctl, std::string node)
    : inner_(std::move(inner)), holds_(holds), hctl_(std::move(hctl)), node_(std::move(node)) {}

ide::ScsiReply HeldTransport::execute(const ide::ScsiRequest &request) {
  // The test for an empty packet comes first, as cdb[0] may not be read without it. All commands
  // but the download pass straight through, whether the drive is taken or not.
  if (request.cdb.empty() || request.cdb[0] != ide::OP_DOWNLOAD) return inner_->execute(request);
  std::string why;
  if (!holds_.take(hctl_, &why)) {
    refusal_ = "kestrivo: no byte of the image went to " + node_ + " [" + hctl_ +
               "]: it could not be taken from the sr driver (" + why + ")";
    // The inner transport is not called, so the caller sees a lost command while refusal_ keeps
    // the real reason.
    return ide::ScsiReply{ide::ScsiReply::Outcome::failed, 0, {}, {}, 0};
  }
  ide::ScsiReply reply = inner_->execute(request);
  // GOOD status alone is not enough: a residue above 0 means that part of the block was not
  // transferred.
  const bool block_taken = reply.outcome == ide::ScsiReply::Outcome::completed &&
                           reply.status == ide::SCSI_GOOD && reply.residue == 0;
  if (!block_taken) holds_.give_back(hctl_);
  return reply;
}

}  // namespace kestrivo::machine::linuxpc
