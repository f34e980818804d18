// SPDX-License-Identifier: GPL-2.0-or-later
// An ATAPI CD-RW drive: IDENTIFY PACKET DEVICE, the PACKET protocol with PIO
// data transfer, INQUIRY, REQUEST SENSE, TEST UNIT READY, and the vendor
// firmware download FAh that ends in the drive programming its flash.
// Everything else is CHECK CONDITION with ILLEGAL REQUEST.
#pragma once

#include <string>
#include <vector>

#include "machine/ide/packet_device.h"

namespace kestrivo::machine::ide {

class CdrwDrive : public PacketDevice {
 public:
  CdrwDrive(Clock &clock, const DriveConfig &config);

  // ---- what the drive did, for tests (packets(): what it received)
  // Byte 5 (the block number) of every download packet, taken or refused.
  const std::vector<uint8_t> &download_block_numbers() const { return block_numbers_; }
  // The image of the last flash programmed; empty before the first. Like
  // every getter here it only looks: the drive's own time moves it on.
  const std::vector<uint8_t> &flash() const { return flash_; }
  // Number of download blocks accepted into the current image.
  uint32_t blocks_received() const { return blocks_; }
  bool programming() const override { return programming_; }
  int flash_count() const { return flash_count_; }
  // Why the last flash could not be written to the flash file, or empty.
  // The file is the drive's own: it is rewritten when it is a regular file
  // or made new, never written through a symbolic link or into anything
  // else.
  const std::string &flash_file_error() const { return flash_file_error_; }
  const std::string &current_revision() const { return revision_; }
  // The host stopped sending an image whose sums agree: programming starts
  // at this machine time unless another download packet comes first.
  static constexpr uint64_t IDLE_BEFORE_PROGRAMMING_US = 1'000'000;

  uint64_t next_event_us() const override;

 protected:
  std::vector<uint8_t> identify_data() const override;
  DrqType drq() const override { return config_.drq; }
  const PacketTable &packet_table() const override;
  void on_time(uint64_t now_us) override;

 private:
  // The packet commands, as the packet table names them.
  void test_unit_ready(const Cdb &cdb, Transfer transfer);
  void inquiry(const Cdb &cdb, Transfer transfer);
  void download(const Cdb &cdb, Transfer transfer);
  void take_block(const std::vector<uint8_t> &data);

  void start_programming(uint64_t at_us);
  void settle();  // starts or finishes a programming whose time has come

  DriveConfig config_;
  std::string revision_;

  // The download in progress.
  bool downloading_ = false;
  uint16_t announced_lin_ = 0, announced_rot_ = 0;
  uint16_t sum_lin_ = 0, sum_rot_ = 0;
  uint32_t blocks_ = 0;
  std::vector<uint8_t> image_;

  bool program_when_idle_ = false;  // the sums agree: programs once the host is quiet
  uint64_t idle_at_us_ = 0;
  bool programming_ = false;
  uint64_t programmed_at_us_ = 0;
  std::vector<uint8_t> programming_image_;
  std::vector<uint8_t> flash_;
  int flash_count_ = 0;
  std::string flash_file_error_;

  std::vector<uint8_t> block_numbers_;
};

}  // namespace kestrivo::machine::ide
