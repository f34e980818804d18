// SPDX-License-Identifier: GPL-2.0-or-later
// Screen dumps of kestrivo-sim --screens.
//
// One dump is a first line "t=SECONDS cursor=ROW,COL visible|hidden", the
// 25 rows as UTF-8 text (code page 437 glyphs, 80 columns each), then the
// 25 rows of attributes, each 80 two-digit upper-case hex numbers separated
// by spaces. In a folder each dump is a file 0001.txt, 0002.txt ...; on
// standard output the dumps follow each other, each followed by an empty
// line.
//
// The folder is made when it is missing (its parent must exist). Dumps of
// an earlier run in it are removed first, so that no stale one stands among
// the new: a numbered file NNNN.txt is taken for a dump only when it is a
// regular file that begins as one ("t="); a folder holding a numbered name
// that is anything else (a link, another file) is refused and left alone.
// A dump file is always made afresh: never through a symbolic link, never
// over a file that appeared meanwhile.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "machine/machine.h"

namespace kestrivo::app {

std::string format_screen(const machine::Screen &screen, uint64_t now_us);

class ScreensError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class ScreenDumper {
 public:
  // `target` "-" writes to `out`; anything else is a folder (above).
  // Throws ScreensError when the folder cannot be had.
  ScreenDumper(const std::string &target, FILE *out);
  // Throws ScreensError, one line naming the file and the reason.
  void dump(const machine::Screen &screen, uint64_t now_us);
  int count() const { return count_; }

 private:
  std::filesystem::path dir_;
  FILE *out_ = nullptr;
  int count_ = 0;
};

}  // namespace kestrivo::app
