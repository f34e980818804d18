// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-dos-list PATTERN: the Linux PC's DOS search in the current
// folder, as the program's file chooser runs it (normal files only), one
// "NAME SIZE" line a file. Run in the guest over a folder mounted vfat, so
// that the kernel's own FAT driver answers.
#include <cstdio>
#include <string>

#include "machine/dos_files.h"

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrivo-dos-list PATTERN\n");
    return 2;
  }
  kestrivo::machine::DosFiles files(".", [](const std::string &m) {
    std::fprintf(stderr, "fault: %s\n", m.c_str());
  });
  PcFfblk blk;
  for (int r = files.findfirst(argv[1], &blk, 0); r == 0; r = files.findnext(&blk))
    std::printf("%s %ld\n", blk.ff_name, static_cast<long>(blk.ff_fsize));
  return 0;
}
