// SPDX-License-Identifier: GPL-2.0-or-later
// WINCODE: the screens and dialogs of the run.
#ifndef KESTRIVO_UI_WINCODE_H
#define KESTRIVO_UI_WINCODE_H

#include "ui/win.h"

// 78 blanks: written at a window's column 1, the clipping at the inner
// right edge cuts them to a band exactly as wide as the window's interior.
extern const char TitleBlanks[79];

// A line of text at a window position: the cursor placed, then the text.
void WinTextOutAt(HWND hWnd, int16_t nRow, int16_t nCol, const char *pStr, int16_t nAttr);

// Message boxes and the timed key wait.
int16_t KeyDelay(int16_t nSeconds);
// The console's next character key (read without echo, waiting for it). An
// extended key comes as 0 and its scan code, which is no character (Alt+N
// would read as "1", Alt+] as ESC): both are skipped.
int ReadCharKey(void);
HWND AlertWindow(const char *HeaderString, const char *StringOut, int16_t AutoFit);
void ErrorWindow(const char *StringOut);
void NoticeWindow(const char *StringOut);
void EndWindows(void);

// Intro and the built-in texts.
extern char ApplicString[40];
extern char OrgManufacturer[40];
extern char AuthorString[40];
extern char Manufacturer[80];
void IntroWindow(void);
char *ConvertString(char *Cs);

// Start-up refusals.
void WarningOsWindow(int16_t Os);
void WarningIniWindow(int16_t Error);

// Device list.
HWND MainWindow(void);
void PortInformationWindow(void);
void HelpInformationWindow(void);

// Firmware file chooser and the completion screen, whose first line tells
// how the flash ended.
int16_t ParseFlashFile(char *ChosenFile);
extern const char UpdateCompleteString[];
extern const char UpdateFailedString[];
[[noreturn]] void ExitWindow(int16_t FlashOk);

#endif
