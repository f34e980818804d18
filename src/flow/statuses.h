// SPDX-License-Identifier: GPL-2.0-or-later
// The program's own exit statuses: what main gives back to DOS. Each front
// end's table of statuses (linux/exit_status.h, app/sim_status.h) starts
// with these rows and adds its own, through KESTRIVO_STATUS_TABLE; --help
// prints such a table and a test holds each man page to it.
#pragma once

// X(constant, status, meaning) for each; `prefix` goes before each meaning,
// for a front end that tells the program's statuses from its own by it.
#define KESTRIVO_PROGRAM_STATUSES(X, prefix)                                        \
  X(EXIT_DONE, 0, prefix "the usage text, or the user quit before flashing")        \
  X(EXIT_OS2, 1, prefix "refused environment, OS/2")                                \
  X(EXIT_WINDOWS, 2, prefix "refused environment, Windows")                         \
  X(EXIT_DESQVIEW, 3, prefix "refused environment, DESQview")                       \
  X(EXIT_SETTINGS_REFUSED, 255, prefix "the settings file KESTRIVO.INI was refused")

// What main returns for each: DOS keeps the low byte as the status, so 255
// is main's -1.
#define KESTRIVO_STATUS_ENUMERATOR(name, status, meaning) name = (status) > 127 ? (status) - 256 : (status),
enum ProgramStatus { KESTRIVO_PROGRAM_STATUSES(KESTRIVO_STATUS_ENUMERATOR, ) };
#undef KESTRIVO_STATUS_ENUMERATOR

// A front end's table, in its own namespace: a constant for each of its own
// rows (OWN(X), as above but without a prefix), the type `Row` of a row, and
// `rows`, the program's statuses (their meanings after `prefix`) and then
// its own.
#define KESTRIVO_STATUS_CONSTANT(name, status, meaning) inline constexpr int name = status;
#define KESTRIVO_STATUS_ROW(name, status, meaning) {status, meaning},
#define KESTRIVO_STATUS_TABLE(Row, rows, prefix, OWN)              \
  OWN(KESTRIVO_STATUS_CONSTANT)                                    \
  struct Row {                                                     \
    int code;                                                      \
    const char *meaning;                                           \
  };                                                               \
  inline constexpr Row rows[] = {                                  \
      KESTRIVO_PROGRAM_STATUSES(KESTRIVO_STATUS_ROW, prefix) OWN(KESTRIVO_STATUS_ROW)};
