// SPDX-License-Identifier: GPL-2.0-or-later
// The device list's key loop: a digit chooses a position, P and H open the
// information windows, ESC quits. Only a flashable position is ever chosen.
#include <stdio.h>
#include <string.h>

#include "flow/kestrivo.h"
#include "ui/wincode.h"

enum { KEY_ESC = 27 };

Target_t *ParseDevice(void) {
  char OutText[80];
  memset(OutText, 0, sizeof(OutText));

  for (;;) {
    int nKey = ReadCharKey();
    if (nKey == KEY_ESC) return NULL;

    if (nKey >= '0' && nKey <= '5') {
      int16_t p = (int16_t)(nKey - '0');
      Target_t *pTarget = &Atapi_Targets[p];
      if (pTarget->FlashableAtapiDevice) return pTarget;
      if (pTarget->AtapiDevice)
        snprintf(OutText, sizeof(OutText),
                 "Drive on port %1d is not recognized as a supported flashable device", p);
      else
        snprintf(OutText, sizeof(OutText), "No ATAPI drive found on %s port", Port_Name[p]);
      NoticeWindow(OutText);
    } else if (nKey == 'P' || nKey == 'p') {
      PortInformationWindow();
    } else if (nKey == 'H' || nKey == 'h') {
      HelpInformationWindow();
    }
  }
}
