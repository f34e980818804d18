// SPDX-License-Identifier: GPL-2.0-or-later
// Terminal input as BIOS keystrokes.
//
// The terminal sends bytes: characters (UTF-8), control codes and escape
// sequences for the function and cursor keys, in the forms xterm, tmux,
// screen, rxvt and the Linux console use. Each key becomes the keystroke the
// BIOS would store for it, scan code << 8 | character; an extended key has
// character 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrivo::terminal {

// Keystrokes the program cares about by name.
enum : uint16_t {
  kKeyEnter = 0x1C0D,
  kKeyEsc = 0x011B,
  kKeySpace = 0x3920,
  kKeyBackspace = 0x0E08,
  kKeyTab = 0x0F09,
  kKeyUp = 0x4800,
  kKeyDown = 0x5000,
  kKeyLeft = 0x4B00,
  kKeyRight = 0x4D00,
  kKeyHome = 0x4700,
  kKeyEnd = 0x4F00,
  kKeyPgUp = 0x4900,
  kKeyPgDn = 0x5100,
  kKeyIns = 0x5200,
  kKeyDel = 0x5300,
  // Ctrl-]: never sent to the PC; the host's own key (switches the PC off).
  kHostKey = 0x1B1D,
};

// F1-F12.
uint16_t function_key(int n);

// The keystroke of a character typed on a US keyboard (ASCII 20h-7Eh, the
// control codes as Ctrl+key), or 0 when no key types it.
uint16_t keystroke_for_char(uint8_t ch);

// The escape delay: how long a lone ESC waits for the rest of a sequence.
constexpr int kEscapeDelayMs = 25;

struct Decoded {
  size_t used = 0;    // bytes taken from the front; 0: incomplete, wait for more
  uint16_t key = 0;   // the keystroke; 0 when the bytes mean no key
};

// Decodes the first key of `input`. With `complete` false an incomplete
// sequence (a lone ESC, half a UTF-8 character) asks for more bytes; with
// `complete` true (the escape delay ran out) it is taken as it stands: a lone
// ESC is the Esc key. Unknown sequences are consumed and mean no key.
Decoded decode_key(std::string_view input, bool complete);

}  // namespace kestrivo::terminal
