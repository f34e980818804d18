// SPDX-License-Identifier: GPL-2.0-or-later
// The key script of kestrivo-sim --keys: a timeline of keystrokes.
//
// Tokens are separated by blanks: a single character ("0", "p", "H"), a key
// name ("ENTER", "ESC", "F1", "CTRL-ALT-DEL" ...), or "wait:S" -- S seconds
// of program time, decimals allowed, pass before the next key is typed. Each
// key goes into the keyboard at the program time the script has reached.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace kestrivo::app {

struct ScriptKey {
  uint64_t at_us;      // program time at which the key is typed
  machine::Key key;
};

// The largest script file read (--keys @FILE).
constexpr size_t kMaxKeyScriptBytes = 64u << 20;

class KeyScriptError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws KeyScriptError naming the token that is not understood.
std::vector<ScriptKey> parse_key_script(std::string_view text);

// A script file may hold comments: a token that begins with "#" starts one,
// to the end of the line. (On the command line "#" is the key "#".)
std::string strip_script_comments(std::string_view text);

}  // namespace kestrivo::app
