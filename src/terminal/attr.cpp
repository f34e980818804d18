// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/attr.h"

namespace kestrivo::terminal {
namespace {

// Light grey on black, as the number bg * 8 + fg.
constexpr int kDefaultPair = 7;

// The CGA palette in the xterm 256-colour cube: 00h/55h/AAh/FFh become the
// nearest levels 00h/5Fh/AFh/FFh; brown (AA5500h) is 130, not dark yellow.
constexpr int kXterm[16] = {16, 19, 34, 37, 124, 127, 130, 248,
                            240, 63, 83, 87, 203, 207, 227, 231};

}  // namespace

Palette palette_for(int colors) {
  // Counts between the steps fall to the lower palette: 88 colours give ansi16.
  if (colors >= 256) return Palette::xterm256;
  if (colors >= 16) return Palette::ansi16;
  if (colors >= 8) return Palette::ansi8;
  return Palette::none;
}

uint8_t cga_to_ansi(uint8_t cga) {
  // Bits 1 and 3 stay put while bits 0 and 2 trade places: 1 becomes 4, 6 becomes 3, 12 becomes 9.
  return uint8_t((cga & 0x0A) | ((cga & 1) << 2) | ((cga >> 2) & 1));
}

Look cga_look(uint8_t attr, Palette palette) {
  Look look;
  const uint8_t fg = attr & 0x0F, bg = (attr >> 4) & 0x07;
  look.blink = (attr & 0x80) != 0;
  switch (palette) {
    case Palette::none:
      look.reverse = bg != 0;
      look.bold = (fg & 8) != 0;
      break;
    case Palette::ansi8: {
      // 64 colour pairs are all the Linux console has, pair 0 among them,
      // which cannot be defined: it is light grey on black (ncurses is told
      // so), and black on black takes its number.
      const int n = bg * 8 + (fg & 7);
      look.pair = n == kDefaultPair ? 0 : n == 0 ? kDefaultPair : n;
      look.fg = cga_to_ansi(fg & 7);
      look.bg = cga_to_ansi(bg);
      look.bold = (fg & 8) != 0;
      break;
    }
    case Palette::ansi16:
      look.pair = 1 + bg * 16 + fg;
      look.fg = cga_to_ansi(fg);
      look.bg = cga_to_ansi(bg);
      break;
    case Palette::xterm256:
      look.pair = 1 + bg * 16 + fg;
      look.fg = kXterm[fg];
      look.bg = kXterm[bg];
      break;
  }
  return look;
}

Look mono_look(uint8_t attr) {
  Look look;
  const uint8_t fg = attr & 0x07, bg = (attr >> 4) & 0x07;
  look.blink = (attr & 0x80) != 0;
  look.bold = (attr & 0x08) != 0;
  // The bright bit is outside this test, so 09h is both bold and underlined; a mix such as 17h
  // gets no special look.
  if (bg == 7 && fg == 0) {
    look.reverse = true;
  } else if (bg == 0 && fg == 0) {
    look.blank = true;
  } else if (bg == 0 && fg == 1) {
    look.underline = true;
  }
  return look;
}

}  // namespace kestrivo::terminal
