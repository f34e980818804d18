// SPDX-License-Identifier: GPL-2.0-or-later
// The terminal's pure conversions: code page 437 glyphs, attributes as
// terminal colours, terminal input as BIOS keystrokes.
#include <gtest/gtest.h>

#include <clocale>
#include <cwchar>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "terminal/attr.h"
#include "terminal/cp437.h"
#include "terminal/keys.h"

namespace kestrivo::terminal {
namespace {

std::string glyphs(int first, int last) {
  std::string bytes;
  for (int c = first; c <= last; ++c) bytes += char(c);
  return cp437_to_utf8(bytes);
}

TEST(Cp437, ControlCodesAreSymbols) {
  EXPECT_EQ(glyphs(0x01, 0x1F), "☺☻♥♦♣♠•◘○◙♂♀♪♫☼►◄↕‼¶§▬↨↑↓→←∟↔▲▼");
  EXPECT_EQ(glyphs(0x7F, 0x7F), "⌂");
  EXPECT_EQ(glyphs(0x00, 0x00), " ");
}

TEST(Cp437, TheUpperHalf) {
  const char *rows[8] = {
      "ÇüéâäàåçêëèïîìÄÅ", "ÉæÆôöòûùÿÖÜ¢£¥₧ƒ", "áíóúñÑªº¿⌐¬½¼¡«»", "░▒▓│┤╡╢╖╕╣║╗╝╜╛┐",
      "└┴┬├─┼╞╟╚╔╩╦╠═╬╧", "╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀", "αßΓπΣσµτΦΘΩδ∞φε∩", "≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00A0"};
  for (int r = 0; r < 8; ++r) EXPECT_EQ(glyphs(0x80 + 16 * r, 0x8F + 16 * r), rows[r]) << r;
  std::string ascii;
  for (int c = 0x20; c < 0x7F; ++c) ascii += char(c);
  EXPECT_EQ(glyphs(0x20, 0x7E), ascii);
}

TEST(Cp437, FrameAndBlockCharacters) {
  const std::map<int, std::string> expected = {
      {0xB3, "│"}, {0xB7, "╖"}, {0xB8, "╕"}, {0xBA, "║"}, {0xBB, "╗"}, {0xBC, "╝"},
      {0xBD, "╜"}, {0xBE, "╛"}, {0xBF, "┐"}, {0xC0, "└"}, {0xC4, "─"}, {0xC8, "╚"},
      {0xC9, "╔"}, {0xCD, "═"}, {0xD3, "╙"}, {0xD4, "╘"}, {0xD5, "╒"}, {0xD6, "╓"},
      {0xD9, "┘"}, {0xDA, "┌"}, {0xDB, "█"}, {0xDC, "▄"}, {0xDF, "▀"}, {0xB0, "░"},
      {0x80, "Ç"}, {0x81, "ü"}, {0x9E, "₧"}, {0xE1, "ß"}, {0xE6, "µ"}, {0xFE, "■"},
      {0xFF, "\u00A0"}, {0x41, "A"}, {0x7E, "~"}};
  for (auto [code, text] : expected) EXPECT_EQ(glyphs(code, code), text) << std::hex << code;
}

// Whatever the code, the terminal gets one printable, single-width
// character: no control code, and the 80 columns stay aligned.
TEST(Cp437, EveryCodeIsOnePrintableColumn) {
  ASSERT_NE(setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  std::set<char32_t> seen;
  for (int code = 0; code < 256; ++code) {
    const char32_t cp = cp437_to_unicode(uint8_t(code));
    EXPECT_FALSE(cp < 0x20 || (cp >= 0x7F && cp < 0xA0)) << std::hex << code;
    EXPECT_EQ(wcwidth(wchar_t(cp)), 1) << std::hex << code;
    if (code != 0) {
      EXPECT_TRUE(seen.insert(cp).second) << "duplicate glyph for " << std::hex << code;
      EXPECT_EQ(unicode_to_cp437(cp), code);
    }
  }
  EXPECT_EQ(unicode_to_cp437(U'€'), -1);
}

// Without Unicode: each frame glyph as the line-drawing cell of its shape
// (double lines single), shades as the checkerboard, blocks as the solid
// block, and no other code in the line-drawing set.
TEST(Cp437, NarrowFramesAndBlocks) {
  const std::pair<char, std::u32string> shapes[] = {
      {'l', U"┌╔╒╓"}, {'k', U"┐╗╕╖"}, {'m', U"└╚╘╙"}, {'j', U"┘╝╛╜"}, {'q', U"─═"},
      {'x', U"│║"},   {'t', U"├╠╞╟"}, {'u', U"┤╣╡╢"}, {'v', U"┴╩╧╨"}, {'w', U"┬╦╤╥"},
      {'n', U"┼╬╪╫"}, {'a', U"░▒▓"},  {'0', U"█▄▀▌▐"}};
  std::set<int> drawn;
  for (const auto &[letter, glyph_list] : shapes) {
    for (char32_t glyph : glyph_list) {
      const int code = unicode_to_cp437(glyph);
      ASSERT_GE(code, 0);
      const NarrowGlyph narrow = cp437_to_narrow(uint8_t(code));
      EXPECT_TRUE(narrow.acs) << std::hex << code;
      EXPECT_EQ(narrow.ch, letter) << std::hex << code;
      drawn.insert(code);
    }
  }
  for (int code = 0; code < 256; ++code)
    EXPECT_EQ(cp437_to_narrow(uint8_t(code)).acs, drawn.count(code) == 1) << std::hex << code;
}

// Every other code is one printable ASCII character: itself in 20h-7Eh, a
// look-alike or '?' elsewhere, never a control code or a byte above 7Eh.
TEST(Cp437, NarrowTextIsPrintableAscii) {
  for (int code = 0; code < 256; ++code) {
    const char ch = cp437_to_narrow(uint8_t(code)).ch;
    EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << std::hex << code;
    if (code >= 0x20 && code < 0x7F) {
      EXPECT_EQ(ch, char(code));
    }
  }
  const std::pair<std::u32string, std::string> lookalikes[] = {
      {U"ÇüéâÅÉæÖÜñÑÿ", "CueaAEaOUnNy"}, {U"←→↑↓►◄▲▼", "<>^v><^v"},
      {U"☺♥\u2302¶±≥≤°·", "????+><o."}, {U"¿¡«»", "?!<>"}};
  for (const auto &[glyphs, expected] : lookalikes) {
    std::string got;
    for (char32_t glyph : glyphs) got += cp437_to_narrow(uint8_t(unicode_to_cp437(glyph))).ch;
    EXPECT_EQ(got, expected);
  }
  EXPECT_EQ(cp437_to_narrow(0x00).ch, ' ');
  EXPECT_EQ(cp437_to_narrow(0xFF).ch, ' ');
}

TEST(Attr, CgaColoursSwapRedAndBlue) {
  const int expected[16] = {0, 4, 2, 6, 1, 5, 3, 7, 8, 12, 10, 14, 9, 13, 11, 15};
  for (int c = 0; c < 16; ++c) EXPECT_EQ(cga_to_ansi(uint8_t(c)), expected[c]) << c;
}

struct AttrCase {
  uint8_t attr;
  Palette palette;
  int fg, bg;
  bool bold, blink, reverse;
};

TEST(Attr, ColourAdapter) {
  const AttrCase cases[] = {
      {0x1F, Palette::ansi16, 15, 4, false, false, false},   // bright white on blue
      {0x17, Palette::ansi16, 7, 4, false, false, false},
      {0x47, Palette::ansi16, 7, 1, false, false, false},    // light grey on red
      {0xCF, Palette::ansi16, 15, 1, false, true, false},    // blinking white on red
      {0x9F, Palette::ansi16, 15, 4, false, true, false},    // blinking number on blue
      {0x06, Palette::ansi16, 3, 0, false, false, false},    // brown: ANSI's dark yellow
      {0x1E, Palette::ansi16, 11, 4, false, false, false},   // yellow
      {0x06, Palette::xterm256, 130, 16, false, false, false},  // brown proper
      {0x1F, Palette::xterm256, 231, 19, false, false, false},
      {0x47, Palette::xterm256, 248, 124, false, false, false},
      {0x08, Palette::xterm256, 240, 16, false, false, false},  // dark grey
      {0x1E, Palette::ansi8, 3, 4, true, false, false},      // bright as bold
      {0xCF, Palette::ansi8, 7, 1, true, true, false},
      {0x0F, Palette::none, -1, -1, true, false, false},
      {0x1F, Palette::none, -1, -1, true, false, true},
      {0x47, Palette::none, -1, -1, false, false, true},
  };
  for (const auto &c : cases) {
    const Look look = cga_look(c.attr, c.palette);
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.attr) << " palette " << int(c.palette));
    EXPECT_EQ(look.fg, c.fg);
    EXPECT_EQ(look.bg, c.bg);
    EXPECT_EQ(look.bold, c.bold);
    EXPECT_EQ(look.blink, c.blink);
    EXPECT_EQ(look.reverse, c.reverse);
  }
}

// Each colour pair stands for one foreground/background; the blink bit
// never picks another pair. With 8 colours every pair fits the 64 of the
// Linux console (0-63), pair 0 being light grey on black.
TEST(Attr, PairsAreConsistent) {
  for (Palette p : {Palette::ansi8, Palette::ansi16, Palette::xterm256}) {
    std::map<int, std::pair<int, int>> colours;
    for (int a = 0; a < 256; ++a) {
      const Look look = cga_look(uint8_t(a), p);
      ASSERT_GE(look.pair, p == Palette::ansi8 ? 0 : 1);
      ASSERT_LT(look.pair, p == Palette::ansi8 ? kAnsi8Pairs : kMaxPair + 1);
      if (look.pair == 0) {
        EXPECT_EQ(std::pair(look.fg, look.bg), std::pair(7, 0)) << std::hex << a;
      }
      auto [it, fresh] = colours.emplace(look.pair, std::pair{look.fg, look.bg});
      EXPECT_EQ(it->second, std::pair(look.fg, look.bg)) << "pair " << look.pair;
      EXPECT_EQ(cga_look(uint8_t(a), p).pair, cga_look(uint8_t(a ^ 0x80), p).pair);
    }
    EXPECT_EQ(colours.size(), p == Palette::ansi8 ? 64u : 128u);
  }
}

TEST(Attr, MonochromeAdapter) {
  struct Case { uint8_t attr; bool bold, blink, reverse, underline, blank; };
  const Case cases[] = {
      {0x07, false, false, false, false, false},  // normal
      {0x0F, true, false, false, false, false},   // bright
      {0x70, false, false, true, false, false},   // reverse
      {0x78, true, false, true, false, false},    // 1Fh on mono
      {0xF8, true, true, true, false, false},     // CFh on mono
      {0x87, false, true, false, false, false},
      {0x01, false, false, false, true, false},   // underline
      {0x00, false, false, false, false, true},   // nothing shows
  };
  for (const auto &c : cases) {
    const Look look = mono_look(c.attr);
    SCOPED_TRACE(::testing::Message() << std::hex << int(c.attr));
    EXPECT_EQ(look.pair, 0);
    EXPECT_EQ(look.bold, c.bold);
    EXPECT_EQ(look.blink, c.blink);
    EXPECT_EQ(look.reverse, c.reverse);
    EXPECT_EQ(look.underline, c.underline);
    EXPECT_EQ(look.blank, c.blank);
  }
}

std::vector<uint16_t> decode_all(std::string_view in) {
  std::vector<uint16_t> keys;
  while (!in.empty()) {
    Decoded d = decode_key(in, false);
    if (d.used == 0) d = decode_key(in, true);
    if (d.key) keys.push_back(d.key);
    in.remove_prefix(d.used);
  }
  return keys;
}

TEST(Keys, TerminalInputToKeystrokes) {
  const std::pair<std::string, uint16_t> cases[] = {
      {"\r", 0x1C0D}, {"\n", 0x1C0D}, {"\r\n", 0x1C0D}, {" ", 0x3920}, {"\x7f", 0x0E08},
      {"\b", 0x0E08}, {"\t", 0x0F09}, {"\x1b[Z", 0x0F00},
      {"a", 0x1E61}, {"A", 0x1E41}, {"0", 0x0B30}, {"5", 0x0635}, {"p", 0x1970},
      {"H", 0x2348}, {"!", 0x0221}, {"?", 0x353F}, {"~", 0x297E}, {"\\", 0x2B5C},
      {"\x03", 0x2E03}, {"\x01", 0x1E01}, {"\x1a", 0x2C1A}, {"\x1d", kHostKey},
      // F1-F12 in the xterm, vt220, rxvt and Linux console forms
      {"\x1bOP", 0x3B00}, {"\x1bOQ", 0x3C00}, {"\x1bOR", 0x3D00}, {"\x1bOS", 0x3E00},
      {"\x1b[11~", 0x3B00}, {"\x1b[14~", 0x3E00}, {"\x1b[[A", 0x3B00}, {"\x1b[[E", 0x3F00},
      {"\x1b[15~", 0x3F00}, {"\x1b[17~", 0x4000}, {"\x1b[18~", 0x4100}, {"\x1b[19~", 0x4200},
      {"\x1b[20~", 0x4300}, {"\x1b[21~", 0x4400}, {"\x1b[23~", 0x8500}, {"\x1b[24~", 0x8600},
      {"\x1b[1;2P", 0x3B00}, {"\x1b[15;5~", 0x3F00},
      // cursor keys, normal and application mode, with modifiers dropped
      {"\x1b[A", 0x4800}, {"\x1bOB", 0x5000}, {"\x1b[C", 0x4D00}, {"\x1b[D", 0x4B00},
      {"\x1b[1;5A", 0x4800}, {"\x1b[H", 0x4700}, {"\x1bOH", 0x4700}, {"\x1b[1~", 0x4700},
      {"\x1b[7~", 0x4700}, {"\x1b[F", 0x4F00}, {"\x1b[4~", 0x4F00}, {"\x1b[8~", 0x4F00},
      {"\x1b[2~", 0x5200}, {"\x1b[3~", 0x5300}, {"\x1b[5~", 0x4900}, {"\x1b[6~", 0x5100},
      {"\x1bOM", 0x1C0D},
      // characters the PC has come as their code page 437 code
      {"\xc3\xa9", 0x0082}, {"\xc2\xa3", 0x009C},
  };
  for (const auto &[bytes, key] : cases) {
    const Decoded d = decode_key(bytes, false);
    EXPECT_EQ(d.key, key) << ::testing::PrintToString(bytes);
    EXPECT_EQ(d.used, bytes.size()) << ::testing::PrintToString(bytes);
  }
}

TEST(Keys, EscapeWaitsForTheRestOfASequence) {
  for (std::string prefix : {"\x1b", "\x1b[", "\x1b[1", "\x1b[1;5", "\x1bO", "\x1b[[", "\xc3"})
    EXPECT_EQ(decode_key(prefix, false).used, 0u) << ::testing::PrintToString(prefix);
  // The delay ran out: a lone ESC is the Esc key.
  EXPECT_EQ(decode_key("\x1b", true).key, kKeyEsc);
  EXPECT_EQ(decode_key("\x1b", true).used, 1u);
  // ESC before something that cannot continue a sequence stands alone.
  EXPECT_EQ(decode_all("\x1bx"), (std::vector<uint16_t>{kKeyEsc, 0x2D78}));
  EXPECT_EQ(decode_all("\x1b\x1b[A"), (std::vector<uint16_t>{kKeyEsc, kKeyUp}));
}

TEST(Keys, UnknownInputMeansNoKeyAndIsConsumed) {
  EXPECT_EQ(decode_all("\x1b[200~p\x1b[201~"), (std::vector<uint16_t>{0x1970}));  // a paste
  EXPECT_EQ(decode_all("\x1b[99~\x1b[I\xe2\x82\xac\x80q"), (std::vector<uint16_t>{0x1071}));
  EXPECT_EQ(decode_all("ab\x1b[A\r"), (std::vector<uint16_t>{0x1E61, 0x3062, kKeyUp, kKeyEnter}));
}

}  // namespace
}  // namespace kestrivo::terminal
