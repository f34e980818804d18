// SPDX-License-Identifier: GPL-2.0-or-later
// ATAIO: the ATA/ATAPI register driver the scan and the flash procedure use.
//
// Programmed I/O on the task-file registers of one channel at a time, after
// the ATA/ATAPI-4 register protocols: device selection, soft reset, PIO
// data-in and PACKET with PIO data transfer. Results are 0 for success,
// except reg_config, which counts devices. Far buffers are passed as
// segment, then offset.
#ifndef KESTRIVO_ATA_ATAIO_H
#define KESTRIVO_ATA_ATAIO_H

#include "pc/pc.h"

enum { DEVICE_NONE = 0, DEVICE_UNKNOWN = 1, DEVICE_ATA = 2, DEVICE_ATAPI = 3 };

// ATA commands the callers send.
enum {
  ATA_CMD_PACKET = 0xA0,
  ATA_CMD_IDENTIFY_PACKET_DEVICE = 0xA1,
  ATA_CMD_IDENTIFY_DEVICE = 0xEC
};
// An ATAPI command packet: 12 bytes.
enum { ATAPI_PACKET_BYTES = 12 };
// The control block (device control / alternate status at + 6) lies this
// far above a channel's command block: pio_set_iobase_addr(base, base + it).
enum { ATA_CONTROL_BLOCK_OFFSET = 0x200 };
// reg_packet's `dir`.
enum { REG_DIR_DATA_IN = 0, REG_DIR_DATA_OUT = 1 };
// Names of the kinds. Held as text, not pointers, so the table is plain
// read-only data of the program.
extern const char devTypeStr[4][16];

// Kind of device 0 and device 1, set by reg_config.
extern int16_t reg_config_info[2];

// The driver's own error codes, in reg_cmd_info.ec; the operations return
// them as their nonzero results.
enum {
  REG_EC_NONE = 0,
  REG_EC_ARGUMENT = 1,      // an argument the driver cannot honour
  REG_EC_TIMEOUT = 2,       // BSY (or DRQ before a selection) did not clear in time
  REG_EC_NO_INTERRUPT = 3,  // the device's interrupt did not come in time
  REG_EC_BUS_FLOATS = 4,    // status FFh: no device drives the bus
  REG_EC_DEVICE_ERROR = 5,  // the device ended the command with ERR or DF
  REG_EC_NO_DRQ = 6,        // no DRQ where the protocol has data
  REG_EC_EXTRA_DRQ = 7,     // DRQ where the command should have ended
  REG_EC_REASON = 8,        // interrupt reason wrong for the phase
  REG_EC_DIRECTION = 9,     // a data phase the other way round
  REG_EC_BYTE_COUNT = 10,   // byte count zero or over the limit
  REG_EC_TOO_MUCH = 11,     // more data than reg_atapi_max_bytes or the buffer
  REG_EC_NO_DEVICE = 12     // status 00h after a command: nobody took it
};

// The bound of each kind of wait, in milliseconds of machine time: BSY
// clear after a soft reset; BSY and DRQ clear on the device on the bus
// before the Device register is written; the device ready with data, the
// packet's DRQ or its end (polling); the device's interrupt.
enum {
  REG_RESET_LIMIT_MS = 20000,
  REG_SELECT_LIMIT_MS = 20000,
  REG_DRQ_LIMIT_MS = 20000,
  REG_IRQ_LIMIT_MS = 20000
};

typedef struct REG_CMD_INFO {
  uint8_t cmd;              // command register value of the last command
  uint8_t st;               // its final status
  uint8_t er;               // its final error register
  uint8_t ec;               // the driver's own error code, 0 for none
  uint32_t totalBytesXfer;  // bytes moved by the data phase
} REG_CMD_INFO;
extern REG_CMD_INFO reg_cmd_info;

// Nonzero: wait for three changes of the BIOS tick count before polling an
// ATAPI device.
extern int16_t reg_atapi_delay_flag;
// Most bytes one packet command may move; restored after each command.
extern int32_t reg_atapi_max_bytes;
enum { REG_ATAPI_MAX_BYTES_DEFAULT = 32768 };

int16_t int_enable_irq(int16_t irqNum);
int16_t int_disable_irq(void);
void pio_set_iobase_addr(uint16_t base1, uint16_t base2);
int16_t reg_config(void);
int16_t reg_reset(int16_t skipFlag, int16_t devRtrn);
int16_t reg_pio_data_in_lba(int16_t dev, int16_t cmd, uint16_t fr, uint16_t sc, uint32_t lba,
                            uint16_t seg, uint16_t off, int16_t numSect, int16_t multiCnt);
// dir 0: data in (device to host), 1: data out. dpbc: byte-count limit.
int16_t reg_packet(int16_t dev, uint16_t cpbc, uint16_t pseg, uint16_t poff, int16_t dir,
                   int32_t dpbc, uint16_t dseg, uint16_t doff);

#endif
