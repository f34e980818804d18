// SPDX-License-Identifier: GPL-2.0-or-later
// The attribute byte of a cell, as the terminal shows it.
//
// Colour adapter: background x 16 + foreground, bit 3 bright foreground,
// bit 7 blink (the program leaves the adapter in blink mode, so there are
// only 8 backgrounds). CGA numbers its colours with blue in bit 0 and red in
// bit 2; ANSI terminals have red in bit 0, so the two bits swap on the way.
// Monochrome adapter: normal, bright, reverse, underline and blank cells.
#pragma once

#include <cstdint>

namespace kestrivo::terminal {

// What the terminal can show.
enum class Palette {
  none,      // no colours: reduce to bright / reverse
  ansi8,     // 8 colours in 64 pairs: bright foregrounds as bold
  ansi16,    // 16 colours: the ANSI colour numbers (colour 6 is ANSI yellow)
  xterm256,  // 256 colours: the CGA palette itself, brown included
};

Palette palette_for(int colors);

// A CGA colour number (0-15) as an ANSI colour number (0-15).
uint8_t cga_to_ansi(uint8_t cga);

struct Look {
  int pair = 0;         // colour pair: 0 the terminal's default colours
  int fg = -1, bg = -1; // terminal colour numbers of that pair (-1 default)
  bool bold = false;
  bool blink = false;
  bool reverse = false;
  bool underline = false;
  bool blank = false;   // shows nothing but its background
};

// The look of an attribute on a colour adapter.
Look cga_look(uint8_t attr, Palette palette);
// The look of an attribute on a monochrome adapter.
Look mono_look(uint8_t attr);

// Colour pairs used by cga_look: 1..kMaxPair; with ansi8, 0..63, where
// pair 0 stands for light grey on black (the terminal is told so).
constexpr int kMaxPair = 128;
constexpr int kAnsi8Pairs = 64;

}  // namespace kestrivo::terminal
