// SPDX-License-Identifier: GPL-2.0-or-later
// WIN: overlapping framed windows with save-under.
//
// A window is one heap block: the record followed by the cells it covers.
// Closing puts those cells back, so nothing beneath ever has to be redrawn.
// Windows are closed in the reverse order of opening; the save-under of a
// window holds the screen as it was when that window opened.
#include "ui/win.h"

#include <stddef.h>
#include <string.h>

#include "ui/scrio.h"

KS_STATE PWINDATA WinHandle[WIN_MAX_WINDOWS + 1];

// The explode animation's first frame.
enum { EXPLODE_ROWS = 3, EXPLODE_COLS = 6, EXPLODE_STEP_COLS = 3 };

// Offset from the outer corner to window position (1, 1).
static int16_t WinInnerOffset(const WINDATA *pWin) {
  return pWin->cBdrType == WIN_NO_BORDER ? 0 : 1;
}

static uint16_t WinCellBytes(const WINDATA *pWin) {
  return (uint16_t)ScrGetRectSize(pWin->cWidth, pWin->cHeight);
}

PWINDATA WinCvtHandle(HWND hWnd) {
  if (hWnd < 0 || hWnd > WIN_MAX_WINDOWS) return 0;
  return WinHandle[hWnd];
}

HWND WinGetHandle(void) {
  for (HWND h = 1; h <= WIN_MAX_WINDOWS; h++)
    if (WinHandle[h] == 0) return h;
  return 0;
}

void WinInitialize(void) {
  ScrInitialize();
  for (int16_t i = 0; i <= WIN_MAX_WINDOWS; i++) WinHandle[i] = 0;
}

void WinTerminate(void) {
  for (HWND h = 1; h <= WIN_MAX_WINDOWS; h++)
    if (WinHandle[h] != 0) WinDestroyWindow(h);
}

static int16_t Clamp(int16_t n, int16_t nLow, int16_t nHigh) {
  if (n < nLow) return nLow;
  if (n > nHigh) return nHigh;
  return n;
}

void WinExplodeWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                      int16_t nBdrType, int16_t nBdrClr) {
  if (nWidth < 1 || nHeight < 1) return;
  int16_t nBottom = (int16_t)(nRow + nHeight - 1), nRight = (int16_t)(nCol + nWidth - 1);
  int16_t t = (int16_t)(nRow + nHeight / 2 - 1);
  int16_t l = (int16_t)(nCol + nWidth / 2 - EXPLODE_STEP_COLS);
  int16_t b = (int16_t)(t + EXPLODE_ROWS - 1);
  int16_t r = (int16_t)(l + EXPLODE_COLS - 1);
  // A window smaller than the first frame would have it reach beyond the
  // cells that were saved; keep every frame inside the window.
  t = Clamp(t, nRow, nBottom);
  b = Clamp(b, nRow, nBottom);
  l = Clamp(l, nCol, nRight);
  r = Clamp(r, nCol, nRight);
  for (;;) {
    int16_t w = (int16_t)(r - l + 1), h = (int16_t)(b - t + 1);
    ScrClearRect(t, l, w, h, nWinClr);
    ScrDrawRect(t, l, w, h, nBdrClr, nBdrType);
    if (t == nRow && l == nCol && b == nBottom && r == nRight) return;
    t = Clamp((int16_t)(t - 1), nRow, nBottom);
    l = Clamp((int16_t)(l - EXPLODE_STEP_COLS), nCol, nRight);
    b = Clamp((int16_t)(b + 1), nRow, nBottom);
    r = Clamp((int16_t)(r + EXPLODE_STEP_COLS), nCol, nRight);
  }
}

void WinDrawWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                   int16_t nBdrType, int16_t nBdrClr, int16_t bExplodeWin) {
  if (bExplodeWin) {
    WinExplodeWindow(nRow, nCol, nWidth, nHeight, nWinClr, nBdrType, nBdrClr);
    return;
  }
  ScrClearRect(nRow, nCol, nWidth, nHeight, nWinClr);
  ScrDrawRect(nRow, nCol, nWidth, nHeight, nBdrClr, nBdrType);
}

