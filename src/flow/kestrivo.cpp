// SPDX-License-Identifier: GPL-2.0-or-later
// KESTRIVO: the shared state of the run, the command line and the fixed
// sequence of stages.
//
// The run only moves forward. It returns to DOS through the usage text, one
// of the two start-up refusals or the normal end; once a flash has been
// attempted it stays on the completion screen for good.
#include "flow/kestrivo.h"
#include "flow/statuses.h"

#include <string.h>

#include "ui/scrio.h"
#include "ui/win.h"
#include "ui/wincode.h"

// ------------------------------------------------------------ port table
KS_STATE int16_t Port_Base_Address[NUM_ATAPI_DEVICES] = {0x1F0, 0x1F0, 0x170, 0x170, 0x168, 0x168};
KS_STATE int16_t Port_Interrupt[NUM_ATAPI_DEVICES] = {14, 14, 15, 15, 10, 10};
KS_STATE int16_t Port_Master_Slave[NUM_ATAPI_DEVICES] = {0, 1, 0, 1, 0, 1};
KS_STATE const char *Port_Name[NUM_ATAPI_DEVICES] = {
    "Primary Master",  "Primary Slave",   "Secondary Master",
    "Secondary Slave", "Tertiary Master", "Tertiary Slave"};

// ------------------------------------------------------ records, buffers
KS_STATE Target_t Atapi_Targets[NUM_ATAPI_DEVICES];
KS_STATE Target_t *Flash_Target;

KS_STATE uint8_t AtapiBuffer[ATAPI_BUFFER_SIZE];
KS_STATE uint8_t *AtapiBufferPtr;
KS_STATE uint8_t cdb[16];
KS_STATE uint8_t *cdbPtr;
KS_STATE char BuffString[256];
KS_STATE char IniLine[256];
KS_STATE int16_t NumInquiryStr;
KS_STATE char InquiryStr[16][61];
KS_STATE char FlashFileName[25];
KS_STATE uint16_t flash_cs_lin;
KS_STATE uint16_t flash_cs_rot;

KS_STATE HWND hMainWnd;

// ----------------------------------------------------------- command line
// Holds an argument's text after its letter.
enum { BUFFER_STR_SIZE = 32 };
KS_STATE char BufferStr[BUFFER_STR_SIZE];

// Character arrays, not pointers: constant through and through.
static const char UsageText[9][80] = {
    "\n Invalid command line parameters.\n\n",
    " Optional program arguments select settings for the tertiary port.\n\n",
    " Arguments format: < pXXX iXX >\n",
    " where pXXX specifies a hexadecimal port address,\n",
    " and iXX specifies a decimal port interrupt.\n\n",
    " Example: p168 i10 (Default)\n",
    " for tertiary port at address 168(h) and interrupt 10.\n\n",
    " See the documentation of your tertiary port interface for suitable settings.\n",
    " This interface is usually integrated on a Sound Card.\n",
};

[[noreturn]] static void Usage(void) {
  for (int16_t i = 0; i < 9; i++) pc_stdout_write(UsageText[i], (uint16_t)strlen(UsageText[i]));
  pc_exit(EXIT_DONE);
}

// An over-long argument keeps the part that can matter: the hexadecimal port
// takes its last characters (only the last four count), the decimal interrupt
// its first ones (digits are read from the front).
static void CopyArgument(const char *Text, int16_t KeepTail) {
  size_t nLen = strlen(Text);
  if (nLen > BUFFER_STR_SIZE - 1) {
    if (KeepTail) Text += nLen - (BUFFER_STR_SIZE - 1);
    nLen = BUFFER_STR_SIZE - 1;
  }
  memcpy(BufferStr, Text, nLen);
  BufferStr[nLen] = '\0';
}

static int16_t HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return (int16_t)(c - '0');
  if (c >= 'A' && c <= 'F') return (int16_t)(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return (int16_t)(c - 'a' + 10);
  return 0;
}

// From the last character to the first, in 16-bit arithmetic: the weight has
// wrapped to 0 by the fifth character from the end.
static int16_t ConvertHex(const char *Str) {
  int16_t Digits = (int16_t)strlen(Str);
  uint16_t PowerHex = 1;
  uint16_t uSum = 0;
  for (int16_t i = (int16_t)(Digits - 1); i >= 0; i--) {
    uSum = (uint16_t)(uSum + (uint16_t)HexDigitValue(Str[i]) * PowerHex);
    PowerHex = (uint16_t)(PowerHex * 16u);
  }
  return (int16_t)uSum;
}

// Leading white space, one optional sign, digits up to the first non-digit;
// the value is kept to 16 bits.
static int16_t ConvertDecimal(const char *Str) {
  while (*Str == ' ' || (*Str >= '\t' && *Str <= '\r')) Str++;
  int16_t bNegative = 0;
  if (*Str == '+' || *Str == '-') {
    bNegative = (int16_t)(*Str == '-');
    Str++;
  }
  uint16_t uValue = 0;
  while (*Str >= '0' && *Str <= '9') {
    uValue = (uint16_t)(uValue * 10u + (uint16_t)(*Str - '0'));
    Str++;
  }
  if (bNegative) uValue = (uint16_t)(0u - uValue);
  return (int16_t)uValue;
}

static void ParseCommandLine(int ac, char *av[]) {
  if (ac <= 1) return;
  if (ac != 3 || (av[1][0] != 'p' && av[1][0] != 'P') || (av[2][0] != 'i' && av[2][0] != 'I'))
    Usage();

  CopyArgument(av[1] + 1, 1);
  Port_Base_Address[TERTIARY_MASTER] = Port_Base_Address[TERTIARY_SLAVE] = ConvertHex(BufferStr);

  CopyArgument(av[2] + 1, 0);
  Port_Interrupt[TERTIARY_MASTER] = Port_Interrupt[TERTIARY_SLAVE] = ConvertDecimal(BufferStr);
}

// ------------------------------------------------------------------ the run
int KS_MAIN(int ac, char *av[]) {
  AtapiBufferPtr = AtapiBuffer;
  cdbPtr = cdb;

  ParseCommandLine(ac, av);

  WinInitialize();
  ScrCursorOff();
  WinClearScreen(0, CLR_BLACK);

  IntroWindow();

  int16_t os_found = opsysDetect();
  if (os_found != 0) {
    WarningOsWindow(os_found);
    WinClearScreen(0, CLR_BLACK);
    EndWindows();
    return os_found;
  }

  NumInquiryStr = Read_Recorders_Ini_File();
  if (NumInquiryStr <= 0) {
    WarningIniWindow(NumInquiryStr);
    WinClearScreen(0, CLR_BLACK);
    EndWindows();
    return EXIT_SETTINGS_REFUSED;
  }

  Scan_Atapi_Targets();
  DisableCtrlAltDel();

  hMainWnd = MainWindow();
  Flash_Target = ParseDevice();
  WinDestroyWindow(hMainWnd);

  if (Flash_Target != NULL && ParseFlashFile(FlashFileName) &&
      CheckFlashFileIntegrity(FlashFileName, &flash_cs_lin, &flash_cs_rot)) {
    int16_t FlashOk = FlashDrive(Flash_Target, FlashFileName, &flash_cs_lin, &flash_cs_rot) ? 1 : 0;
    ExitWindow(FlashOk);
  }

  EnableCtrlAltDel();
  EndWindows();
  return EXIT_DONE;
}
