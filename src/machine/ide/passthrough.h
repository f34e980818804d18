// SPDX-License-Identifier: GPL-2.0-or-later
// A drive position whose device is a real drive somewhere else: each packet
// command the host sends through the registers goes on to a SCSI transport
// (on Linux, SG_IO on /dev/sg*), and its outcome comes back as ATAPI
// register state: status, error register, interrupt reason, byte count.
//
// What the transport cannot carry is answered here from what is known of
// the drive: the soft reset and its signature, IDENTIFY PACKET DEVICE (the
// drive's own identify where the transport can fetch it, otherwise a
// minimal one built from its INQUIRY data), and REQUEST SENSE right after a
// CHECK CONDITION (the kernel has already fetched that sense).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "machine/ide/packet_device.h"

namespace kestrivo::machine::ide {

// One command for the drive behind the transport.
struct ScsiRequest {
  std::vector<uint8_t> cdb;
  ScsiDirection direction = ScsiDirection::none;
  uint32_t length = 0;            // bytes the command moves
  std::vector<uint8_t> data_out;  // `length` bytes for ScsiDirection::out
};

struct ScsiReply {
  enum class Outcome {
    completed,  // the drive answered: `status`, `sense`, `data_in`, `residue`
    timed_out,  // no answer within the transport's time-out
    gone,       // the drive is no longer there
    failed,     // the transport lost the command (host error, reset)
  } outcome = Outcome::completed;
  uint8_t status = 0;            // SCSI status: 00h GOOD, 02h CHECK CONDITION, ...
  std::vector<uint8_t> sense;    // sense data, when the drive gave any
  std::vector<uint8_t> data_in;  // what came in, at most `length` bytes
  uint32_t residue = 0;          // bytes of `length` that did not move
};

class ScsiTransport {
 public:
  virtual ~ScsiTransport() = default;
  virtual ScsiReply execute(const ScsiRequest &request) = 0;
  // The drive's standard INQUIRY data as read when it was opened.
  virtual std::vector<uint8_t> inquiry_data() = 0;
  // The drive's own 512 bytes of IDENTIFY PACKET DEVICE data, where the
  // transport can ask for them; empty otherwise.
  virtual std::vector<uint8_t> identify_packet() { return {}; }
};

// The most one command may move: beyond it the command is refused here.
inline constexpr uint32_t kMaxPassthroughBytes = 256 * 1024;

// IDENTIFY PACKET DEVICE data of a packet device, built from INQUIRY data,
// with `drq` as the DRQ type of word 0.
std::vector<uint8_t> minimal_identify(const std::vector<uint8_t> &inquiry,
                                      DrqType drq = DrqType::microprocessor);

class PassthroughDrive : public PacketDevice {
 public:
  PassthroughDrive(Clock &clock, const DriveConfig &config);

  // The packet commands it passes on: a row's length says how the command's
  // data is framed for the transport. An operation code without a row, or
  // whose length is not known from its packet, never reaches the drive.
  static const PacketTable &commands();

  // ---- for tests
  // Packets taken but answered here, without reaching the transport.
  uint32_t answered_here() const { return uint32_t(packets().size()) - passed_on_; }
  bool vanished() const { return !present(); }
  // The DRQ type the drive's identify data gives, which it keeps to.
  DrqType drq_type() const { return drq_; }

 protected:
  std::vector<uint8_t> identify_data() const override;
  DrqType drq() const override { return drq_; }
  const PacketTable &packet_table() const override { return commands(); }

 private:
  // Every row of the packet table: the command goes on to the drive.
  void relay(const Cdb &cdb, Transfer transfer);
  // After a CHECK CONDITION the sense is the one the kernel fetched with it.
  void request_sense_here_or_relay(const Cdb &cdb, Transfer transfer);
  void pass_on(ScsiRequest request);
  void reflect(const ScsiRequest &request, const ScsiReply &reply);

  std::shared_ptr<ScsiTransport> transport_;
  DriveConfig config_;
  DrqType drq_ = DrqType::microprocessor;
  uint32_t passed_on_ = 0;
};

}  // namespace kestrivo::machine::ide
