// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's rule for a file name a program passes to open or find first, in one
// place for every PC that answers those calls: the boot loader over its FAT
// volume, the software PC and the Linux PC over a host folder. Pure: no
// machine, no memory but the caller's, C headers only (the loader builds it
// in real mode).
//
// As DOS resolves a name: the drive letter and the root's backslash are
// dropped, letters go to upper case, and each part is cut to its length
// ("FIRMWARE1.CVT" and "FIRMWARE.CVTX" are FIRMWARE.CVT); '*' fills the rest
// of its part with '?'. Only the root folder is read: a name with a folder
// in it is a path DOS cannot find.
#ifndef KESTRIVO_PC_DOS_NAME_H
#define KESTRIVO_PC_DOS_NAME_H

#include <stdint.h>
#include <string.h>

enum DosNameResult { DOS_NAME_BAD = 0, DOS_NAME_OK = 1, DOS_NAME_PATH = -1 };

// A character a folder entry's name may hold ('?' only in a pattern).
inline bool dos_name_char(char c) {
  return static_cast<uint8_t>(c) > ' ' && !strchr("\"+,;=[]|<>", c);
}

// `text` as the 11 characters of a folder entry: 8 for the name, 3 for the
// extension, each padded with blanks.
inline DosNameResult dos_name(const char *text, char out[11]) {
  const char *p = text;
  if (p[0] && p[1] == ':') p += 2;
  if (*p == '\\' || *p == '/') ++p;
  if (strchr(p, '\\') || strchr(p, '/')) return DOS_NAME_PATH;
  memset(out, ' ', 11);
  int i = 0, limit = 8;
  for (; *p; ++p) {
    char c = *p;
    if (c == '.') {
      if (limit == 11) return DOS_NAME_BAD;  // a second point
      i = 8;
      limit = 11;
      continue;
    }
    if (c == '*') {
      while (i < limit) out[i++] = '?';
      continue;
    }
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (!dos_name_char(c)) return DOS_NAME_BAD;
    if (i < limit) out[i++] = c;  // past the part's length: cut, as DOS does
  }
  return out[0] != ' ' ? DOS_NAME_OK : DOS_NAME_BAD;
}

// Whether the entry's 11 characters match the pattern's ('?' any one).
inline bool dos_name_matches(const char pattern[11], const char name[11]) {
  for (int i = 0; i < 11; ++i)
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  return true;
}

// The entry's 11 characters as DOS shows the name ("FW110.CVT", "NOEXT"),
// zero-terminated in at most 13 bytes.
inline void dos_name_text(const char name[11], char out[13]) {
  int n = 0;
  for (int i = 0; i < 8 && name[i] != ' '; ++i) out[n++] = name[i];
  if (name[8] != ' ') {
    out[n++] = '.';
    for (int i = 8; i < 11 && name[i] != ' '; ++i) out[n++] = name[i];
  }
  out[n] = 0;
}

#endif