HWND WinCreateWindow(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nWinClr,
                     int16_t nBdrType, int16_t nBdrClr, int16_t bExplodeWin) {
  HWND hWnd = WinGetHandle();
  if (hWnd == 0) return 0;
  // A save-under that cannot be counted in one 16-bit block has no room, as
  // a full heap has none; its size would otherwise wrap to a short block.
  int32_t lBytes = (int32_t)offsetof(WINDATA, cSaveData) + (int32_t)nWidth * nHeight * 2;
  if (nWidth < 0 || nHeight < 0 || lBytes > 0xFFFF) return 0;
  PWINDATA pWin = (PWINDATA)pc_malloc((uint16_t)lBytes);
  if (pWin == 0) return 0;
  WinHandle[hWnd] = pWin;

  pWin->cRow = (uint8_t)nRow;
  pWin->cCol = (uint8_t)nCol;
  pWin->cWidth = pWin->cWinWidth = (uint8_t)nWidth;
  pWin->cHeight = pWin->cWinHeight = (uint8_t)nHeight;
  pWin->cWinClr = (uint8_t)nWinClr;
  pWin->cBdrType = (uint8_t)nBdrType;
  pWin->cBdrClr = (uint8_t)nBdrClr;
  pWin->cCurRow = pWin->cCurCol = 1;
  pWin->pHidden = 0;
  if (nBdrType != WIN_NO_BORDER) {
    pWin->cWinWidth = (uint8_t)(pWin->cWinWidth - 2);
    pWin->cWinHeight = (uint8_t)(pWin->cWinHeight - 2);
  }

  ScrSaveRect(nRow, nCol, nWidth, nHeight, pWin->cSaveData);
  WinDrawWindow(nRow, nCol, nWidth, nHeight, nWinClr, nBdrType, nBdrClr, bExplodeWin);
  WinSetCursorPos(hWnd, 1, 1);
  return hWnd;
}

int16_t WinDestroyWindow(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0) return 0;
  if (pWin->pHidden != 0) {
    // Hiding already put the save-under back; the screen there may since
    // belong to something else, so it is left alone.
    pc_free(pWin->pHidden);
  } else {
    ScrRestoreRect(pWin->cRow, pWin->cCol, pWin->cWidth, pWin->cHeight, pWin->cSaveData);
  }
  pc_free(pWin);
  WinHandle[hWnd] = 0;
  return 1;
}

void WinSetCursorPos(HWND hWnd, int16_t nRow, int16_t nCol) {
  if (hWnd == 0) {
    ScrSetCursorPos(nRow, nCol);
    return;
  }
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0) return;
  if (nRow > pWin->cWinHeight && nCol > pWin->cWinWidth) return;
  pWin->cCurRow = (uint8_t)nRow;
  pWin->cCurCol = (uint8_t)nCol;
  // A hidden window keeps its cursor for later but has no place on screen.
  if (pWin->pHidden != 0) return;
  int16_t nOff = (int16_t)(WinInnerOffset(pWin) - 1);
  ScrSetCursorPos((int16_t)(pWin->cRow + pWin->cCurRow + nOff),
                  (int16_t)(pWin->cCol + pWin->cCurCol + nOff));
}

void WinClearScreen(HWND hWnd, int16_t nColor) {
  if (hWnd == 0) {
    ScrClearRect(1, 1, 80, 25, nColor);
    return;
  }
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0 || pWin->pHidden != 0) return;
  pWin->cWinClr = (uint8_t)nColor;
  int16_t nOff = WinInnerOffset(pWin);
  ScrClearRect((int16_t)(pWin->cRow + nOff), (int16_t)(pWin->cCol + nOff), pWin->cWinWidth,
               pWin->cWinHeight, nColor);
}

void WinTextOut(HWND hWnd, const char *pStr, int16_t nAttr) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0 || pWin->pHidden != 0) return;
  int16_t nRow, nCol;
  ScrGetCursorPos(&nRow, &nCol);
  WinSetCursorPos(hWnd, pWin->cCurRow, pWin->cCurCol);
  int16_t nCount = (int16_t)(pWin->cWinWidth - pWin->cCurCol + 1);
  ScrTextOut(pStr, nAttr, nCount);
  ScrSetCursorPos(nRow, nCol);
}

