// SPDX-License-Identifier: GPL-2.0-or-later
// WINCODE: the timed key wait, the red message boxes and the orderly end of
// the screen.
#include <string.h>

#include "ui/scrio.h"
#include "ui/wincode.h"

// Draws red message boxes through the WIN layer and times key waits against a deadline in seconds.
// ErrorWindow and NoticeWindow open their box with AlertWindow, wait in KeyDelay and destroy it,
// which puts the covered cells back. If no window can be created, nothing is drawn but the waits
// still run.
enum {
  ALERT_ROW = 8,
  ALERT_HEIGHT = 5,
  ALERT_FIXED_WIDTH = 41,
  ALERT_FIXED_COL = 20,
  ALERT_FIT_MARGIN = 8,
  ALERT_CLR = CLR_RED_GREY,
  ALERT_HEADER_CLR = CLR_RED_BLINK,
  ALERT_TEXT_CLR = CLR_RED_WHITE,
};

const char TitleBlanks[79] =
    "                                                                              ";

void WinTextOutAt(HWND hWnd, int16_t nRow, int16_t nCol, const char *pStr, int16_t nAttr) {
  WinSetCursorPos(hWnd, nRow, nCol);
  WinTextOut(hWnd, pStr, nAttr);
}

int16_t KeyDelay(int16_t nSeconds) {
  int32_t lQuitTime = pc_time_seconds() + (int32_t)nSeconds;
  // The deadline comes first: a wait of 0 or less never takes a key.
  while (pc_time_seconds() < lQuitTime) {
    uint16_t uKey;
    if (pc_kbd_peek(&uKey)) {
      // One BIOS keystroke holds an extended key whole.
      pc_kbd_read();
      return 1;
    }
  }
  return 0;
}

int ReadCharKey(void) {
  for (;;) {
    int nKey = pc_getch();
    if (nKey != 0) return nKey;
    // A 0 announces an extended key; its second code is read and dropped, so callers get ordinary
    // characters only.
    pc_getch();
  }
}

HWND AlertWindow(const char *HeaderString, const char *StringOut, int16_t AutoFit) {
  int16_t nWidth = ALERT_FIXED_WIDTH, nCol = ALERT_FIXED_COL;
  if (AutoFit) {
    // A 30-character text gives width 38 and column (80 - 38) / 2 = 21; the fixed box has room for
    // 39 characters.
    nWidth = (int16_t)(strlen(StringOut) + ALERT_FIT_MARGIN);
    nCol = (int16_t)((uint16_t)(80 - nWidth) >> 1);
  }
  HWND hWnd = WinCreateWindow(ALERT_ROW, nCol, nWidth, ALERT_HEIGHT, ALERT_CLR, WIN_BORDER_SOLID,
                              ALERT_CLR, 0);
  WinCenterText(hWnd, 1, HeaderString, ALERT_HEADER_CLR);
  WinCenterText(hWnd, 2, StringOut, ALERT_TEXT_CLR);
  return hWnd;
}

void ErrorWindow(const char *StringOut) {
  HWND hWnd = AlertWindow(" !!! Warning !!! ", StringOut, 0);
  if (!KeyDelay(3)) {
    WinCenterText(hWnd, 3, " Press any key to continue ", ALERT_TEXT_CLR);
    KeyDelay(60);
  }
  WinDestroyWindow(hWnd);
}

void NoticeWindow(const char *StringOut) {
  HWND hWnd = AlertWindow(" ", StringOut, 1);
  KeyDelay(10);
  WinDestroyWindow(hWnd);
}

void EndWindows(void) {
  WinClearScreen(0, CLR_BLACK);
  ScrCursorOn();
  // Closing windows restores the cells they covered, so the console clear must come after it.
  WinTerminate();
  ScrConsoleClear();
}
