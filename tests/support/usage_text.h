// SPDX-License-Identifier: GPL-2.0-or-later
// The usage text the program prints for a command line it cannot read,
// kept once so the tests that check it byte for byte cannot drift apart.
#pragma once

namespace kestrivo::test {

inline constexpr char kUsage[] =
    "\n Invalid command line parameters.\n\n"
    " Optional program arguments select settings for the tertiary port.\n\n"
    " Arguments format: < pXXX iXX >\n"
    " where pXXX specifies a hexadecimal port address,\n"
    " and iXX specifies a decimal port interrupt.\n\n"
    " Example: p168 i10 (Default)\n"
    " for tertiary port at address 168(h) and interrupt 10.\n\n"
    " See the documentation of your tertiary port interface for suitable settings.\n"
    " This interface is usually integrated on a Sound Card.\n";

}  // namespace kestrivo::test
