// SPDX-License-Identifier: GPL-2.0-or-later
// A tiny program on the PC services, for the machine's own tests. It is
// written as the real program is: pc.h only, its state in KS_STATE.
#pragma once

#include <stdint.h>

namespace kestrivo::test {

// How often sample_main started in this process' life, as the program sees
// it: 1 on every run when the state is restored before each.
extern int16_t sample_runs;
// How many INT 16h polls sample_key_delay has made.
extern int32_t sample_polls;

// Writes "SAMPLE" at row 1 in 1Fh, then reads keys with the console read
// until ESC, showing each code on row 2 ("00 3B" for F1). 'x' exits with
// status 7, 'i' enters the endless idle, ESC returns 3.
int sample_main(int ac, char **av);

// The timed key wait of the program's dialogs: up to `seconds` whole
// calendar seconds, polling INT 16h; 1 when a key came (and is consumed).
int16_t sample_key_delay(int16_t seconds);

}  // namespace kestrivo::test
