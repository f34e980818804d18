// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-cvt: see cvt.h.
#include <cstdio>

#include "app/cvt.h"

int main(int argc, char **argv) { return kestrivo::app::cvt_main(argc, argv, stdout, stderr); }
