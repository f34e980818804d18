// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file: which drives may be flashed, and the manufacturer line
// of the intro screen.
//
// Each reader opens the file itself and reads it from the start, so the two
// sections may stand in either order. Lines are read one character per
// request through DOS's text mode: CR dropped, Ctrl-Z ends the file.
#include <stdio.h>
#include <string.h>

#include "flow/kestrivo.h"

enum { INI_LINE_MAX = 255, MAX_INQUIRY_STRINGS = 16 };

KS_STATE char IniFileName[32];
// Set by the first read that delivers nothing. A stream whose reads keep
// failing would otherwise never reach its end and yield empty lines for ever.
KS_STATE int16_t bIniEnd;

static PcFile *OpenIniFile(void) {
  snprintf(IniFileName, sizeof(IniFileName), "%s.INI", PROGRAM_NAME);
  bIniEnd = 0;
  return pc_fopen(IniFileName, "rt");
}

static int16_t IniAtEnd(PcFile *pFile) { return (int16_t)(bIniEnd || pc_feof(pFile)); }

// One line into IniLine, without its line feed; at most 255 characters, the
// rest of a longer line comes as the next one. A NUL byte in the file ends
// the line's text as the string functions below see it.
static void ReadIniLine(PcFile *pFile) {
  int16_t c_count = 0;
  while (!IniAtEnd(pFile) && c_count < INI_LINE_MAX) {
    int nChar = pc_fgetc(pFile);
    if (nChar < 0) {
      bIniEnd = 1;
      break;
    }
    IniLine[c_count] = (char)nChar;
    if (nChar == '\n') break;
    c_count++;
  }
  IniLine[c_count] = '\0';
}

static int16_t FindHeader(PcFile *pFile, const char *Header) {
  while (!IniAtEnd(pFile)) {
    ReadIniLine(pFile);
    if (strstr(IniLine, Header) != NULL) return 1;
  }
  return 0;
}

// The text between the first and the second double quote, terminated in
// IniLine itself; null when the line holds fewer than two quotes.
static char *QuotedValue(void) {
  char *quote1 = strchr(IniLine, '"');
  if (quote1 == NULL) return NULL;
  char *quote2 = strchr(quote1 + 1, '"');
  if (quote2 == NULL) return NULL;
  *quote2 = '\0';
  return quote1 + 1;
}

// Copies at most nLimit characters and always terminates the copy.
static void CopyValue(char *pDest, const char *pValue, size_t nLimit) {
  size_t nLen = strlen(pValue);
  if (nLen > nLimit) nLen = nLimit;
  memcpy(pDest, pValue, nLen);
  pDest[nLen] = '\0';
}

int16_t Read_Recorders_Ini_File(void) {
  PcFile *pFile = OpenIniFile();
  if (pFile == NULL) return -1;

  if (!FindHeader(pFile, "[RECORDERS]")) {
    pc_fclose(pFile);
    return -2;
  }

  int16_t NumInqStrings = 0;
  int16_t bEndSeen = 0;
  while (!IniAtEnd(pFile) && !bEndSeen && NumInqStrings < MAX_INQUIRY_STRINGS) {
    ReadIniLine(pFile);
    if (strstr(IniLine, "[END]") != NULL) {
      bEndSeen = 1;
      continue;
    }
    size_t nLen = strlen(IniLine);
    if (nLen < 2 || nLen > 59) continue;
    char *pValue = QuotedValue();
    if (pValue == NULL) continue;
    CopyValue(InquiryStr[NumInqStrings], pValue, 59);
    NumInqStrings++;
  }

  pc_fclose(pFile);
  return NumInqStrings;
}

int16_t Read_Manufacturer_Ini_File(char *ManufName) {
  PcFile *pFile = OpenIniFile();
  if (pFile == NULL) return 0;

  if (!FindHeader(pFile, "[MANUFACTURER]") || IniAtEnd(pFile)) {
    pc_fclose(pFile);
    return 0;
  }

  int16_t nResult = 0;
  ReadIniLine(pFile);
  size_t nLen = strlen(IniLine);
  if (nLen >= 2 && nLen <= 78) {
    char *pValue = QuotedValue();
    if (pValue != NULL) {
      CopyValue(ManufName, pValue, 79);
      nResult = 1;
    }
  }
  // A leading blank marks the line as unset; the intro keeps its own.
  if (ManufName[0] == ' ') nResult = 0;

  pc_fclose(pFile);
  return nResult;
}

int16_t FlashableAtapiDevice(const char *InquiryString) {
  if (NumInquiryStr <= 0) return 0;
  for (int16_t InqNum = 0; InqNum < NumInquiryStr && InqNum < MAX_INQUIRY_STRINGS; InqNum++)
    if (strstr(InquiryString, InquiryStr[InqNum]) != NULL) return 1;
  return 0;
}
