// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/keys.h"

#include "terminal/cp437.h"

namespace kestrivo::terminal {
namespace {

// Scan codes of the US layout for 20h-7Eh: the key that types the character
// (with or without Shift).
constexpr uint8_t kAsciiScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28,  //  !"#$%&'
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35,  // ()*+,-./
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // 01234567
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35,  // 89:;<=>?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // @ABCDEFG
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // HIJKLMNO
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // PQRSTUVW
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C,  // XYZ[\]^_
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22,  // `abcdefg
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18,  // hijklmno
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11,  // pqrstuvw
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,        // xyz{|}~
};

// CSI n ~ keys (vt220 / xterm / rxvt / Linux console).
uint16_t tilde_key(int n) {
  switch (n) {
    case 1: case 7: return kKeyHome;
    case 2: return kKeyIns;
    case 3: return kKeyDel;
    case 4: case 8: return kKeyEnd;
    case 5: return kKeyPgUp;
    case 6: return kKeyPgDn;
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    default: return 0;
  }
}

// The final letter of CSI A-D/H/F/P-S or SS3 A-D/H/F/P-S.
uint16_t letter_key(char c) {
  switch (c) {
    case 'A': return kKeyUp;
    case 'B': return kKeyDown;
    case 'C': return kKeyRight;
    case 'D': return kKeyLeft;
    case 'H': return kKeyHome;
    case 'F': return kKeyEnd;
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return 0;
  }
}

Decoded decode_escape(std::string_view in, bool complete) {
  // in[0] is ESC.
  if (in.size() == 1) return complete ? Decoded{1, kKeyEsc} : Decoded{};
  const char second = in[1];
  if (second == 'O') {  // SS3
    if (in.size() < 3) return complete ? Decoded{1, kKeyEsc} : Decoded{};
    // Keypad Enter in application mode is SS3 M.
    return {3, in[2] == 'M' ? uint16_t(kKeyEnter) : letter_key(in[2])};
  }
  if (second != '[') return {1, kKeyEsc};  // ESC, then whatever follows on its own
  // CSI: parameters 30h-3Fh, intermediates 20h-2Fh, a final byte 40h-7Eh.
  // The Linux console's F1-F5 are CSI [ A..E.
  if (in.size() >= 3 && in[2] == '[') {
    if (in.size() < 4) return complete ? Decoded{1, kKeyEsc} : Decoded{};
    const char f = in[3];
    return {4, (f >= 'A' && f <= 'E') ? function_key(f - 'A' + 1) : uint16_t(0)};
  }
  for (size_t i = 2; i < in.size(); ++i) {
    const unsigned char c = in[i];
    if (c >= 0x30 && c <= 0x3F) continue;
    if (c >= 0x20 && c <= 0x2F) continue;
    if (c >= 0x40 && c <= 0x7E) {
      // Only the first parameter matters; modifiers after ';' are dropped.
      int first = 0;
      for (size_t j = 2; j < i && in[j] >= '0' && in[j] <= '9' && first < 1000; ++j)
        first = first * 10 + (in[j] - '0');
      uint16_t key;
      if (c == '~') key = tilde_key(first);
      else if (c == 'Z') key = 0x0F00;  // Shift-Tab
      else key = letter_key(char(c));
      return {i + 1, key};
    }
    // A byte that cannot be part of a CSI: drop the broken introducer.
    return {i, 0};
  }
  return complete ? Decoded{in.size(), 0} : Decoded{};
}

Decoded decode_utf8(std::string_view in, bool complete) {
  const unsigned char lead = in[0];
  size_t len;
  char32_t cp;
  if (lead >= 0xF8) return {1, 0};
  if (lead >= 0xF0) { len = 4; cp = lead & 0x07; }
  else if (lead >= 0xE0) { len = 3; cp = lead & 0x0F; }
  else if (lead >= 0xC0) { len = 2; cp = lead & 0x1F; }
  else return {1, 0};  // a stray continuation byte or an 8-bit code
  for (size_t i = 1; i < len; ++i) {
    if (i >= in.size()) return complete ? Decoded{in.size(), 0} : Decoded{};
    const unsigned char c = in[i];
    if ((c & 0xC0) != 0x80) return {i, 0};
    cp = (cp << 6) | (c & 0x3F);
  }
  // A character the PC has (é, ü, £ ...) comes as the code with no scan
  // code, as when typed on the keypad with Alt.
  const int code = unicode_to_cp437(cp);
  return {len, code > 0 ? uint16_t(code) : uint16_t(0)};
}

}  // namespace

uint16_t function_key(int n) {
  if (n >= 1 && n <= 10) return uint16_t((0x3A + n) << 8);
  if (n == 11) return 0x8500;
  if (n == 12) return 0x8600;
  return 0;
}

uint16_t keystroke_for_char(uint8_t ch) {
  switch (ch) {
    case 0x0D: case 0x0A: return kKeyEnter;
    case 0x1B: return kKeyEsc;
    case 0x09: return kKeyTab;
    case 0x08: case 0x7F: return kKeyBackspace;
    case 0x00: return 0x0300;  // Ctrl-@: scan code of 2, no character
    case 0x1C: return 0x2B1C;  // Ctrl-backslash
    case 0x1D: return 0x1B1D;  // Ctrl-]
    case 0x1E: return 0x071E;  // Ctrl-^
    case 0x1F: return 0x0C1F;  // Ctrl-_
    default: break;
  }
  if (ch >= 0x01 && ch <= 0x1A) return uint16_t(kAsciiScan['a' - 0x20 + ch - 1] << 8 | ch);
  if (ch >= 0x20 && ch <= 0x7E) return uint16_t(kAsciiScan[ch - 0x20] << 8 | ch);
  return 0;
}

Decoded decode_key(std::string_view input, bool complete) {
  if (input.empty()) return {};
  const unsigned char c = input[0];
  if (c == 0x1B) return decode_escape(input, complete);
  if (c >= 0x80) return decode_utf8(input, complete);
  // CR LF from a paste is one Enter.
  if (c == 0x0D && input.size() >= 2 && input[1] == 0x0A) return {2, kKeyEnter};
  return {1, keystroke_for_char(c)};
}

}  // namespace kestrivo::terminal
