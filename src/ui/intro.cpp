// SPDX-License-Identifier: GPL-2.0-or-later
// WINCODE: the intro screen and the program's built-in texts.
//
// The three texts are kept scrambled in the executable, so they do not read
// as plain strings in a dump of it; each is unscrambled in place just before
// it is first shown, and stays plain for the rest of the run.
#include <stdint.h>

#include "flow/shared.h"
#include "ui/wincode.h"

// Scrambling: an ordinary character is stored 2 above its plain code while
// `even` is set and 2 below it while it is clear, and `even` flips after
// it. Blank and full stop have stored codes of their own, above anything a
// shifted printable character can reach; the blank leaves `even` alone.
enum {
  SCRAMBLE_OFFSET = 2,
  STORED_BLANK = 0xF9,
  STORED_STOP = 0xFA,
};

typedef struct sSpecialChar {
  uint8_t cStored;
  char cPlain;
  int16_t bFlips;
} SPECIALCHAR;

static const SPECIALCHAR SpecialChars[] = {
    {STORED_BLANK, ' ', 0},
    {STORED_STOP, '.', 1},
};

// "KESTRIVO firmware updater, version 1.0"
KS_STATE char ApplicString[40] =
    "\x4D\x43\x55\x52\x54\x47\x58\x4D\xF9\x68\x67\x74\x6B\x79\x5F\x74\x63\xF9\x77\x6E"
    "\x66\x5F\x76\x63\x74\x2A\xF9\x78\x63\x74\x71\x6B\x6D\x70\xF9\x2F\xFA\x2E";
// "Distributed by your drive's supplier"
KS_STATE char OrgManufacturer[40] =
    "\x46\x67\x75\x72\x74\x67\x64\x73\x76\x63\x66\xF9\x60\x7B\xF9\x77\x71\x73\x74\xF9"
    "\x62\x74\x67\x78\x63\x29\x71\xF9\x75\x73\x72\x6E\x6E\x67\x67\x70";
// "Written by the KESTRIVO developers"
KS_STATE char AuthorString[40] =
    "\x59\x70\x6B\x72\x76\x63\x70\xF9\x60\x7B\xF9\x72\x6A\x63\xF9\x4D\x43\x55\x52\x54"
    "\x47\x58\x4D\xF9\x66\x63\x78\x63\x6E\x6D\x72\x63\x74\x71";

KS_STATE char Manufacturer[80];

char *ConvertString(char *Cs) {
  int16_t even = 1;
  for (; *Cs != '\0'; Cs++) {
    uint8_t c = (uint8_t)*Cs;
    const SPECIALCHAR *pSpecial = 0;
    for (uint16_t i = 0; i < sizeof SpecialChars / sizeof SpecialChars[0]; i++)
      if (SpecialChars[i].cStored == c) pSpecial = &SpecialChars[i];
    if (pSpecial != 0) {
      *Cs = pSpecial->cPlain;
      if (pSpecial->bFlips) even = !even;
    } else {
      *Cs = (char)(even ? c - SCRAMBLE_OFFSET : c + SCRAMBLE_OFFSET);
      even = !even;
    }
  }
  return Cs;
}

enum {
  INTRO_CLR = CLR_WHITE,
  INTRO_BAND_CLR = CLR_TITLE,
  INTRO_AUTHOR_CLR = CLR_GREY,
};

void IntroWindow(void) {
  HWND hWnd = WinCreateWindow(8, 1, 80, 10, INTRO_CLR, WIN_BORDER_SOLID, INTRO_CLR, 1);
  WinSetCursorPos(hWnd, 1, 1);
  WinTextOut(hWnd, TitleBlanks, INTRO_BAND_CLR);
  WinSetCursorPos(hWnd, 6, 1);
  WinTextOut(hWnd, TitleBlanks, INTRO_BAND_CLR);

  ConvertString(ApplicString);
  WinCenterText(hWnd, 1, ApplicString, INTRO_BAND_CLR);
  WinCenterText(hWnd, 3, "Firmware update utility for", INTRO_CLR);
  WinCenterText(hWnd, 4, "ATAPI CD/Rewritable drives.", INTRO_CLR);

  const char *pMaker = Manufacturer;
  if (!Read_Manufacturer_Ini_File(Manufacturer)) {
    ConvertString(OrgManufacturer);
    pMaker = OrgManufacturer;
  }
  WinCenterText(hWnd, 6, pMaker, INTRO_BAND_CLR);

  if (!KeyDelay(1)) {
    ConvertString(AuthorString);
    WinCenterText(hWnd, 7, AuthorString, INTRO_AUTHOR_CLR);
    if (!KeyDelay(3)) {
      WinCenterText(hWnd, 8, " Press any key to continue ", INTRO_CLR);
      KeyDelay(30);
    }
  }
  WinDestroyWindow(hWnd);
}
