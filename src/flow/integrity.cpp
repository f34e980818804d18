// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity check: one pass over the chosen firmware file, both
// checksums against the references stored behind the image, and the user's
// final go-ahead before anything reaches the drive.
#include <stdio.h>

#include "flow/kestrivo.h"
#include "ui/win.h"
#include "ui/wincode.h"

enum { RESULT_COL = 31, KEY_ENTER = 0x0D, KEY_ESC = 0x1B };

// The message box comes over the window; both go, and the stream with them.
static int16_t Refuse(HWND hWnd, PcFile *pFile, const char *Message) {
  NoticeWindow(Message);
  if (pFile != NULL) pc_fclose(pFile);
  WinDestroyWindow(hWnd);
  return 0;
}

static int16_t ReadWord(PcFile *pFile, uint16_t *pWord) {
  uint8_t Bytes[2];
  if (pc_fread(Bytes, 1, 2, pFile) != 2) return 0;
  *pWord = (uint16_t)(Bytes[0] | (Bytes[1] << 8));
  return 1;
}

int16_t CheckFlashFileIntegrity(const char *FlashFileName, uint16_t *cs_lin, uint16_t *cs_rot) {
  const int32_t FlashBufferSize = FLASH_BLOCK_SIZE;
  char Line[80];
  *cs_lin = 0;
  *cs_rot = 0;

  HWND hWnd = WinCreateWindow(8, 10, 60, 11, CLR_WHITE, WIN_BORDER_SOLID, CLR_WHITE, 1);
  WinTextOutAt(hWnd, 1, 1, TitleBlanks, CLR_TITLE);
  WinCenterText(hWnd, 1, " Checking firmware file integrity ", CLR_TITLE);
  WinTextOutAt(hWnd, 3, 3, "File ", CLR_WHITE);
  WinTextOutAt(hWnd, 3, 8, FlashFileName, CLR_YELLOW);
  WinTextOutAt(hWnd, 3, 21, "checksum:", CLR_WHITE);

  PcFile *pFile = pc_fopen(FlashFileName, "rb");
  if (pFile == NULL) return Refuse(hWnd, NULL, " Could not open file ! ");

  // A header cut short, or one whose image holds no whole block, describes
  // nothing that could be sent.
  int32_t FLength = ReadFlashHeader(pFile);
  if (!FlashLenHoldsBlocks(FLength)) return Refuse(hWnd, pFile, " File has invalid format ! ");

  // At most 131071 blocks: the count and 100 times it both fit 32 bits.
  int32_t ModBlocks = FLength / FlashBufferSize;
  uint16_t cs_linear = 0, cs_rotated = 0;

  for (int32_t DataBlock = 0; DataBlock < ModBlocks; DataBlock++) {
    snprintf(Line, sizeof(Line), "%3d%%", (int)(DataBlock * 100 / ModBlocks));
    WinTextOutAt(hWnd, 3, RESULT_COL, Line, CLR_YELLOW);
    if (pc_fread(AtapiBuffer, 1, (size_t)FlashBufferSize, pFile) != (size_t)FlashBufferSize)
      return Refuse(hWnd, pFile, " Could not read from file ! ");
    calculate_cs_linear(&cs_linear, AtapiBuffer, FlashBufferSize);
    calculate_cs_rotated(&cs_rotated, AtapiBuffer, FlashBufferSize);
  }

  uint16_t cs_file_linear = 0, cs_file_rotated = 0;
  if (!ReadWord(pFile, &cs_file_linear) || !ReadWord(pFile, &cs_file_rotated))
    return Refuse(hWnd, pFile, " Could not read checksum from file ! ");
  pc_fclose(pFile);

  snprintf(Line, sizeof(Line), "Linear checksum  : calculated %4.4X reference %4.4X", cs_linear,
           cs_file_linear);
  WinTextOutAt(hWnd, 5, 3, Line, CLR_GREY);
  snprintf(Line, sizeof(Line), "Rotated checksum : calculated %4.4X reference %4.4X", cs_rotated,
           cs_file_rotated);
  WinTextOutAt(hWnd, 6, 3, Line, CLR_GREY);

  if (cs_linear != cs_file_linear || cs_rotated != cs_file_rotated) {
    WinTextOutAt(hWnd, 3, RESULT_COL, "Failed.", CLR_YELLOW);
    if (!KeyDelay(5)) {
      WinCenterText(hWnd, 8, " Press any key to continue ", CLR_WHITE);
      KeyDelay(45);
    }
    WinDestroyWindow(hWnd);
    return 0;
  }

  WinTextOutAt(hWnd, 3, RESULT_COL, "Passed.", CLR_YELLOW);
  *cs_lin = cs_linear;
  *cs_rot = cs_rotated;
  WinTextOutAt(hWnd, 8, 3, "Press", CLR_YELLOW);
  WinTextOutAt(hWnd, 8, 9, "ENTER", CLR_WHITE);
  WinTextOutAt(hWnd, 8, 15, "to start flashing the drive.", CLR_YELLOW);
  WinTextOutAt(hWnd, 9, 3, "ESC", CLR_WHITE);
  WinTextOutAt(hWnd, 9, 7, "to quit.", CLR_YELLOW);

  // The 0 and the scan code of an extended key are read as characters too:
  // Alt+] (scan code 1Bh) is taken for ESC.
  for (;;) {
    int Choice = pc_getch();
    if (Choice == KEY_ENTER) {
      WinDestroyWindow(hWnd);
      return 1;
    }
    if (Choice == KEY_ESC) {
      // Only a confirmed file hands its checksums on.
      *cs_lin = 0;
      *cs_rot = 0;
      WinDestroyWindow(hWnd);
      return 0;
    }
  }
}
