// SPDX-License-Identifier: GPL-2.0-or-later
// Keys as a person presses them: the names the tests, key scripts and the
// terminal use, the scan codes (set 1) a key sends, make and break, and the
// BIOS keystroke (scan << 8 | char) each scan code makes plain, with Shift,
// Ctrl or Alt, which the BIOS's keyboard interrupt and the naming share.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivo::machine {

// A key as a person presses it: the scan codes the keyboard sends, make and
// break, modifiers around it. "CTRL-ALT-DEL" is 1D 38 53 D3 B8 9D.
struct Key {
  std::string name;
  std::vector<uint8_t> codes;
};

// Named keys: ENTER ESC SPACE TAB BKSP F1..F12 UP DOWN LEFT RIGHT HOME END
// PGUP PGDN INS DEL (the keypad's), BREAK (Scroll Lock), single printable
// characters ("a", "A" adds Shift, "1", "?"), and any of them after CTRL-,
// ALT- or SHIFT- prefixes (CTRL-ALT-DEL, CTRL-C, CTRL-BREAK, ALT-X).
// Names are not case sensitive, except a single character.
std::optional<Key> find_key(std::string_view name);
Key key_named(std::string_view name);  // throws std::invalid_argument when unknown
// The key that makes the BIOS store `keystroke` (scan << 8 | char) with Num
// Lock and Caps Lock off, or nothing when no key of the keyboard does.
std::optional<Key> key_for_keystroke(uint16_t keystroke);
// The keys that type `text` ('\n' or '\r' is ENTER, '\t' TAB, '\x1b' ESC).
std::vector<Key> keys_for_text(std::string_view text);

// Scan codes of set 1 with a meaning of their own to the BIOS.
enum : uint8_t {
  kScanCtrl = 0x1D, kScanLeftShift = 0x2A, kScanRightShift = 0x36, kScanAlt = 0x38,
  kScanCapsLock = 0x3A, kScanNumLock = 0x45, kScanScrollLock = 0x46, kScanIns = 0x52,
  kScanDel = 0x53,
  kScanCount = 0x59,  // make codes 01h-58h
};

// The BIOS keystrokes of one scan code; 0 where the combination types nothing.
struct Keystrokes {
  uint16_t plain, shift, ctrl, alt;
};
const Keystrokes &keystrokes_of(uint8_t scan);  // all 0 from kScanCount on
bool is_letter_key(uint8_t scan);  // Caps Lock shifts it
bool is_keypad_key(uint8_t scan);  // Num Lock shifts it (the keypad's digits and point)

}  // namespace kestrivo::machine
