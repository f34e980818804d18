// Screen dumps of kestrivo-sim --screens.
//
// One dump is a first line "t=SECONDS cursor=ROW,COL visible|hidden", the
// 25 rows as UTF-8 text (code page 437 glyphs, 80 columns each), then the
// 25 rows of attributes, each 80 two-digit upper-case hex numbers separated
// by spaces. In a folder each dump is a file 0001.txt, 0002.txt ...; on
// standard output the dumps follow each other, each followed by an empty
// line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "machine/machine.h"

namespace kestrivo::app {

std::string format_screen(const machine::Screen &screen, uint64_t now_us);

class ScreenDumper {
 public:
  // `target` "-" writes to `out`; anything else is a folder, made if missing.
  // Throws std::runtime_error when the folder cannot be made.
  ScreenDumper(const std::string &target, FILE *out);
  void dump(const machine::Screen &screen, uint64_t now_us);
  int count() const { return count_; }

 private:
  std::filesystem::path dir_;
  FILE *out_ = nullptr;
  int count_ = 0;
};

}  // namespace kestrivo::app
