// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo --help and --version: a Linux tool's two questions, answered on
// standard output before anything else is looked at. The program's own
// command line (none, or pXXX iXX) stays as it is on DOS.
#pragma once

#include <cstdio>

namespace kestrivo::machine::linuxpc {

// When the command line is exactly --help or --version: prints the answer
// on `out` and returns true (*status 0, or 1 when `out` could not be
// written). Otherwise false and nothing printed.
bool answer_help_or_version(int argc, char **argv, std::FILE *out, int *status);

}  // namespace kestrivo::machine::linuxpc
