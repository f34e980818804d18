// SPDX-License-Identifier: GPL-2.0-or-later
// The machine's clocks (the Clock interface is in bus.h): a virtual one,
// where time passes only when the machine lets it, and a real one, scaled by
// `speed`.
#pragma once

#include <memory>

#include "machine/bus.h"

namespace kestrivo::machine {

std::unique_ptr<Clock> make_virtual_clock();
std::unique_ptr<Clock> make_real_clock(double speed);

}  // namespace kestrivo::machine
