// SPDX-License-Identifier: GPL-2.0-or-later
// What the screens see of the flow: the device positions and their records,
// the firmware file's header test, and the manufacturer line of the settings
// file. It includes nothing but pc.h, so ui reads the flow's data without
// depending on the stages that call ui.
#ifndef KESTRIVO_FLOW_SHARED_H
#define KESTRIVO_FLOW_SHARED_H

#include "pc/pc.h"

#define PROGRAM_NAME "KESTRIVO"

// ------------------------------------------------------- device positions
typedef int16_t Atapi_Device;
enum {
  PRIMARY_MASTER = 0,
  PRIMARY_SLAVE = 1,
  SECONDARY_MASTER = 2,
  SECONDARY_SLAVE = 3,
  TERTIARY_MASTER = 4,
  TERTIARY_SLAVE = 5,
  NUM_ATAPI_DEVICES = 6
};

// The port table, indexed by Atapi_Device. Only the command line changes it,
// and only the tertiary entries of base and interrupt.
extern int16_t Port_Base_Address[NUM_ATAPI_DEVICES];
extern int16_t Port_Interrupt[NUM_ATAPI_DEVICES];
extern int16_t Port_Master_Slave[NUM_ATAPI_DEVICES];
extern const char *Port_Name[NUM_ATAPI_DEVICES];

// ------------------------------------------------------ the device record
typedef struct Target {
  int16_t AtapiDevice;           // an ATAPI device answered here
  int16_t FlashableAtapiDevice;  // InquiryString holds a string of the settings file
  Atapi_Device DeviceDescriptor; // the record's own position
  int16_t Master_Slave;
  int16_t BaseAddress;
  int16_t Interrupt;
  char InquiryString[64];
  char RevisionString[8];
} Target_t;

extern Target_t Atapi_Targets[NUM_ATAPI_DEVICES];

// --------------------------------------------------------- firmware file
enum { FLASH_BLOCK_SIZE = 16384, FLASH_HEADER_SIZE = 36 };
typedef struct TFlashHeader {
  char signature[32];
  int32_t len;
} TFlashHeader;
extern const char FlashSignature[];  // "QVR PXT5294 flash file \x1a"

int32_t CheckFlashFile(const char *FlashFileName);
// Nonzero when a header's len holds at least one whole block. A shorter image
// would send nothing, so every stage refuses it as not a valid flash file.
int16_t FlashLenHoldsBlocks(int32_t len);

// -------------------------------------------------------- settings file
int16_t Read_Manufacturer_Ini_File(char *ManufName);

#endif