void WinCenterText(HWND hWnd, int16_t nRow, const char *pStr, int16_t nColor) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0) return;
  // Unsigned on purpose: a text wider than the window gets a column far to
  // the right, so nothing of it is written.
  uint16_t uCol = (uint16_t)((uint16_t)pWin->cWinWidth - (uint16_t)strlen(pStr)) >> 1;
  WinSetCursorPos(hWnd, nRow, (int16_t)uCol);
  WinTextOut(hWnd, pStr, nColor);
}

static void WinScroll(HWND hWnd, int16_t bUp) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0 || pWin->pHidden != 0) return;
  int16_t nOff = WinInnerOffset(pWin);
  int16_t nRow = (int16_t)(pWin->cRow + nOff), nCol = (int16_t)(pWin->cCol + nOff);
  if (bUp)
    ScrScrollRectUp(nRow, nCol, pWin->cWinWidth, pWin->cWinHeight, 1, pWin->cWinClr);
  else
    ScrScrollRectDown(nRow, nCol, pWin->cWinWidth, pWin->cWinHeight, 1, pWin->cWinClr);
}

void WinScrollWindowUp(HWND hWnd) { WinScroll(hWnd, 1); }

void WinScrollWindowDown(HWND hWnd) { WinScroll(hWnd, 0); }

void WinMoveWindow(HWND hWnd, int16_t nRow, int16_t nCol) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0) return;
  if (pWin->pHidden != 0) {
    // Showing takes the save-under at the new place.
    pWin->cRow = (uint8_t)nRow;
    pWin->cCol = (uint8_t)nCol;
    return;
  }
  char *pCells = (char *)pc_malloc(WinCellBytes(pWin));
  if (pCells == 0) return;
  int16_t w = pWin->cWidth, h = pWin->cHeight;
  ScrSaveRect(pWin->cRow, pWin->cCol, w, h, pCells);
  // Old place restored before the new one is saved: right for overlaps too.
  ScrRestoreRect(pWin->cRow, pWin->cCol, w, h, pWin->cSaveData);
  ScrSaveRect(nRow, nCol, w, h, pWin->cSaveData);
  ScrRestoreRect(nRow, nCol, w, h, pCells);
  pWin->cRow = (uint8_t)nRow;
  pWin->cCol = (uint8_t)nCol;
  pc_free(pCells);
}

int16_t WinHideWindow(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  // Hiding twice would trade the window's own cells for the screen beneath.
  if (pWin == 0 || pWin->pHidden != 0) return 0;
  char *pCells = (char *)pc_malloc(WinCellBytes(pWin));
  if (pCells == 0) return 0;
  ScrSaveRect(pWin->cRow, pWin->cCol, pWin->cWidth, pWin->cHeight, pCells);
  ScrRestoreRect(pWin->cRow, pWin->cCol, pWin->cWidth, pWin->cHeight, pWin->cSaveData);
  pWin->pHidden = pCells;
  return 1;
}

int16_t WinShowWindow(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  if (pWin == 0 || pWin->pHidden == 0) return 0;
  // The screen beneath may have changed (or the window moved) while it was
  // hidden: what lies under it now is what closing must bring back.
  ScrSaveRect(pWin->cRow, pWin->cCol, pWin->cWidth, pWin->cHeight, pWin->cSaveData);
  ScrRestoreRect(pWin->cRow, pWin->cCol, pWin->cWidth, pWin->cHeight, pWin->pHidden);
  pc_free(pWin->pHidden);
  pWin->pHidden = 0;
  return 1;
}

int16_t WinGetWindowRow(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cRow : 0;
}

int16_t WinGetWindowCol(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cCol : 0;
}

int16_t WinGetWindowWidth(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cWinWidth : 0;
}

int16_t WinGetWindowHeight(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cWinHeight : 0;
}

int16_t WinGetWindowClr(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cWinClr : 0;
}

int16_t WinGetWindowBdrClr(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cBdrClr : 0;
}

int16_t WinGetBorderType(HWND hWnd) {
  PWINDATA pWin = WinCvtHandle(hWnd);
  return pWin ? pWin->cBdrType : 0;
}
