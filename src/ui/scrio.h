// SPDX-License-Identifier: GPL-2.0-or-later
// SCRIO: the text screen's cells, through the video BIOS and video memory.
// Positions are 1-based, row before column; the screen is 80 x 25.
#ifndef KESTRIVO_UI_SCRIO_H
#define KESTRIVO_UI_SCRIO_H

#include "pc/pc.h"

typedef struct sBoxType {
  uint8_t cUpperLeft, cLowerLeft, cUpperRight, cLowerRight;
  uint8_t cLeft, cRight, cTop, cBottom;
} BOXTYPE;

extern uint16_t uScrSeg;
extern uint16_t uCsrType;
extern int16_t nCurrActivePage;
extern int16_t nVideoCard;
extern const BOXTYPE BoxTypes[6];

void ScrInitialize(void);
int16_t ScrGetRectSize(int16_t nWidth, int16_t nHeight);
void ScrClearRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nAttr);
void ScrSaveRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, char *pBuf);
void ScrRestoreRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, const char *pBuf);
void ScrScrollRectUp(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nNoRows,
                     int16_t nAttr);
void ScrScrollRectDown(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight,
                       int16_t nNoRows, int16_t nAttr);
void ScrSetCursorPos(int16_t nRow, int16_t nCol);
void ScrGetCursorPos(int16_t *nRow, int16_t *nCol);
void ScrCursorOn(void);
void ScrCursorOff(void);
void ScrTextOut(const char *pStr, int16_t nAttr, int16_t nCount);
void ScrDrawRect(int16_t nRow, int16_t nCol, int16_t nWidth, int16_t nHeight, int16_t nColor,
                 int16_t nType);
int16_t ScrCvtAttr(int16_t nAttr);
void ScrEnableVideoCGA(int16_t nStatus);

// The console's own clear-screen, as the program's last act before DOS: the
// whole screen in the attribute that stood under the cursor at start-up
// (read by ScrInitialize before it touches the screen), blink bit cleared,
// cursor to the top left corner.
extern uint8_t cConsoleAttr;
void ScrConsoleClear(void);

#endif
