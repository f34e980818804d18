// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file chooser: the first nine *.CVT files of the current
// directory, the valid ones numbered 1, 2, 3 ... in the order DOS returns them.
#include <stdio.h>
#include <string.h>

#include "flow/shared.h"
#include "ui/win.h"
#include "ui/wincode.h"

enum {
  MAX_LISTED_FILES = 9,
  SIZE_COLUMN_WIDTH = 12,  // columns 28 to 39, up to "file:"
  KEY_ESC = 0x1B
};

// A DOS name is at most 12 characters (8.3); anything longer is cut there.
static void CopyName(char *pDest, const char *pName) {
  size_t n = strlen(pName);
  if (n > 12) n = 12;
  memcpy(pDest, pName, n);
  pDest[n] = '\0';
}

int16_t ParseFlashFile(char *ChosenFile) {
  char Files[10][14];
  char Outstring[80];
  PcFfblk ffblk;
  memset(Files, 0, sizeof(Files));

  HWND hWnd = WinCreateWindow(5, 10, 60, 16, CLR_GREY, WIN_BORDER_SOLID, CLR_WHITE, 1);
  WinTextOutAt(hWnd, 1, 1, TitleBlanks, CLR_TITLE);
  WinCenterText(hWnd, 1, " Choose number of the new firmware file to be flashed ", CLR_TITLE);

  int16_t bFound = (int16_t)(pc_findfirst("*.CVT", &ffblk, PC_FA_NORMAL) == 0);
  if (!bFound) {
    WinTextOutAt(hWnd, 3, 3, "No files *.CVT found", CLR_YELLOW);
    WinTextOutAt(hWnd, 5, 3, "Please copy a suitable firmware file in the current", CLR_WHITE);
    WinTextOutAt(hWnd, 6, 3, "directory, and restart the flash application.", CLR_WHITE);
    if (!KeyDelay(2)) {
      WinCenterText(hWnd, 14, " Press any key to quit ", CLR_WHITE);
      KeyDelay(60);
    }
    WinDestroyWindow(hWnd);
    return 0;
  }

  int16_t FoundValidFiles = 0;
  for (int16_t FileNum = 0; bFound && FileNum < MAX_LISTED_FILES; FileNum++) {
    int16_t nRow = (int16_t)(FileNum + 3);
    WinTextOutAt(hWnd, nRow, 6, ffblk.ff_name, CLR_YELLOW);
    int32_t IntFileLen = CheckFlashFile(ffblk.ff_name);
    // An image without one whole block would send nothing at all.
    if (FlashLenHoldsBlocks(IntFileLen)) {
      snprintf(Outstring, sizeof(Outstring), "%d", FoundValidFiles + 1);
      WinTextOutAt(hWnd, nRow, 3, Outstring, CLR_BLINK);
      WinTextOutAt(hWnd, nRow, 22, "data:", CLR_GREY);
      // The size in whole Kbytes, as large as the header's length makes it;
      // one too long for its column would run into "file:", so it is given
      // in whole Mbytes instead.
      snprintf(Outstring, sizeof(Outstring), "%d Kbytes", (int)(IntFileLen / 1024));
      if (strlen(Outstring) > SIZE_COLUMN_WIDTH)
        snprintf(Outstring, sizeof(Outstring), "%d Mbytes",
                 (int)(IntFileLen / ((int32_t)1024 * 1024)));
      WinTextOutAt(hWnd, nRow, 28, Outstring, CLR_YELLOW);
      WinTextOutAt(hWnd, nRow, 40, "file:", CLR_GREY);
      int16_t ft_day = (int16_t)(ffblk.ff_fdate & 0x1F);
      int16_t ft_month = (int16_t)((ffblk.ff_fdate >> 5) & 0x0F);
      int16_t ft_year = (int16_t)((ffblk.ff_fdate >> 9) & 0x7F);
      snprintf(Outstring, sizeof(Outstring), "%2d/%2d/%4d", ft_month, ft_day, ft_year + 1980);
      WinTextOutAt(hWnd, nRow, 46, Outstring, CLR_YELLOW);
      CopyName(Files[FoundValidFiles], ffblk.ff_name);
      FoundValidFiles++;
    } else {
      WinTextOutAt(hWnd, nRow, 3, "?", CLR_GREY);
      WinTextOutAt(hWnd, nRow, 22, "is not a valid flash file.", CLR_GREY);
    }
    bFound = (int16_t)(pc_findnext(&ffblk) == 0);
  }

  WinTextOutAt(hWnd, 14, 3, "ESC", CLR_WHITE);
  WinTextOutAt(hWnd, 14, 7, "to quit.", CLR_GREY);

  // An extended key arrives as 0, then its scan code: both are read as
  // characters, so Alt+N (scan code 31h) chooses file 1.
  for (;;) {
    int InputChar = pc_getch();
    if (InputChar == KEY_ESC) break;
    if (InputChar >= '1' && InputChar <= '9') {
      int16_t v = (int16_t)(InputChar - '0');
      if (v > FoundValidFiles) continue;
      CopyName(ChosenFile, Files[v - 1]);
      WinDestroyWindow(hWnd);
      return 1;
    }
  }
  WinDestroyWindow(hWnd);
  return 0;
}
