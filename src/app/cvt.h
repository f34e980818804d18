// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-cvt: firmware files on the host.
//
//   kestrivo-cvt sum FILE          the linear and rotated checksums of FILE
//   kestrivo-cvt check FILE        the integrity check the program makes
//   kestrivo-cvt pack IMAGE OUT    a firmware file for a raw image
//
// The checksums and the header are the program's own (src/flow), so what the
// tool says is what KESTRIVO will find.
#pragma once

#include <cstdio>

namespace kestrivo::app {

// Exit statuses.
enum { kCvtOk = 0, kCvtFailed = 1, kCvtUsage = 2 };

int cvt_main(int argc, char **argv, FILE *out, FILE *err);

}  // namespace kestrivo::app
