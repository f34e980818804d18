// SPDX-License-Identifier: GPL-2.0-or-later
// Keys as a person presses them: names, the scan codes (set 1) each key
// sends, and the keystrokes the BIOS makes of them.
#include "machine/keys.h"

#include <cctype>
#include <stdexcept>

namespace kestrivo::machine {
namespace {

// The BIOS keystroke (scan << 8 | char) of each scan code of set 1, plain,
// with Shift, with Ctrl and with Alt; 0 where the combination types nothing.
constexpr Keystrokes kTranslation[kScanCount] = {
    {0, 0, 0, 0},                                   // 00
    {0x011B, 0x011B, 0x011B, 0x0100},               // 01 Esc
    {0x0231, 0x0221, 0, 0x7800},                    // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900},               // 03 2 @
    {0x0433, 0x0423, 0, 0x7A00},                    // 04 3 #
    {0x0534, 0x0524, 0, 0x7B00},                    // 05 4 $
    {0x0635, 0x0625, 0, 0x7C00},                    // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00},               // 07 6 ^
    {0x0837, 0x0826, 0, 0x7E00},                    // 08 7 &
    {0x0938, 0x092A, 0, 0x7F00},                    // 09 8 *
    {0x0A39, 0x0A28, 0, 0x8000},                    // 0A 9 (
    {0x0B30, 0x0B29, 0, 0x8100},                    // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},               // 0C - _
    {0x0D3D, 0x0D2B, 0, 0x8300},                    // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},               // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},               // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000},               // 10 q
    {0x1177, 0x1157, 0x1117, 0x1100},               // 11 w
    {0x1265, 0x1245, 0x1205, 0x1200},               // 12 e
    {0x1372, 0x1352, 0x1312, 0x1300},               // 13 r
    {0x1474, 0x1454, 0x1414, 0x1400},               // 14 t
    {0x1579, 0x1559, 0x1519, 0x1500},               // 15 y
    {0x1675, 0x1655, 0x1615, 0x1600},               // 16 u
    {0x1769, 0x1749, 0x1709, 0x1700},               // 17 i
    {0x186F, 0x184F, 0x180F, 0x1800},               // 18 o
    {0x1970, 0x1950, 0x1910, 0x1900},               // 19 p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},               // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},               // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},               // 1C Enter
    {0, 0, 0, 0},                                   // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},               // 1E a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},               // 1F s
    {0x2064, 0x2044, 0x2004, 0x2000},               // 20 d
    {0x2166, 0x2146, 0x2106, 0x2100},               // 21 f
    {0x2267, 0x2247, 0x2207, 0x2200},               // 22 g
    {0x2368, 0x2348, 0x2308, 0x2300},               // 23 h
    {0x246A, 0x244A, 0x240A, 0x2400},               // 24 j
    {0x256B, 0x254B, 0x250B, 0x2500},               // 25 k
    {0x266C, 0x264C, 0x260C, 0x2600},               // 26 l
    {0x273B, 0x273A, 0, 0x2700},                    // 27 ; :
    {0x2827, 0x2822, 0, 0x2800},                    // 28 ' "
    {0x2960, 0x297E, 0, 0x2900},                    // 29 ` ~
    {0, 0, 0, 0},                                   // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},               // 2B \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},               // 2C z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},               // 2D x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},               // 2E c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},               // 2F v
    {0x3062, 0x3042, 0x3002, 0x3000},               // 30 b
    {0x316E, 0x314E, 0x310E, 0x3100},               // 31 n
    {0x326D, 0x324D, 0x320D, 0x3200},               // 32 m
    {0x332C, 0x333C, 0, 0x3300},                    // 33 , <
    {0x342E, 0x343E, 0, 0x3400},                    // 34 . >
    {0x352F, 0x353F, 0, 0x3500},                    // 35 / ?
    {0, 0, 0, 0},                                   // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x3700},               // 37 keypad *
    {0, 0, 0, 0},                                   // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920},               // 39 Space
    {0, 0, 0, 0},                                   // 3A Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},               // 3B F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},               // 3C F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},               // 3D F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},               // 3E F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},               // 3F F5
    {0x4000, 0x5900, 0x6300, 0x6D00},               // 40 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},               // 41 F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},               // 42 F8
    {0x4300, 0x5C00, 0x6600, 0x7000},               // 43 F9
    {0x4400, 0x5D00, 0x6700, 0x7100},               // 44 F10
    {0, 0, 0, 0},                                   // 45 Num Lock
    {0, 0, 0, 0},                                   // 46 Scroll Lock (Ctrl: Break)
    {0x4700, 0x4737, 0x7700, 0},                    // 47 Home / 7
    {0x4800, 0x4838, 0x8D00, 0},                    // 48 Up / 8
    {0x4900, 0x4939, 0x8400, 0},                    // 49 PgUp / 9
    {0x4A2D, 0x4A2D, 0x8E00, 0},                    // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0},                    // 4B Left / 4
    {0x4C00, 0x4C35, 0x8F00, 0},                    // 4C keypad 5
    {0x4D00, 0x4D36, 0x7400, 0},                    // 4D Right / 6
    {0x4E2B, 0x4E2B, 0x9000, 0},                    // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0},                    // 4F End / 1
    {0x5000, 0x5032, 0x9100, 0},                    // 50 Down / 2
    {0x5100, 0x5133, 0x7600, 0},                    // 51 PgDn / 3
    {0x5200, 0x5230, 0x9200, 0},                    // 52 Ins / 0
    {0x5300, 0x532E, 0x9300, 0},                    // 53 Del / .
    {0, 0, 0, 0},                                   // 54
    {0, 0, 0, 0},                                   // 55
    {0x565C, 0x567C, 0, 0},                         // 56 102nd key \ |
    {0x8500, 0x8700, 0x8900, 0x8B00},               // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},               // 58 F12
};

struct NamedKey {
  const char *name;
  uint8_t scan;
};
// Names are in capitals because find_key raises its input before comparing. The codes carry no E0
// prefix, so UP or DEL is the keypad's key, and int09 takes its Shift column (a digit or the
// point) when Num Lock is on.
constexpr NamedKey kNamedKeys[] = {
    {"ENTER", 0x1C}, {"ESC", 0x01},   {"SPACE", 0x39}, {"TAB", 0x0F},  {"BKSP", 0x0E},
    {"F1", 0x3B},    {"F2", 0x3C},    {"F3", 0x3D},    {"F4", 0x3E},   {"F5", 0x3F},
    {"F6", 0x40},    {"F7", 0x41},    {"F8", 0x42},    {"F9", 0x43},   {"F10", 0x44},
    {"F11", 0x57},   {"F12", 0x58},   {"UP", 0x48},    {"DOWN", 0x50}, {"LEFT", 0x4B},
    {"RIGHT", 0x4D}, {"HOME", 0x47},  {"END", 0x4F},   {"PGUP", 0x49}, {"PGDN", 0x51},
    {"INS", 0x52},   {"DEL", 0x53},   {"BREAK", 0x46},
};

std::string upper(std::string_view s) {
  std::string out(s);
  // toupper is undefined for negative values other than EOF, which a signed char above 7Fh would
  // give; hence the cast.
  for (char &c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The scan code that types `ch`, and whether Shift is needed.
bool scan_for_char(char ch, uint8_t *scan, bool *shift) {
  // Looks through the plain and Shift columns only, in rising scan order, and the first match
  // wins. 'A' (41h) fails against 1E61 but matches 1E41, giving scan 1E with Shift; the backslash
  // is found at 2B before the 102nd key at 56.
  for (uint8_t sc = 1; sc < kScanCount; ++sc) {
    if (is_keypad_key(sc) || sc == 0x37 || sc == 0x4A || sc == 0x4E) continue;  // main block first
    // An entry of 0 means that the key types nothing, so it must not match a zero character. Plain
    // is tried before Shift, which gives Space (3920 in both columns) without a modifier.
    if ((kTranslation[sc].plain & 0xFF) == uint8_t(ch) && kTranslation[sc].plain) {
      *scan = sc;
      *shift = false;
      return true;
    }
    if ((kTranslation[sc].shift & 0xFF) == uint8_t(ch) && kTranslation[sc].shift) {
      *scan = sc;
      *shift = true;
      return true;
    }
  }
  return false;
}

// Modifiers go down before the key and come up after it in reverse order, because int09 picks the
// column from the flags that stand when the make code arrives. Ctrl with scan 2E becomes 1D 2E AE
// 9D: int09 sets the Ctrl flag, stores 2E03, ignores the break AE and clears the flag. Without the
// trailing breaks the modifier would stay down for the next key. No E0 is sent, so Ctrl and Alt
// are the left ones.
Key build_key(std::string name, bool ctrl, bool alt, bool shift, uint8_t scan) {
  Key key;
  key.name = std::move(name);
  if (ctrl) key.codes.push_back(kScanCtrl);
  if (alt) key.codes.push_back(kScanAlt);
  if (shift) key.codes.push_back(kScanLeftShift);
  key.codes.push_back(scan);
  key.codes.push_back(uint8_t(scan | 0x80));
  if (shift) key.codes.push_back(kScanLeftShift | 0x80);
  if (alt) key.codes.push_back(kScanAlt | 0x80);
  if (ctrl) key.codes.push_back(kScanCtrl | 0x80);
  return key;
}

}  // namespace

const Keystrokes &keystrokes_of(uint8_t scan) {
  // Static because the function returns a reference, which must outlive the call.
  static constexpr Keystrokes kNone{0, 0, 0, 0};
  return scan < kScanCount ? kTranslation[scan] : kNone;
}

bool is_letter_key(uint8_t scan) {
  // The three letter rows, Q to P, A to L and Z to M. The codes between them are punctuation,
  // Enter, Ctrl and left Shift, which Caps Lock must leave alone.
  return (scan >= 0x10 && scan <= 0x19) || (scan >= 0x1E && scan <= 0x26) ||
         (scan >= 0x2C && scan <= 0x32);
}

bool is_keypad_key(uint8_t scan) {
  // 4A and 4E lie inside the range but are the keypad's minus and plus, which type the same with
  // or without Shift.
  return scan >= 0x47 && scan <= 0x53 && scan != 0x4A && scan != 0x4E;
}

// Strips the modifier prefixes in whatever order they come, then resolves what is left either as a
// single character through the BIOS table or as a word through kNamedKeys. An unknown name gives
// nullopt.
std::optional<Key> find_key(std::string_view name) {
  bool ctrl = false, alt = false, shift = false;
  std::string_view rest = name;
  for (;;) {
    // Six characters are enough to hold the longest prefix, "SHIFT-".
    std::string head = upper(rest.substr(0, 6));
    // The size test demands at least one character after the prefix. "CTRL--" thus becomes Ctrl
    // with the minus key, while a bare "CTRL-" is not stripped, is looked up as a word and fails.
    if (rest.size() > 5 && head.rfind("CTRL-", 0) == 0) {
      ctrl = true;
      rest.remove_prefix(5);
    } else if (rest.size() > 4 && head.rfind("ALT-", 0) == 0) {
      alt = true;
      rest.remove_prefix(4);
    } else if (rest.size() > 6 && head.rfind("SHIFT-", 0) == 0) {
      shift = true;
      rest.remove_prefix(6);
    } else {
      break;
    }
  }
  // Only an empty name gets here with nothing left, since each prefix leaves at least one
  // character.
  if (rest.empty()) return std::nullopt;
  uint8_t scan = 0;
  if (rest.size() == 1) {
    char ch = rest[0];
    bool needs_shift = false;
    // With Ctrl or Alt a capital is only a way of writing the key, so "CTRL-C" sends 1D 2E AE 9D;
    // left as 'C' it would match the Shift column and add 2A and AA.
    if ((ctrl || alt) && std::isalpha(static_cast<unsigned char>(ch)))
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (!scan_for_char(ch, &scan, &needs_shift)) return std::nullopt;
    // An explicit SHIFT- is kept even when the character needs none: "SHIFT-1" finds scan 02 in
    // the plain column and still types an exclamation mark.
    shift = shift || needs_shift;
  } else {
    std::string base = upper(rest);
    for (const NamedKey &k : kNamedKeys)
      if (base == k.name) scan = k.scan;
    // Scan 0 can stand for "not found" because no named key has that code.
    if (!scan) return std::nullopt;
  }
  return build_key(std::string(name), ctrl, alt, shift, scan);
}

Key key_named(std::string_view name) {
  std::optional<Key> key = find_key(name);
  if (!key) throw std::invalid_argument("unknown key name: " + std::string(name));
  return *key;
}

// Searches the BIOS table backwards, one modifier column at a time. 0221 is in no plain entry but
// in the Shift entry of scan 02, so the result is "SHIFT-1" with codes 2A 02 82 AA.
std::optional<Key> key_for_keystroke(uint16_t keystroke) {
  // 0 marks an empty table entry, so it cannot be searched for; it is the keystroke that the BIOS
  // stores on Ctrl-Break.
  if (keystroke == 0) return find_key("CTRL-BREAK");
  // The column is the outer loop, so a keystroke found in several columns gets the key without
  // modifiers: 1C0D is plain Enter, not Shift-Enter.
  for (int state = 0; state < 4; ++state)
    for (uint8_t sc = 1; sc < kScanCount; ++sc) {
      const Keystrokes &t = kTranslation[sc];
      uint16_t k = state == 0 ? t.plain : state == 1 ? t.shift : state == 2 ? t.ctrl : t.alt;
      if (k != keystroke || k == 0) continue;
      std::string base;
      // The named keys come first because their plain keystroke may hold no printable character:
      // F1 is 3B00 and Enter 1C0D.
      for (const NamedKey &n : kNamedKeys)
        if (n.scan == sc) base = n.name;
      if (base.empty()) base = std::string(1, char(t.plain & 0xFF));
      std::string prefix = state == 1 ? "SHIFT-" : state == 2 ? "CTRL-" : state == 3 ? "ALT-" : "";
      // Built from the scan code found, not by looking the name up again: 372A is the keypad's
      // asterisk at 37, whereas find_key("*") gives Shift with 09, which makes 092A.
      return build_key(prefix + base, state == 2, state == 3, state == 1, sc);
    }
  return std::nullopt;
}

// Each character becomes a complete press and release with its own Shift, so "Hi" is 2A 23 A3 AA,
// then 17 97. A carriage return followed by a line feed gives ENTER twice.
std::vector<Key> keys_for_text(std::string_view text) {
  std::vector<Key> keys;
  for (char ch : text) {
    std::optional<Key> key;
    // A line feed needs this mapping, as Enter's plain and Shift entries carry 0Dh and the table
    // search would not find 0Ah.
    if (ch == '\n' || ch == '\r') key = find_key("ENTER");
    else if (ch == '\t') key = find_key("TAB");
    else if (ch == '\x1b') key = find_key("ESC");
    else if (ch == '\b') key = find_key("BKSP");
    else key = find_key(std::string_view(&ch, 1));
    // The throw discards the whole list, so Machine::type, which builds it before its first press,
    // presses nothing of a text with an untypable character.
    if (!key) throw std::invalid_argument("no key types this character");
    keys.push_back(*key);
  }
  return keys;
}

}  // namespace kestrivo::machine
