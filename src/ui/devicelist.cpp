// SPDX-License-Identifier: GPL-2.0-or-later
// The device list and the two information windows that open over it.
//
// The list shows the six positions as the scan left them. A position whose
// number blinks may be flashed; the texts are bright where a drive answered.
#include <stdio.h>
#include <string.h>

#include "flow/shared.h"
#include "ui/win.h"
#include "ui/wincode.h"

HWND MainWindow(void) {
  char NumStr[20];
  HWND hWnd = WinCreateWindow(5, 8, 62, 14, CLR_WHITE, WIN_BORDER_SOLID, CLR_WHITE, 1);

  WinTextOutAt(hWnd, 1, 1, TitleBlanks, CLR_TITLE);
  WinTextOutAt(hWnd, 1, 3, "Choose the port number of the Atapi device to be flashed", CLR_TITLE);

  for (int16_t p = 0; p < NUM_ATAPI_DEVICES; p++) {
    const Target_t *pTarget = &Atapi_Targets[p];
    int16_t nRow = (int16_t)(p + 3);
    int16_t nFound = pTarget->AtapiDevice ? CLR_WHITE : CLR_GREY;
    snprintf(NumStr, sizeof(NumStr), "%d", p);
    WinTextOutAt(hWnd, nRow, 3, NumStr, pTarget->FlashableAtapiDevice ? CLR_BLINK : CLR_WHITE);
    WinTextOutAt(hWnd, nRow, 5, Port_Name[p], CLR_YELLOW);
    WinTextOutAt(hWnd, nRow, 23, pTarget->InquiryString, nFound);
    WinTextOutAt(hWnd, nRow, 49, "rev.", CLR_GREY);
    WinTextOutAt(hWnd, nRow, 54, pTarget->RevisionString, nFound);
  }

  WinTextOutAt(hWnd, 10, 3, "P", CLR_WHITE);
  WinTextOutAt(hWnd, 10, 5, "for current Port settings.", CLR_GREY);
  WinTextOutAt(hWnd, 11, 3, "H", CLR_WHITE);
  WinTextOutAt(hWnd, 11, 5, "for Help.", CLR_GREY);
  WinTextOutAt(hWnd, 12, 3, "ESC", CLR_WHITE);
  WinTextOutAt(hWnd, 12, 7, "to quit.", CLR_GREY);
  return hWnd;
}

static HWND OpenInformationWindow(int16_t nRow, int16_t nCol, int16_t nHeight, const char *Title) {
  HWND hWnd = WinCreateWindow(nRow, nCol, 70, nHeight, CLR_GREY, WIN_BORDER_SOLID, CLR_WHITE, 1);
  WinTextOutAt(hWnd, 1, 1, TitleBlanks, CLR_TITLE);
  WinCenterText(hWnd, 1, Title, CLR_TITLE);
  return hWnd;
}

// A short wait that a key ends silently, then the prompt and the long wait;
// a time-out counts as a key.
static void WaitAndClose(HWND hWnd, int16_t nPromptRow, int16_t nLongWait) {
  if (!KeyDelay(2)) {
    WinCenterText(hWnd, nPromptRow, " Press any key to continue ", CLR_WHITE);
    KeyDelay(nLongWait);
  }
  WinDestroyWindow(hWnd);
}

void PortInformationWindow(void) {
  char Buffer[80];
  HWND hWnd = OpenInformationWindow(14, 11, 12, " Current Port settings ");

  for (int16_t p = 0; p < NUM_ATAPI_DEVICES; p++) {
    int16_t nRow = (int16_t)(p + 3);
    WinTextOutAt(hWnd, nRow, 3, "Port: ", CLR_WHITE);
    snprintf(Buffer, sizeof(Buffer), "%d", p);
    WinTextOutAt(hWnd, nRow, 9, Buffer, CLR_WHITE);
    WinTextOutAt(hWnd, nRow, 11, Port_Name[p], CLR_YELLOW);
    WinTextOutAt(hWnd, nRow, 28, "Address (hex): ", CLR_WHITE);
    // The address is a 16-bit word; a value from 8000h up is no negative number.
    snprintf(Buffer, sizeof(Buffer), "%X", (unsigned)(uint16_t)Port_Base_Address[p]);
    WinTextOutAt(hWnd, nRow, 43, Buffer, CLR_YELLOW);
    WinTextOutAt(hWnd, nRow, 47, "Interrupt (dec): ", CLR_WHITE);
    snprintf(Buffer, sizeof(Buffer), "%d", Port_Interrupt[p]);
    WinTextOutAt(hWnd, nRow, 64, Buffer, CLR_YELLOW);
  }

  WaitAndClose(hWnd, 10, 60);
}

static const struct {
  int16_t nRow;
  int16_t nAttr;
  char pText[72];  // an array, so the table holds no pointers to relocate
} HelpLines[] = {
    {3, CLR_WHITE, "If your ATAPI drive is not detected then try the following:"},
    {5, CLR_GREY, "If the drive is connected to the Primary or Secondary ports"},
    {6, CLR_GREY, "(master or slave) then reboot your system with the reset button"},
    {7, CLR_GREY, "or perform a power-down/power-up cyclus."},
    {9, CLR_GREY, "If the drive is connected to a Tertiary port (usually integrated"},
    {10, CLR_GREY, "on a Sound Card) then check the port interface settings."},
    {11, CLR_GREY, "Tertiary port address and interrupt can be modified to match the"},
    {12, CLR_GREY, "hardware settings with the optional commandline arguments of this"},
    {13, CLR_GREY, "program."},
    {14, CLR_GREY, "Example: p168 i10 for tertiary port at address 168(h) and int 10"},
};

void HelpInformationWindow(void) {
  HWND hWnd = OpenInformationWindow(8, 1, 18, " Help information ");
  for (size_t i = 0; i < sizeof(HelpLines) / sizeof(HelpLines[0]); i++)
    WinTextOutAt(hWnd, HelpLines[i].nRow, 2, HelpLines[i].pText, HelpLines[i].nAttr);
  WaitAndClose(hWnd, 16, 200);
}
