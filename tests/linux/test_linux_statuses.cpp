// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo's exit statuses: --help, the man page and docs/hardware.md say
// what src/linux/exit_status.h holds, no status more, none less.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "linux/exit_status.h"
#include "linux/help.h"
#include "support/status_docs.h"

namespace lp = kestrivo::machine::linuxpc;
using namespace kestrivo::test;

namespace {

// Each source of the statuses is brought into the same form as kExitStatuses, a map of code to
// meaning or a bare set of codes, and compared whole, so an entry missing on either side fails.
// The help text comes from the program's own option handler, run into memory by help_text(). A
// code listed twice would overwrite itself here, so the first test compares sizes.
std::map<int, std::string> table() {
  std::map<int, std::string> t;
  for (const lp::ExitStatus &s : lp::kExitStatuses) t[s.code] = s.meaning;
  return t;
}

std::set<int> codes(const std::map<int, std::string> &m) {
  std::set<int> s;
  for (const auto &[code, meaning] : m) s.insert(code);
  return s;
}

std::string help_text(const char *option) {
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  // Starts at -1 so that a handler which answers without setting the status fails below.
  int status = -1;
  char *argv[] = {const_cast<char *>("kestrivo"), const_cast<char *>(option), nullptr};
  EXPECT_TRUE(lp::answer_help_or_version(2, argv, out, &status));
  // Closing flushes the stream and settles buffer and size, so it comes before the text is read.
  // The buffer outlives the stream and is freed here.
  std::fclose(out);
  EXPECT_EQ(status, 0);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

}  // namespace

TEST(KestrivoStatuses, TableHoldsEachStatusOnce) {
  EXPECT_EQ(table().size(), std::size(lp::kExitStatuses));
}

TEST(KestrivoStatuses, HelpListsTheTable) {
  EXPECT_EQ(help_statuses(help_text("--help")), table());
}

TEST(KestrivoStatuses, ManPageListsTheTable) {
  EXPECT_EQ(man_page_statuses(read_text(KESTRIVO_SOURCE_DIR "/docs/man/kestrivo.8.scd")), table());
}

TEST(KestrivoStatuses, HardwareDocListsTheTable) {
  EXPECT_EQ(doc_table_statuses(read_text(KESTRIVO_SOURCE_DIR "/docs/hardware.md")), codes(table()));
}

TEST(KestrivoStatuses, OnlyExactlyHelpOrVersionIsAnswered) {
  EXPECT_EQ(help_text("--version").rfind("kestrivo ", 0), 0u);
  // "--helper" starts with "--help", so a handler that compared only the beginning would wrongly
  // answer it.
  for (const char *other : {"--helper", "p168", "--ports"}) {
    char *argv[] = {const_cast<char *>("kestrivo"), const_cast<char *>(other), nullptr};
    int status = -1;
    EXPECT_FALSE(lp::answer_help_or_version(2, argv, stdout, &status)) << other;
  }
  char *argv[] = {const_cast<char *>("kestrivo"), const_cast<char *>("--help"),
                  const_cast<char *>("p168"), nullptr};
  int status = -1;
  EXPECT_FALSE(lp::answer_help_or_version(3, argv, stdout, &status));
}
