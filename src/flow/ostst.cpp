// SPDX-License-Identifier: GPL-2.0-or-later
// OSTST: which environment the program was started in.
//
// Only plain DOS gives direct access to the IDE ports; the multitaskers and
// DOS boxes are refused, each recognised by the probe that it answers.
#include "flow/kestrivo.h"
#include "flow/statuses.h"

KS_STATE int16_t opsys_id = 0;

// The code of a refused environment is the program's exit status.
enum { OS_DOS = EXIT_DONE, OS_OS2 = EXIT_OS2, OS_WINDOWS = EXIT_WINDOWS, OS_DESQVIEW = EXIT_DESQVIEW };

int16_t opsysDetect(void) {
  int16_t code = OS_DOS;
  // "DE" "SQ" is no valid date: plain DOS refuses it with AL = FFh, DESQview
  // takes it as its installation check and answers otherwise.
  if (pc_dos_set_date_probe(0x4445, 0x5351) != 0xFF) {
    code = OS_DESQVIEW;
  } else if ((pc_dos_version() & 0xFF) >= 10) {
    // An OS/2 DOS box reports major version 10 (1.x) or 20 (2.x and later).
    code = OS_OS2;
  } else if (pc_multiplex(0x160A) == 0) {
    code = OS_WINDOWS;
  }
  opsys_id = code;
  return code;
}
