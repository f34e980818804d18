// SPDX-License-Identifier: GPL-2.0-or-later
// SCSI as the packet devices and the transports behind them speak it: the
// operation codes known here, the status codes, the sense keys and codes
// that are given or read, and fixed-format sense data. One list, so that
// the CD-RW model, the passthrough drive, the target that drives the model
// and the SG_IO transport cannot drift apart.
#pragma once

#include <cstdint>
#include <vector>

namespace kestrivo::machine::ide {

enum class ScsiDirection { none, in, out };

// Operation codes.
enum : uint8_t {
  OP_TEST_UNIT_READY = 0x00,
  OP_REQUEST_SENSE = 0x03,
  OP_INQUIRY = 0x12,
  OP_MODE_SENSE_6 = 0x1A,
  OP_START_STOP_UNIT = 0x1B,
  OP_PREVENT_ALLOW_REMOVAL = 0x1E,
  OP_READ_CAPACITY = 0x25,
  OP_READ_10 = 0x28,
  OP_WRITE_BUFFER = 0x3B,
  OP_READ_BUFFER = 0x3C,
  OP_READ_TOC = 0x43,
  OP_GET_CONFIGURATION = 0x46,
  OP_GET_EVENT_STATUS = 0x4A,
  OP_MODE_SENSE_10 = 0x5A,
  OP_ATA_PASS_THROUGH_16 = 0x85,
  OP_MECHANISM_STATUS = 0xBD,
  OP_DOWNLOAD = 0xFA,  // the vendor's firmware download
};

// Status codes.
enum : uint8_t { SCSI_GOOD = 0x00, SCSI_CHECK_CONDITION = 0x02, SCSI_BUSY = 0x08 };

// Sense keys.
enum : uint8_t {
  SENSE_NO_SENSE = 0x00,
  SENSE_NOT_READY = 0x02,
  SENSE_HARDWARE_ERROR = 0x04,
  SENSE_ILLEGAL_REQUEST = 0x05,
  SENSE_ABORTED_COMMAND = 0x0B,
};

// Additional sense codes, and the qualifier used with NOT READY.
enum : uint8_t {
  ASC_NOT_READY = 0x04,
  ASC_INVALID_OPCODE = 0x20,
  ASC_INVALID_FIELD = 0x24,
  ASC_INTERNAL_FAILURE = 0x44,
  ASC_DATA_PHASE_ERROR = 0x4B,
};
enum : uint8_t { ASCQ_IN_PROGRESS = 0x07 };

// Bytes of standard INQUIRY data and of fixed-format sense data.
inline constexpr uint8_t INQUIRY_LENGTH = 36;
inline constexpr uint8_t SENSE_LENGTH = 18;

// One block of the firmware download: what each FAh packet carries.
inline constexpr uint32_t DOWNLOAD_BLOCK = 16384;

// Fixed-format (70h) sense data of SENSE_LENGTH bytes.
std::vector<uint8_t> fixed_sense(uint8_t key, uint8_t asc, uint8_t ascq = 0);

// The sense key of fixed (70h/71h) or descriptor (72h/73h) sense data, or
// -1 when there is none to read.
int sense_key_of(const std::vector<uint8_t> &sense);

}  // namespace kestrivo::machine::ide
