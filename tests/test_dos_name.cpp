// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's rule for the names a program opens and searches for, which the boot
// loader and the software PC share: one table of names as DOS resolves them.
#include <gtest/gtest.h>

#include <string>

#include "pc/dos_name.h"

namespace {

TEST(DosName, NamesAsDosResolvesThem) {
  const struct {
    const char *text;
    DosNameResult rc;
    const char *name11;
    const char *shown;  // the entry's name as a search shows it
  } cases[] = {
      {"kestrivo.ini", DOS_NAME_OK, "KESTRIVOINI", "KESTRIVO.INI"},
      {"FIRMWARE1.CVT", DOS_NAME_OK, "FIRMWARECVT", "FIRMWARE.CVT"},  // cut to 8.3
      {"FIRMWARE.CVTX", DOS_NAME_OK, "FIRMWARECVT", "FIRMWARE.CVT"},
      {"A:\\FIRMWARE.CVT", DOS_NAME_OK, "FIRMWARECVT", "FIRMWARE.CVT"},  // drive dropped
      {"\\QEMU0001.CVT", DOS_NAME_OK, "QEMU0001CVT", "QEMU0001.CVT"},
      {"LONGFILENAME.TEXT", DOS_NAME_OK, "LONGFILETEX", "LONGFILE.TEX"},
      {"FIRMWA~1.CVT", DOS_NAME_OK, "FIRMWA~1CVT", "FIRMWA~1.CVT"},
      {"NOEXT", DOS_NAME_OK, "NOEXT      ", "NOEXT"},
      {"NOEXT.", DOS_NAME_OK, "NOEXT      ", "NOEXT"},
      {"*.CVT", DOS_NAME_OK, "????????CVT", nullptr},
      {"C:/K*.*", DOS_NAME_OK, "K??????????", nullptr},
      {"?.C*", DOS_NAME_OK, "?       C??", nullptr},
      {"A.B.C", DOS_NAME_BAD, nullptr, nullptr},
      {"", DOS_NAME_BAD, nullptr, nullptr},
      {"A:", DOS_NAME_BAD, nullptr, nullptr},
      {".CVT", DOS_NAME_BAD, nullptr, nullptr},
      {"BAD+NAME", DOS_NAME_BAD, nullptr, nullptr},
      {"SP ACE.CVT", DOS_NAME_BAD, nullptr, nullptr},
      {"SUB\\FILE.TXT", DOS_NAME_PATH, nullptr, nullptr},
      {"A:\\SUB/FILE", DOS_NAME_PATH, nullptr, nullptr},
      {"../A.CVT", DOS_NAME_PATH, nullptr, nullptr},
  };
  for (const auto &c : cases) {
    char out[11];
    EXPECT_EQ(dos_name(c.text, out), c.rc) << c.text;
    if (c.name11) {
      EXPECT_EQ(std::string(out, 11), c.name11) << c.text;
    }
    if (c.shown) {
      char shown[13];
      dos_name_text(out, shown);
      EXPECT_STREQ(shown, c.shown) << c.text;
    }
  }
}

}  // namespace
