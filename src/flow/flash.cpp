// SPDX-License-Identifier: GPL-2.0-or-later
// The flash procedure: the verified image goes into the drive's memory block
// by block with the vendor download packet, then the drive programs its own
// flash while we count down.
//
// Nothing is allocated once the window is open: one 16384-byte buffer
// carries every block, and the packet is rebuilt in place for each.
#include <stdio.h>
#include <string.h>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "ui/win.h"
#include "ui/wincode.h"

enum {
  PROGRESS_ROW = 5,
  PROGRESS_COL = 42,
  ERROR_ROW = 6,
  COUNT_ROW = 7,
  COUNT_COL = 15,
  COUNTDOWN_FROM = 60,
  COUNTDOWN_STEP_MS = 1200
};

// A failure before the transfer: the box over the window, then the driver's
// interrupt (only once it was taken), the stream and the window go.
static int16_t Abandon(HWND hWnd, PcFile *pFile, int16_t bIrqTaken, int16_t bError,
                       const char *Message) {
  if (bError)
    ErrorWindow(Message);
  else
    NoticeWindow(Message);
  if (bIrqTaken) int_disable_irq();
  if (pFile != NULL) pc_fclose(pFile);
  WinDestroyWindow(hWnd);
  return 0;
}

int16_t FlashDrive(Target_t *FlashDev, const char *FlashFileName, uint16_t *cs_lin,
                   uint16_t *cs_rot) {
  const int32_t FlashBufferSize = FLASH_BLOCK_SIZE;
  char Line[16];

  HWND hWnd = WinCreateWindow(8, 10, 60, 13, CLR_WHITE, WIN_BORDER_SOLID, CLR_WHITE, 1);
  WinTextOutAt(hWnd, 1, 1, TitleBlanks, CLR_TITLE);
  WinCenterText(hWnd, 1, " Flashing firmware ", CLR_TITLE);
  WinTextOutAt(hWnd, 3, 3, "Drive", CLR_WHITE);
  WinTextOutAt(hWnd, 3, 9, FlashDev->InquiryString, CLR_YELLOW);
  WinTextOutAt(hWnd, 3, 34, "with file", CLR_WHITE);
  WinTextOutAt(hWnd, 3, 44, FlashFileName, CLR_YELLOW);
  WinTextOutAt(hWnd, PROGRESS_ROW, 3, "Transferring firmware to drive memory:", CLR_WHITE);

  PcFile *pFile = pc_fopen(FlashFileName, "rb");
  if (pFile == NULL) return Abandon(hWnd, NULL, 0, 0, " Could not open flash file ! ");

  // An image without one whole block would send nothing and still end in
  // "complete"; a header cut short carries no length to believe.
  int32_t FLength = ReadFlashHeader(pFile);
  if (!FlashLenHoldsBlocks(FLength)) return Abandon(hWnd, pFile, 0, 0, " File has invalid format ! ");

  // len is a signed 32-bit count, so at most 131071 blocks: the block index
  // and 100 times it both fit 32 bits, and no 16-bit counter can wrap.
  int32_t ModBlocks = FLength / FlashBufferSize;

  int16_t Return_Code = int_enable_irq(FlashDev->Interrupt);
  if (Return_Code != 0) return Abandon(hWnd, pFile, 0, 0, " Could not set port interrupt ! ");

  // Let the drive settle before each command of the reset and the identify.
  reg_atapi_delay_flag = 1;
  pio_set_iobase_addr((uint16_t)FlashDev->BaseAddress,
                      (uint16_t)(FlashDev->BaseAddress + ATA_CONTROL_BLOCK_OFFSET));
  reg_config();
  if (reg_config_info[FlashDev->Master_Slave] != DEVICE_ATAPI)
    return Abandon(hWnd, pFile, 1, 0, " ATAPI device not ready ! ");

  Return_Code = reg_reset(0, FlashDev->Master_Slave);
  if (Return_Code != 0) return Abandon(hWnd, pFile, 1, 1, " ATAPI device soft reset failed ! ");

  // Only that the drive answers matters; its identify data is not examined.
  Return_Code = reg_pio_data_in_lba(FlashDev->Master_Slave, ATA_CMD_IDENTIFY_PACKET_DEVICE, 0, 0,
                                    0, pc_far_seg(AtapiBuffer), pc_far_off(AtapiBuffer), 1, 0);
  if (Return_Code != 0) return Abandon(hWnd, pFile, 1, 0, " ATAPI Identify command failed ! ");

  int16_t TransferGood = 1;
  reg_atapi_delay_flag = 0;

  // From the first block to the end of the countdown nothing may cut the
  // drive short.
  pc_critical(1);

  for (int32_t DataBlock = 0; DataBlock < ModBlocks; DataBlock++) {
    // The share already sent, so it never reaches 100.
    snprintf(Line, sizeof(Line), "%3d%%", (int)(DataBlock * 100 / ModBlocks));
    WinTextOutAt(hWnd, PROGRESS_ROW, PROGRESS_COL, Line, CLR_YELLOW);

    if (pc_fread(AtapiBuffer, 1, (size_t)FlashBufferSize, pFile) != (size_t)FlashBufferSize) {
      TransferGood = 0;
      WinTextOutAt(hWnd, ERROR_ROW, 3, "Error: Could not read from file.", CLR_YELLOW);
      break;
    }

    MakeDownloadPacket(cdb, *cs_lin, *cs_rot, DataBlock);
    // The driver may move up to reg_atapi_max_bytes in all, twice what
    // AtapiBuffer holds; a drive that asks for more than one block is refused.
    reg_atapi_max_bytes = FlashBufferSize;
    Return_Code = reg_packet(FlashDev->Master_Slave, ATAPI_PACKET_BYTES, pc_far_seg(cdb),
                             pc_far_off(cdb), REG_DIR_DATA_OUT, FlashBufferSize,
                             pc_far_seg(AtapiBuffer), pc_far_off(AtapiBuffer));
    // A drive that ends the data phase before the whole block has gone
    // completes cleanly, but the block was not sent.
    if (Return_Code != 0 || reg_cmd_info.totalBytesXfer != (uint32_t)FlashBufferSize) {
      TransferGood = 0;
      WinTextOutAt(hWnd, ERROR_ROW, 3, "Error: Could not send firmware data to drive.", CLR_YELLOW);
      break;
    }
  }

  int_disable_irq();
  pc_fclose(pFile);

  if (!TransferGood) {
    pc_critical_outcome(UpdateFailedString);
    pc_critical(0);  // the drive took no image: nothing left to protect
    WinTextOutAt(hWnd, PROGRESS_ROW, PROGRESS_COL, "Failed !", CLR_YELLOW);
    if (!KeyDelay(5)) {
      WinCenterText(hWnd, 8, " Flashing aborted, press any key to continue ", CLR_WHITE);
      KeyDelay(60);
    }
    WinDestroyWindow(hWnd);
    return 0;
  }

  WinTextOutAt(hWnd, PROGRESS_ROW, PROGRESS_COL, "Done.", CLR_YELLOW);
  WinTextOutAt(hWnd, COUNT_ROW, 3, "Please wait    seconds for the firmware to be flashed.", CLR_WHITE);
  WinTextOutAt(hWnd, 9, 3, "Do not power down the drive within the next 60 seconds", CLR_WHITE);
  WinTextOutAt(hWnd, 10, 3, "or this may result in permanent drive failure !", CLR_WHITE);

  // The drive is programming its flash now; no key may cut this short.
  for (int16_t Secs = COUNTDOWN_FROM; Secs >= 0; Secs--) {
    pc_delay_ms(COUNTDOWN_STEP_MS);
    snprintf(Line, sizeof(Line), "%2d", (int)Secs);
    WinTextOutAt(hWnd, COUNT_ROW, COUNT_COL, Line, CLR_YELLOW);
  }
  pc_critical_outcome(UpdateCompleteString);
  pc_critical(0);

  WinDestroyWindow(hWnd);
  return 1;
}
