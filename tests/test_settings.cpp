// SPDX-License-Identifier: GPL-2.0-or-later
// The settings file: the list of flashable drives, the manufacturer line and
// the match of a drive's inquiry text against the list.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "support/machine_dir.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;
using namespace std::string_literals;

namespace {

// A current directory of its own for each test, holding KESTRIVO.INI when
// the test writes one.
class SettingsTest : public ::testing::Test {
 protected:
  SettingsTest() : m_(kestrivo::test::in_dir(dir_)), scope_(m_) {}

  void write_ini(const std::string &bytes) {
    dir_.write("KESTRIVO.INI", bytes);
  }
  // A negative count, as the reader returns on failure, skips the loop and gives an empty list,
  // which is what the failing cases expect. The bound of 16 keeps a wrong count from reading past
  // the slots.
  static std::vector<std::string> stored(int16_t count) {
    std::vector<std::string> v;
    for (int16_t i = 0; i < count && i < 16; ++i) v.emplace_back(InquiryStr[i]);
    return v;
  }

  // Declaration order is construction order: the machine is built from the directory and the scope
  // from the machine. Destruction runs the other way, so the directory outlives the machine that
  // uses it.
  kestrivo::test::TempDir dir_;
  Machine m_;
  MachineScope scope_;
};

// Numbering starts at 1, so two lines come out as "DRIVE1" and "DRIVE2", each in quotes and
// followed by eol.
std::string quoted_lines(int n, const char *eol = "\n") {
  std::string s;
  for (int i = 1; i <= n; ++i) s += "\"DRIVE" + std::to_string(i) + "\"" + eol;
  return s;
}

// A line of exactly `len` characters holding the quoted value "V...".
std::string line_of(size_t len) {
  // The two quotes count towards the length: a line of 59 holds a value of 57. A len below 2 would
  // wrap around, as size_t is unsigned.
  std::string value(len - 2, 'V');
  return "\"" + value + "\"";
}

using Strings = std::vector<std::string>;

struct RecordersCase {
  const char *name;
  std::string file;  // empty: no file at all
  // The number of strings stored, or -1 when there is no file and -2 when the header is not found.
  // A list that is present but empty gives 0.
  int16_t result;
  Strings strings;
};

std::vector<RecordersCase> recorders_cases() {
  Strings first16;
  for (int i = 1; i <= 16; ++i) first16.push_back("DRIVE" + std::to_string(i));
  const std::string v57(57, 'V');
  // Lengths here sit on the limits. A line of 60 is skipped whole, not shortened, and reading goes
  // on with the next. In the case without line feeds each part fills whole pieces of 255: the
  // spaces, then the header's 11 characters plus 244, then 2550 = 10 * 255, so that the quoted
  // value starts a piece of its own.
  return {
      {"no_file", "", -1, {}},
      {"no_header", "\"CDRW 4012\"\n[END]\n", -2, {}},
      {"lower_case_header", "[recorders]\n\"CDRW 4012\"\n[END]\n", -2, {}},
      {"header_only_after_ctrl_z", "; list\n\x1a[RECORDERS]\n\"CDRW\"\n", -2, {}},
      {"end_first", "[RECORDERS]\n[END]\n\"CDRW 4012\"\n", 0, {}},
      {"ends_after_header_line", "[RECORDERS]\n", 0, {}},
      {"ends_on_header_without_lf", "[RECORDERS]", 0, {}},
      {"twenty_take_sixteen", "[RECORDERS]\n" + quoted_lines(20) + "[END]\n", 16, first16},
      {"sixteen_without_end", "[RECORDERS]\n" + quoted_lines(16), 16, first16},
      {"value_and_comment", "[RECORDERS]\n\"CDRW 4012\" ; the 4x drive\n[END]\n", 1, {"CDRW 4012"}},
      {"text_before_quote_ignored", "[RECORDERS]\nname=\"CDRW\"x\"y\"\n", 1, {"CDRW"}},
      {"line_59_taken", "[RECORDERS]\n" + line_of(59) + "\n", 1, {v57}},
      {"line_60_skipped", "[RECORDERS]\n" + line_of(60) + "\n\"B\"\n", 1, {"B"}},
      {"short_and_unquoted_skipped",
       "[RECORDERS]\n\n\"\n; \"half\nplain text\n\"OK\"\n[END]\n", 1, {"OK"}},
      {"empty_string", "[RECORDERS]\n\"\"\n[END]\n", 1, {""}},
      {"header_and_end_as_substrings",
       "; see below\nxx[RECORDERS]yy \"NOT\"\n\"A\"\n  [END] \"NOT\"\n\"B\"\n", 1, {"A"}},
      {"first_header_counts", "[RECORDERS]\n\"A\"\n[END]\n[RECORDERS]\n\"B\"\n", 1, {"A"}},
      {"crlf_reads_as_lf", "[RECORDERS]\r\n\"A\"\r\n\"B\"\r\n[END]\r\n", 2, {"A", "B"}},
      {"last_line_without_lf", "[RECORDERS]\n\"A\"\n\"B\"", 2, {"A", "B"}},
      {"nothing_after_ctrl_z", "[RECORDERS]\n\"A\"\n\x1a\"B\"\n\"C\"\n", 1, {"A"}},
      {"manufacturer_first", "[MANUFACTURER]\n\"ACME\"\n[RECORDERS]\n\"A\"\n[END]\n", 1, {"A"}},
      {"binary_bytes_kept", "[RECORDERS]\n\"\x80\xfe\xff\x01\"\n\"B\"\n", 2,
       {"\x80\xfe\xff\x01", "B"}},
      // A NUL ends the line's text: what follows it on that line is not seen.
      {"nul_ends_line_text", "[RECORDERS]\n\"A\"\0\"B\"\n\"C\0D\"\n\0\"E\"\n\"F\"\n"s, 2, {"A", "F"}},
      // A long line is cut every 255 characters; the cut pieces are lines.
      {"huge_line_then_value", "[RECORDERS]\n" + std::string(5000, 'x') + "\n\"A\"\n", 1, {"A"}},
      {"tail_of_huge_line_is_a_line", "[RECORDERS]\n" + std::string(255 * 4, 'x') + "\"T\"\n", 1,
       {"T"}},
      {"no_line_feed_at_all",
       std::string(255, ' ') + "[RECORDERS]" + std::string(244, ' ') + std::string(2550, 'y') +
           "\"A\"",
       1, {"A"}},
  };
}

// A failing case names itself, not its bytes.
void PrintTo(const RecordersCase &c, std::ostream *os) { *os << c.name; }

// WithParamInterface adds only GetParam. TestWithParam would bring in a second ::testing::Test
// next to the one that SettingsTest already has.
class Recorders : public SettingsTest, public ::testing::WithParamInterface<RecordersCase> {};

TEST_P(Recorders, ReadsTheList) {
  const RecordersCase &c = GetParam();
  // An empty text means that no file is written, so the reader meets a missing file and not an
  // empty one.
  if (!c.file.empty()) write_ini(c.file);
  int16_t n = Read_Recorders_Ini_File();
  EXPECT_EQ(n, c.result);
  EXPECT_EQ(stored(n), c.strings);
  // All 16 slots are checked, not just the counted ones, so an overlong string left in an unused
  // slot also fails.
  for (int i = 0; i < 16; ++i) EXPECT_LE(strlen(InquiryStr[i]), 57u) << "slot " << i;
  EXPECT_LE(strlen(IniLine), 255u);
  // This holds for the failing cases too: each way out of the reader has to close the file.
  EXPECT_EQ(m_.dos().files().open_count(), 0);
}

// GoogleTest builds test names from these strings, so they must be unique and use only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, Recorders, ::testing::ValuesIn(recorders_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

struct ManufacturerCase {
  const char *name;
  std::string file;
  int16_t result;
  // A result of 0 does not by itself mean an untouched buffer: in the leading_space case the value
  // is copied and the result is still 0.
  std::string text;  // what the buffer holds afterwards
};

std::vector<ManufacturerCase> manufacturer_cases() {
  // The longest accepted line is 78 characters, quotes included, which leaves 76 for the value.
  // One more and the line is refused, with the buffer left alone.
  const std::string v76(76, 'V');
  return {
      {"no_file", "", 0, "unchanged"},
      {"no_header", "[RECORDERS]\n\"A\"\n", 0, "unchanged"},
      {"plain", "[MANUFACTURER]\n\"ACME Drives Inc.\"\n", 1, "ACME Drives Inc."},
      {"after_recorders", "[RECORDERS]\n\"A\"\n[END]\n[MANUFACTURER]\n\"ACME\" ; us\n", 1, "ACME"},
      {"header_last_line", "[RECORDERS]\n\"A\"\n[MANUFACTURER]", 0, "unchanged"},
      {"header_then_lf_only", "[MANUFACTURER]\n", 0, "unchanged"},
      {"blank_line_between", "[MANUFACTURER]\n\n\"ACME\"\n", 0, "unchanged"},
      {"empty_value", "[MANUFACTURER]\n\"\"\n", 1, ""},
      {"leading_space", "[MANUFACTURER]\n\" ACME\"\n", 0, " ACME"},
      {"line_78_taken", "[MANUFACTURER]\n" + line_of(78) + "\n", 1, v76},
      {"line_79_refused", "[MANUFACTURER]\n" + line_of(79) + "\n", 0, "unchanged"},
      {"one_quote", "[MANUFACTURER]\n\"ACME\n", 0, "unchanged"},
      {"lower_case_header", "[manufacturer]\n\"ACME\"\n", 0, "unchanged"},
      {"crlf", "[MANUFACTURER]\r\n\"ACME\"\r\n", 1, "ACME"},
  };
}

// GoogleTest finds this overload through the argument's type, so it has to stay in the namespace
// of ManufacturerCase.
void PrintTo(const ManufacturerCase &c, std::ostream *os) { *os << c.name; }

class Manufacturer : public SettingsTest, public ::testing::WithParamInterface<ManufacturerCase> {};

// Unlike the drive list, which skips unusable lines, this value must stand on the line directly
// after its header; a blank line between them already gives 0.
TEST_P(Manufacturer, ReadsTheLineAfterTheHeader) {
  const ManufacturerCase &c = GetParam();
  if (!c.file.empty()) write_ini(c.file);
  char buf[80];
  // A known text beforehand shows whether the reader wrote to the buffer at all. The 80 bytes
  // leave room for the longest value, 76 characters and the NUL.
  strcpy(buf, "unchanged");
  EXPECT_EQ(Read_Manufacturer_Ini_File(buf), c.result);
  EXPECT_EQ(std::string(buf), c.text);
  EXPECT_EQ(m_.dos().files().open_count(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, Manufacturer, ::testing::ValuesIn(manufacturer_cases()),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(SettingsTest, BothReadersShareOneFile) {
  write_ini("[MANUFACTURER]\n\"ACME\"\n[RECORDERS]\n\"CDRW\"\n[END]\n");
  char buf[80] = "";
  EXPECT_EQ(Read_Manufacturer_Ini_File(buf), 1);
  EXPECT_EQ(Read_Recorders_Ini_File(), 1);
  EXPECT_STREQ(InquiryStr[0], "CDRW");
  // Reading the manufacturer again after the drive list shows that each call finds its header from
  // the top of the file, wherever the other reader stopped.
  EXPECT_EQ(Read_Manufacturer_Ini_File(buf), 1);
  EXPECT_STREQ(buf, "ACME");
}

TEST_F(SettingsTest, FlashableMatchesSubstringsCaseSensitive) {
  const char *drive = "ACME    CDRW 4012       ";  // 8 + 16 characters, as INQUIRY gives them
  const struct {
    Strings list;
    int16_t count;  // NumInquiryStr
    const char *text;
    int16_t flashable;
  } cases[] = {
      {{"CDRW 4012"}, 1, drive, 1},
      {{"OTHER", "CDRW 40"}, 2, drive, 1},        // a prefix of the product matches
      {{"cdrw 4012"}, 1, drive, 0},               // case counts
      {{"OTHER", "CDRW 4012"}, 1, drive, 0},      // only the counted slots
      {{"CDRW 4012"}, 0, drive, 0},               // no list, nothing flashable
      {{std::string(drive) + "X"}, 1, drive, 0},  // longer than the drive's text
      {{""}, 1, "No atapi device found", 1},      // the empty string is in every text
      {{"atapi"}, 1, "No atapi device found", 1},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text + std::string(" / ") + c.list.back());
    // InquiryStr is global and keeps its contents from one case to the next, so strings from a
    // longer list would otherwise still be there.
    memset(InquiryStr, 0, sizeof(InquiryStr));
    for (size_t i = 0; i < c.list.size(); ++i) strcpy(InquiryStr[i], c.list[i].c_str());
    // The count is set by hand, apart from the number of strings copied, so that a case can hold a
    // matching string in a slot beyond the count and expect no match.
    NumInquiryStr = c.count;
    EXPECT_EQ(FlashableAtapiDevice(c.text), c.flashable);
  }
}

}  // namespace
