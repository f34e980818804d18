// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo --flash on the kernel path: the file checked, the settings file
// read, the plan made and confirmed, every chosen drive flashed at once
// (flash_many.h), each held as the screens hold theirs (drive_hold.h), and
// the outcome said on the terminal, as JSON lines and in the report.
#pragma once

#include "linux/flash_many.h"

namespace kestrivo::machine::linuxpc {

// The whole run; returns the exit status.
int run_flash(const FlashOptions &options);

}  // namespace kestrivo::machine::linuxpc
