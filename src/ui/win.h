// SPDX-License-Identifier: GPL-2.0-or-later
// WIN: overlapping framed text windows with save-under, up to 20 at once.
#ifndef KESTRIVO_UI_WIN_H
#define KESTRIVO_UI_WIN_H

#include "pc/pc.h"

typedef int16_t HWND;
enum { WIN_MAX_WINDOWS = 20, WIN_NO_BORDER = 99 };

// The frame of every window of the program: full blocks, half blocks along
// the top and the bottom (type 5 of BoxTypes).
enum { WIN_BORDER_SOLID = 5 };

// The attributes of the program's screens, background x 16 + foreground.
// Normal screens are blue, refusals and message boxes red; every title band
// is black.
enum {
  CLR_GREY = 0x17,       // light grey on blue
  CLR_YELLOW = 0x1E,     // yellow on blue: the values
  CLR_WHITE = 0x1F,      // bright white on blue
  CLR_BLINK = 0x9F,      // bright white on blue, blinking: what may be chosen
  CLR_TITLE = 0x0F,      // bright white on black
  CLR_TITLE_RED = 0x0C,  // bright red on black
  CLR_RED_GREY = 0x47,   // light grey on red
  CLR_RED_WHITE = 0x4F,  // bright white on red
  CLR_RED_BLINK = 0xCF,  // bright white on red, blinking
  CLR_BLACK = 0x00
};

typedef struct sWinData {
  uint8_t cRow, cCol;            // outer top left cell, screen coordinates
  uint8_t cWidth, cHeight;       // outer size
  uint8_t cWinWidth, cWinHeight; // inner size
  uint8_t cWinClr, cBdrType, cBdrClr;
  uint8_t cCurRow, cCurCol;      // window cursor, window coordinates
  char *pHidden;                 // the window's own cells while hidden
  char cSaveData[1];             // save-under; runs on to the end of the block
} WINDATA, *PWINDATA;

extern PWINDATA WinHandle[WIN_MAX_WINDOWS + 1];

void WinInitialize(void);
void WinTerminate(void);
HWND WinCreateWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                     int16_t nBdrType, int16_t nBdrClr, int16_t bExplodeWin);
int16_t WinDestroyWindow(HWND hWnd);
void WinSetCursorPos(HWND hWnd, int16_t nRow, int16_t nCol);
void WinClearScreen(HWND hWnd, int16_t nColor);
void WinTextOut(HWND hWnd, const char *pStr, int16_t nAttr);
void WinCenterText(HWND hWnd, int16_t nRow, const char *pStr, int16_t nColor);
void WinScrollWindowUp(HWND hWnd);
void WinScrollWindowDown(HWND hWnd);
void WinMoveWindow(HWND hWnd, int16_t nRow, int16_t nCol);
int16_t WinHideWindow(HWND hWnd);
int16_t WinShowWindow(HWND hWnd);
void WinDrawWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                   int16_t nBdrType, int16_t nBdrClr, int16_t bExplodeWin);
int16_t WinGetWindowRow(HWND hWnd);
int16_t WinGetWindowCol(HWND hWnd);
int16_t WinGetWindowWidth(HWND hWnd);
int16_t WinGetWindowHeight(HWND hWnd);
int16_t WinGetWindowClr(HWND hWnd);
int16_t WinGetWindowBdrClr(HWND hWnd);
int16_t WinGetBorderType(HWND hWnd);
PWINDATA WinCvtHandle(HWND hWnd);
HWND WinGetHandle(void);
void WinExplodeWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                      int16_t nBdrType, int16_t nBdrClr);

#endif
