// SPDX-License-Identifier: GPL-2.0-or-later
// WINCODE: the completion screen. After a flash attempt the drive must be
// powered down before it is used, so this screen stays for good.
#include "ui/wincode.h"

enum {
  nTxtOkClr = CLR_WHITE,
  nTxtOk2Clr = CLR_YELLOW,
  nTxtFailClr = CLR_RED_WHITE,
  nHeaderClr = CLR_TITLE,
};

const char UpdateCompleteString[] = "Firmware update complete.";
const char UpdateFailedString[] = "Firmware update failed to complete.";

void ExitWindow(int16_t FlashOk) {
  int16_t nTxtClr = FlashOk ? nTxtOkClr : nTxtFailClr;
  HWND hWnd = WinCreateWindow(9, 10, 60, 10, nTxtClr, WIN_BORDER_SOLID, nTxtClr, 1);
  WinSetCursorPos(hWnd, 1, 1);
  WinTextOut(hWnd, TitleBlanks, nHeaderClr);
  // Plain since the intro showed it.
  WinCenterText(hWnd, 1, ApplicString, nHeaderClr);

  if (FlashOk) {
    WinCenterText(hWnd, 3, UpdateCompleteString, nTxtOk2Clr);
    WinCenterText(hWnd, 4, "The drive is ready to be used after your system", nTxtClr);
    WinCenterText(hWnd, 5, "and drive have been powered down and restarted.", nTxtClr);
    WinCenterText(hWnd, 6, "Please remove any disks from your A: floppy drive.", nTxtClr);
  } else {
    WinCenterText(hWnd, 3, UpdateFailedString, nTxtClr);
    WinCenterText(hWnd, 5, "Please retry to flash the drive after restarting", nTxtClr);
    WinCenterText(hWnd, 6, "your drive and system.", nTxtClr);
  }

  KeyDelay(3);
  WinCenterText(hWnd, 8, " Please power down your computer and drive now. ", nTxtClr);
  pc_idle_forever();
}
