// SPDX-License-Identifier: GPL-2.0-or-later
// Code page 437: the character set of the PC's text video memory.
//
// Every one of the 256 codes has a glyph, the control range 00h-1Fh and 7Fh
// included, so whatever byte lands in a cell is drawn as a symbol and never
// reaches the terminal as a control character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kestrivo::terminal {

// The Unicode code point of the glyph of `code`.
char32_t cp437_to_unicode(uint8_t code);

// The code whose glyph is `cp`, or -1 when no cell can show it.
int unicode_to_cp437(char32_t cp);

// Appends the UTF-8 form of a code point.
void append_utf8(std::string &out, char32_t cp);

// The UTF-8 text of a run of code page 437 bytes.
std::string cp437_to_utf8(std::string_view bytes);

// A code as a terminal without Unicode shows it: a printable ASCII character
// (20h-7Eh), or a cell of the terminal's alternate character set named by
// its letter in terminfo's acsc list: 'q' horizontal line, 'x' vertical
// line, 'l' 'k' 'm' 'j' the corners (top left, top right, bottom left,
// bottom right), 't' 'u' 'v' 'w' the tees (pointing right, left, up, down),
// 'n' the cross, 'a' the checkerboard, '0' the solid block. Double lines
// become single ones; other symbols and accented letters become the
// nearest ASCII character or '?'.
struct NarrowGlyph {
  char ch;
  bool acs;
};

NarrowGlyph cp437_to_narrow(uint8_t code);

}  // namespace kestrivo::terminal
