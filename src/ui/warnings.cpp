// SPDX-License-Identifier: GPL-2.0-or-later
// WINCODE: the two refusals at start-up, each the last screen before DOS.
#include <stdio.h>
#include <string.h>

#include "flow/shared.h"
#include "ui/wincode.h"

// Tells the user why the program cannot start: a problem with the INI file, or the system it was
// started from. Both functions build their text in a zeroed local buffer, draw it in a window,
// wait for a key with a time limit and destroy the window. They then return, leaving the exit to
// the caller.
enum {
  WARN_CLR = CLR_RED_GREY,
  WARN_TEXT_CLR = CLR_RED_WHITE,
  WARN_TITLE_CLR = CLR_TITLE_RED,
  WARN_PROMPT_CLR = CLR_TITLE,
  OUT_STRING_SIZE = 128,
  OS_STRING_SIZE = 32,
};

void WarningIniWindow(int16_t Error) {
  char OutString[OUT_STRING_SIZE];
  memset(OutString, 0, sizeof OutString);
  // Any other code leaves the buffer an empty string, and the box opens without a message.
  switch (Error) {
    case -2:
      snprintf(OutString, sizeof OutString, "Missing [RECORDERS] header in %s.INI file.",
               PROGRAM_NAME);
      break;
    case -1:
      snprintf(OutString, sizeof OutString, "Missing %s.INI file, can't continue.", PROGRAM_NAME);
      break;
    case 0:
      snprintf(OutString, sizeof OutString, "No valid device inquiry strings found in %s.INI file.",
               PROGRAM_NAME);
      break;
  }
  HWND hWnd = AlertWindow(" Error ", OutString, 1);
  if (!KeyDelay(3)) {
    // A black strip in the red box.
    WinCenterText(hWnd, 3, " Press any key to quit ", WARN_PROMPT_CLR);
    KeyDelay(60);
  }
  WinDestroyWindow(hWnd);
}

// Arrays rather than pointers: the table stays read-only data.
static const char OsNames[3][OS_STRING_SIZE] = {
    "IBM OS/2.",
    "Microsoft Windows.",
    "Quarterdeck DESQview.",
};

void WarningOsWindow(int16_t Os) {
  char OutString[OUT_STRING_SIZE];
  char OsString[OS_STRING_SIZE];
  memset(OutString, 0, sizeof OutString);
  memset(OsString, 0, sizeof OsString);
  // Os counts from 1, so 2 picks OsNames[1]; outside 1 to 3 the name stays empty and the sentence
  // breaks off.
  if (Os >= 1 && Os <= 3) strcpy(OsString, OsNames[Os - 1]);

  HWND hWnd = WinCreateWindow(6, 10, 61, 14, WARN_CLR, WIN_BORDER_SOLID, WARN_CLR, 1);
  WinSetCursorPos(hWnd, 1, 1);
  WinTextOut(hWnd, TitleBlanks, WARN_TITLE_CLR);
  // Written after the blanks, which would otherwise wipe it from the row.
  WinCenterText(hWnd, 1, " WARNING ", WARN_TITLE_CLR);

  snprintf(OutString, sizeof OutString, "This software cannot be started from %s", OsString);
  WinSetCursorPos(hWnd, 3, 2);
  // Column 2 leaves 58 of the 59 inner columns; the DESQview sentence, 37 + 21 characters, fills
  // them exactly, and anything longer is cut.
  WinTextOut(hWnd, OutString, WARN_TEXT_CLR);
  static const struct {
    int16_t nRow;
    char Text[60];
  } Lines[] = {
      {4, "It will only run on Ms-Dos versions 3.30 or higher."},
      {6, "Please copy " PROGRAM_NAME ".EXE, " PROGRAM_NAME ".INI and a suitable"},
      {7, "firmware file *.CVT on to a bootable Ms-Dos floppy disk,"},
      {8, "and then start your system from this disk."},
      {9, "The flash application can then be started from the dos "},
      {10, "command prompt, and does not need any drivers installed."},
  };
  for (uint16_t i = 0; i < sizeof Lines / sizeof Lines[0]; i++) {
    WinSetCursorPos(hWnd, Lines[i].nRow, 2);
    WinTextOut(hWnd, Lines[i].Text, WARN_TEXT_CLR);
  }

  // A key within 3 seconds skips the prompt; otherwise the window closes after at most 120 more.
  if (!KeyDelay(3)) {
    WinCenterText(hWnd, 12, " Press any key to quit ", WARN_TEXT_CLR);
    KeyDelay(120);
  }
  WinDestroyWindow(hWnd);
}
