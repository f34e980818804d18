// SPDX-License-Identifier: GPL-2.0-or-later
// SCRIO: the lowest layer of the text screen.
//
// Cursor, text, frames, clearing and scrolling go through the video BIOS;
// saving and restoring rectangles copies video memory directly, one block per
// row, with the CGA's video signal off so the copy leaves no snow.
#include "ui/scrio.h"

KS_STATE uint16_t uScrSeg = 0;
KS_STATE uint16_t uCsrType = 0;
KS_STATE int16_t nCurrActivePage = 0;
KS_STATE int16_t nVideoCard = 0;
KS_STATE uint8_t cConsoleAttr = 0x07;

const BOXTYPE BoxTypes[6] = {
    {0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20, 0x20},  // blank
    {0xD5, 0xD4, 0xB8, 0xBE, 0xB3, 0xB3, 0xCD, 0xCD},  // single sides, double edges
    {0xD6, 0xD3, 0xB7, 0xBD, 0xBA, 0xBA, 0xC4, 0xC4},  // double sides, single edges
    {0xC9, 0xC8, 0xBB, 0xBC, 0xBA, 0xBA, 0xCD, 0xCD},  // double
    {0xDA, 0xC0, 0xBF, 0xD9, 0xB3, 0xB3, 0xC4, 0xC4},  // single
    {0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDB, 0xDF, 0xDC},  // solid
};

enum {
  SCR_ROW_BYTES = 160,
  CGA_MODE_PORT = 0x3D8,
  CGA_VIDEO_OFF = 0x21,  // 80-column text, blink enabled, signal off
  CGA_VIDEO_ON = 0x29,   // the same with the signal on
  CURSOR_HIDDEN = 0x0F00,
  MODE_MONO_TEXT = 7,
  MODE_COLOUR_TEXT = 3,
};

void ScrInitialize(void) {
  // The attribute under the DOS cursor, taken before the mode set clears the
  // screen: the final console clear gives the user's colours back with it.
  cConsoleAttr = (uint8_t)(pc_video_read_char_attr(0) >> 8);

  uint8_t row, col, mode, columns, page;
  uint16_t shape;
  pc_video_get_cursor((uint8_t)nCurrActivePage, &row, &col, &shape);
  uCsrType = shape;
  pc_video_get_state(&mode, &columns, &page);
  nCurrActivePage = page;
  if (mode == MODE_MONO_TEXT) {
    uScrSeg = 0xB000;
    nVideoCard = 0;
    return;
  }
  pc_video_set_mode(MODE_COLOUR_TEXT);
  uScrSeg = 0xB800;
  nVideoCard = 1;
}

int16_t ScrGetRectSize(int16_t nWidth, int16_t nHeight) {
  return (int16_t)(nWidth * nHeight * 2);
}

int16_t ScrCvtAttr(int16_t nAttr) {
  if (nVideoCard == 1) return nAttr;
  // Monochrome knows only normal and reverse video, plus blink and bright.
  int16_t nMono = (nAttr & 0x70) ? 0x70 : 0x07;
  return (int16_t)(nMono | (nAttr & 0x88));
}

void ScrEnableVideoCGA(int16_t nStatus) {
  if (nVideoCard == 1) pc_outb(CGA_MODE_PORT, (uint8_t)nStatus);
}

// The BIOS scroll functions take 0-based corners of the rectangle.
static void ScrScroll(int16_t bUp, int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight,
                      int16_t nNoRows, int16_t nAttr) {
  uint8_t cAttr = (uint8_t)ScrCvtAttr(nAttr);
  uint8_t top = (uint8_t)(nRow - 1), left = (uint8_t)(nCol - 1);
  uint8_t bottom = (uint8_t)(nRow + nHeight - 2), right = (uint8_t)(nCol + nWidth - 2);
  if (bUp)
    pc_video_scroll_up((uint8_t)nNoRows, cAttr, top, left, bottom, right);
  else
    pc_video_scroll_down((uint8_t)nNoRows, cAttr, top, left, bottom, right);
}

void ScrClearRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nAttr) {
  ScrScroll(1, nRow, nCol, nWidth, nHeight, 0, nAttr);
}

void ScrScrollRectUp(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nNoRows,
                     int16_t nAttr) {
  ScrScroll(1, nRow, nCol, nWidth, nHeight, nNoRows, nAttr);
}

void ScrScrollRectDown(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight,
                       int16_t nNoRows, int16_t nAttr) {
  ScrScroll(0, nRow, nCol, nWidth, nHeight, nNoRows, nAttr);
}

