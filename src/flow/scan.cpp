// SPDX-License-Identifier: GPL-2.0-or-later
// The device scan: each of the six positions is probed once through the
// register driver, and its record tells whether an ATAPI drive answered,
// what it calls itself, and whether the settings file lists it.
//
// The scan never stops early: a failure is reported in a message box and
// the next position is probed.
#include <string.h>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "ui/win.h"
#include "ui/wincode.h"

enum {
  OP_INQUIRY = 0x12,
  INQUIRY_ALLOCATION = 0x40,
  INQUIRY_BYTE_COUNT = 64,
  INQUIRY_CLEAR = 4096,
  // Where the standard INQUIRY data holds vendor and product, and revision.
  INQUIRY_ID_OFFSET = 8,
  INQUIRY_ID_LENGTH = 24,
  INQUIRY_REV_OFFSET = 32,
  INQUIRY_REV_LENGTH = 4
};

static const char NoDeviceText[] = "No atapi device found";

// Sends INQUIRY and copies the identity into the record. 0 on success.
static int16_t InquireTarget(Target_t *pTarget) {
  memset(cdb, 0, sizeof cdb);
  memset(AtapiBuffer, 0, INQUIRY_CLEAR);
  cdb[0] = OP_INQUIRY;
  cdb[4] = INQUIRY_ALLOCATION;
  // The driver may take up to reg_atapi_max_bytes in all, more than
  // AtapiBuffer holds; a drive that sends more than that is refused.
  reg_atapi_max_bytes = ATAPI_BUFFER_SIZE;
  if (reg_packet(pTarget->Master_Slave, ATAPI_PACKET_BYTES, pc_far_seg(cdb), pc_far_off(cdb),
                 REG_DIR_DATA_IN, INQUIRY_BYTE_COUNT, pc_far_seg(AtapiBuffer),
                 pc_far_off(AtapiBuffer)) != 0)
    return 1;
  memcpy(pTarget->InquiryString, AtapiBuffer + INQUIRY_ID_OFFSET, INQUIRY_ID_LENGTH);
  pTarget->InquiryString[INQUIRY_ID_LENGTH] = '\0';
  memcpy(pTarget->RevisionString, AtapiBuffer + INQUIRY_REV_OFFSET, INQUIRY_REV_LENGTH);
  pTarget->RevisionString[INQUIRY_REV_LENGTH] = '\0';
  return 0;
}

static void ProbeTarget(Atapi_Device Curr_Target) {
  Target_t *pTarget = &Atapi_Targets[Curr_Target];
  HWND hAlertWnd;
  int16_t Devices_Found;

  pTarget->DeviceDescriptor = Curr_Target;
  pTarget->Master_Slave = Port_Master_Slave[Curr_Target];
  pTarget->BaseAddress = Port_Base_Address[Curr_Target];
  pTarget->Interrupt = Port_Interrupt[Curr_Target];

  hAlertWnd = AlertWindow("Scanning port", Port_Name[Curr_Target], 0);

  if (int_enable_irq(pTarget->Interrupt) != 0) ErrorWindow("Could not set interrupt");
  pio_set_iobase_addr((uint16_t)pTarget->BaseAddress,
                      (uint16_t)(pTarget->BaseAddress + ATA_CONTROL_BLOCK_OFFSET));
  Devices_Found = reg_config();

  // An empty position and one holding a hard disk look the same here.
  if (Devices_Found == 0 || reg_config_info[pTarget->Master_Slave] != DEVICE_ATAPI) {
    pTarget->AtapiDevice = 0;
  } else {
    pTarget->AtapiDevice = 1;
    reg_atapi_delay_flag = 1;
    if (reg_reset(0, pTarget->Master_Slave) != 0) {
      ErrorWindow("ATA soft reset (SRST) failed");
      pTarget->AtapiDevice = 0;
    } else if (reg_pio_data_in_lba(pTarget->Master_Slave, ATA_CMD_IDENTIFY_PACKET_DEVICE, 0, 0,
                                   0, pc_far_seg(AtapiBuffer), pc_far_off(AtapiBuffer), 1,
                                   0) != 0) {
      // The identify is only a liveness test; its failure is not shown.
      pTarget->AtapiDevice = 0;
    } else if (InquireTarget(pTarget) != 0) {
      ErrorWindow("ATAPI device inquiry failed");
      pTarget->AtapiDevice = 0;
    }
  }

  if (pTarget->AtapiDevice == 0) strcpy(pTarget->InquiryString, NoDeviceText);
  int_disable_irq();
  pTarget->FlashableAtapiDevice = FlashableAtapiDevice(pTarget->InquiryString);
  WinDestroyWindow(hAlertWnd);
}

int16_t Scan_Atapi_Targets(void) {
  Atapi_Device Curr_Target;
  reg_atapi_delay_flag = 1;
  for (Curr_Target = PRIMARY_MASTER; Curr_Target < NUM_ATAPI_DEVICES; Curr_Target++)
    ProbeTarget(Curr_Target);
  return 1;
}
