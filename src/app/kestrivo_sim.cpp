// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim: see sim.h.
#include "app/sim.h"

int main(int argc, char **argv) { return kestrivo::app::sim_main(argc, argv); }