// Rows are copied as blocks between page 0 of video memory and the buffer.
// A width below 1 copies nothing: its byte count would wrap to a huge block.
static void ScrCopyRect(int16_t bSave, int16_t nRow, int16_t nCol, int16_t nWidth,
                        int16_t nHeight, char *pBuf) {
  uint16_t uRowBytes = (uint16_t)(nWidth * 2);
  uint16_t uOffset = (uint16_t)((nRow - 1) * SCR_ROW_BYTES + (nCol - 1) * 2);
  ScrEnableVideoCGA(CGA_VIDEO_OFF);
  if (nWidth > 0) {
    for (int16_t i = 0; i < nHeight; i++) {
      if (bSave)
        pc_far_read(uScrSeg, uOffset, pBuf, uRowBytes);
      else
        pc_far_write(uScrSeg, uOffset, pBuf, uRowBytes);
      uOffset = (uint16_t)(uOffset + SCR_ROW_BYTES);
      pBuf += uRowBytes;
    }
  }
  ScrEnableVideoCGA(CGA_VIDEO_ON);
}

void ScrSaveRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, char *pBuf) {
  ScrCopyRect(1, nRow, nCol, nWidth, nHeight, pBuf);
}

void ScrRestoreRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight,
                    const char *pBuf) {
  // The copy only reads from the buffer when restoring.
  ScrCopyRect(0, nRow, nCol, nWidth, nHeight, (char *)pBuf);
}

void ScrSetCursorPos(int16_t nRow, int16_t nCol) {
  pc_video_set_cursor_pos((uint8_t)nCurrActivePage, (uint8_t)(nRow - 1), (uint8_t)(nCol - 1));
}

void ScrGetCursorPos(int16_t *nRow, int16_t *nCol) {
  uint8_t row, col;
  uint16_t shape;
  pc_video_get_cursor((uint8_t)nCurrActivePage, &row, &col, &shape);
  *nRow = (int16_t)(row + 1);
  *nCol = (int16_t)(col + 1);
}

void ScrCursorOn(void) { pc_video_set_cursor_shape(uCsrType); }

void ScrCursorOff(void) { pc_video_set_cursor_shape(CURSOR_HIDDEN); }

void ScrTextOut(const char *pStr, int16_t nAttr, int16_t nCount) {
  int16_t nRow, nCol;
  ScrGetCursorPos(&nRow, &nCol);
  uint8_t cAttr = (uint8_t)ScrCvtAttr(nAttr);
  for (int16_t i = 0; i < nCount && pStr[i] != '\0'; i++) {
    ScrSetCursorPos(nRow, (int16_t)(nCol + i));
    pc_video_write_char_attr((uint8_t)pStr[i], (uint8_t)nCurrActivePage, cAttr, 1);
  }
}

static void ScrPutChar(int16_t nRow, int16_t nCol, uint8_t ch, uint8_t cAttr, uint16_t uCount) {
  ScrSetCursorPos(nRow, nCol);
  pc_video_write_char_attr(ch, (uint8_t)nCurrActivePage, cAttr, uCount);
}

void ScrDrawRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nColor,
                 int16_t nType) {
  if (nType < 0 || nType > 5 || nWidth < 2 || nHeight < 2) return;
  uint8_t cAttr = (uint8_t)ScrCvtAttr(nColor);
  const BOXTYPE *pBox = &BoxTypes[nType];
  int16_t nBottom = (int16_t)(nRow + nHeight - 1), nRight = (int16_t)(nCol + nWidth - 1);

  ScrPutChar(nRow, nCol, pBox->cUpperLeft, cAttr, 1);
  ScrPutChar(nRow, nRight, pBox->cUpperRight, cAttr, 1);
  ScrPutChar(nBottom, nCol, pBox->cLowerLeft, cAttr, 1);
  ScrPutChar(nBottom, nRight, pBox->cLowerRight, cAttr, 1);
  if (nHeight > 2) {
    for (int16_t i = 1; i <= nHeight - 2; i++)
      ScrPutChar((int16_t)(nRow + i), nCol, pBox->cLeft, cAttr, 1);
    for (int16_t i = 1; i <= nHeight - 2; i++)
      ScrPutChar((int16_t)(nRow + i), nRight, pBox->cRight, cAttr, 1);
  }
  if (nWidth > 2) {
    ScrPutChar(nRow, (int16_t)(nCol + 1), pBox->cTop, cAttr, (uint16_t)(nWidth - 2));
    ScrPutChar(nBottom, (int16_t)(nCol + 1), pBox->cBottom, cAttr, (uint16_t)(nWidth - 2));
  }
}

void ScrConsoleClear(void) {
  // As the console library clears: its own attribute, blink off, page 0.
  pc_video_scroll_up(0, (uint8_t)(cConsoleAttr & 0x7F), 0, 0, 24, 79);
  pc_video_set_cursor_pos(0, 0, 0);
}
