// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/sg_transport.h"

#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "machine/ide/scsi.h"

namespace kestrivo::machine::linuxpc {

using ide::ScsiDirection;
using ide::ScsiReply;
using ide::ScsiRequest;

namespace {

// Host bytes of the SCSI midlayer.
constexpr int DID_NO_CONNECT = 0x01, DID_TIME_OUT = 0x03, DID_BAD_TARGET = 0x04;
constexpr int DRIVER_TIMEOUT = 0x06, DRIVER_SENSE = 0x08;

}  // namespace

// Sorts the three error sources in order: the ioctl's errno first, because the status fields mean
// nothing when the call itself failed, then the host byte, then the driver byte. A completed
// outcome says only that the command ran; the device may still have refused it, which the SCSI
// status and sense data tell.
ScsiReply::Outcome sg_outcome(int ioctl_errno, int host_status, int driver_status) {
  if (ioctl_errno == ENODEV || ioctl_errno == ENXIO || ioctl_errno == ENOENT)
    return ScsiReply::Outcome::gone;
  // Anything else the ioctl refuses (EINTR after the command was sent,
  // ENOMEM, EPERM) leaves the command's fate unknown: a failure.
  if (ioctl_errno) return ScsiReply::Outcome::failed;
  if (host_status == DID_NO_CONNECT || host_status == DID_BAD_TARGET) return ScsiReply::Outcome::gone;
  if (host_status == DID_TIME_OUT || (driver_status & 0x0F) == DRIVER_TIMEOUT)
    return ScsiReply::Outcome::timed_out;
  // DRIVER_SENSE only announces sense data, so it is masked off: a driver status of 0x08 leaves 0
  // and counts as completed, while 0x18 leaves 0x10 and fails.
  if (host_status != 0 || (driver_status & ~DRIVER_SENSE) != 0) return ScsiReply::Outcome::failed;
  return ScsiReply::Outcome::completed;
}

std::unique_ptr<SgTransport> SgTransport::open(const SgDevice &device, uint32_t timeout_ms,
                                               std::string *error) {
  // With O_EXCL the sg driver would wait for other users of the device to close it; O_NONBLOCK
  // makes it fail with EBUSY at once.
  int fd = ::open(device.node.c_str(), O_RDWR | O_NONBLOCK | O_EXCL | O_CLOEXEC);
  if (fd < 0) {
    int e = errno;
    *error = "kestrivo: cannot open " + device.node + " (" + std::strerror(e) + ")";
    if (e == EBUSY) *error += ": another program has it open";
    if (e == EACCES || e == EPERM) *error += ": run kestrivo as root";
    return nullptr;
  }
  int version = 0;
  // sg reports version 3.0.0 as 30000, and the SG_IO header that execute fills in belongs to
  // version 3. A node that does not know this ioctl is refused here too.
  if (::ioctl(fd, SG_GET_VERSION_NUM, &version) < 0 || version < 30000) {
    ::close(fd);
    *error = "kestrivo: " + device.node + " is no SCSI generic device";
    return nullptr;
  }
  // From here the transport owns the descriptor, so the early return below closes it through the
  // destructor.
  std::unique_ptr<SgTransport> t(new SgTransport(fd, timeout_ms));

  ScsiRequest inquiry;
  inquiry.cdb = {ide::OP_INQUIRY, 0, 0, 0, ide::INQUIRY_LENGTH, 0, 0, 0, 0, 0, 0, 0};
  inquiry.direction = ScsiDirection::in;
  inquiry.length = ide::INQUIRY_LENGTH;
  ScsiReply r = t->execute(inquiry);
  // The outcome is tested first because a command that did not complete brings no data. The
  // subtraction cannot wrap, as execute keeps the residue within the requested length.
  if (r.outcome != ScsiReply::Outcome::completed || r.status != ide::SCSI_GOOD || r.data_in.size() - r.residue < 32) {
    *error = "kestrivo: " + device.node + " does not answer INQUIRY";
    return nullptr;
  }
  r.data_in.resize(r.data_in.size() - r.residue);
  t->inquiry_ = r.data_in;

  if (device.libata) {
    // ATA PASS-THROUGH (16): IDENTIFY PACKET DEVICE, PIO data-in, one
    // 512-byte block, the length in the sector count.
    ScsiRequest id;
    // 4 << 1 puts protocol 4, PIO data-in, above the low bit. 0x0E is 0x08 (from the device) +
    // 0x04 (length in blocks) + 0x02 (length taken from the sector count), and the 1 in byte 6 is
    // that count.
    id.cdb = {ide::OP_ATA_PASS_THROUGH_16, 4 << 1, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, ide::CMD_IDENTIFY_PACKET, 0};
    id.direction = ScsiDirection::in;
    id.length = 512;
    ScsiReply ir = t->execute(id);
    // Only a whole block is kept. A drive that refuses the command or answers short still opens,
    // without identify data.
    if (ir.outcome == ScsiReply::Outcome::completed && ir.status == ide::SCSI_GOOD && ir.residue == 0 &&
        ir.data_in.size() == 512)
      t->identify_ = ir.data_in;
  }
  return t;
}

SgTransport::~SgTransport() {
  if (fd_ >= 0) ::close(fd_);
}

ScsiReply SgTransport::execute(const ScsiRequest &request) {
  ScsiReply reply;
  std::vector<uint8_t> cdb = request.cdb;
  std::vector<uint8_t> data;
  if (request.direction == ScsiDirection::out) {
    data = request.data_out;
    // Data shorter than the request is padded with zeros and longer data is cut, so the kernel
    // never reads past the buffer.
    data.resize(request.length, 0);
  } else if (request.direction == ScsiDirection::in) {
    data.assign(request.length, 0);
  }
  uint8_t sense[64] = {};

  sg_io_hdr_t h;
  std::memset(&h, 0, sizeof h);
  h.interface_id = 'S';
  h.dxfer_direction = request.direction == ScsiDirection::out  ? SG_DXFER_TO_DEV
                      : request.direction == ScsiDirection::in ? SG_DXFER_FROM_DEV
                                                               : SG_DXFER_NONE;
  h.cmd_len = uint8_t(cdb.size());
  h.cmdp = cdb.data();
  h.dxfer_len = unsigned(data.size());
  h.dxferp = data.empty() ? nullptr : data.data();
  h.mx_sb_len = sizeof sense;
  h.sbp = sense;
  h.timeout = timeout_ms_;

  // No signal may cut the wait short: the kernel would go on with the
  // command and its outcome would be lost. Signals come after it.
  sigset_t all, old;
  sigfillset(&all);
  sigprocmask(SIG_BLOCK, &all, &old);
  int rc = ::ioctl(fd_, SG_IO, &h);
  // errno is saved before the signal mask is restored, since that call could overwrite it.
  int e = rc < 0 ? errno : 0;
  sigprocmask(SIG_SETMASK, &old, nullptr);

  reply.outcome = sg_outcome(e, h.host_status, h.driver_status);
  if (reply.outcome != ScsiReply::Outcome::completed) return reply;
  reply.status = h.status;
  if (h.sb_len_wr > 0) reply.sense.assign(sense, sense + std::min<int>(h.sb_len_wr, sizeof sense));
  if (request.direction == ScsiDirection::in) reply.data_in = std::move(data);
  int resid = h.resid;
  // A negative residue, more data than asked for, counts as 0. For 96 bytes requested and a
  // residue of 60, data_in still holds 96 bytes, of which the first 36 came from the device.
  reply.residue = resid < 0 ? 0 : std::min<uint32_t>(uint32_t(resid), request.length);
  return reply;
}

}  // namespace kestrivo::machine::linuxpc
