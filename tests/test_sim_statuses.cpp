// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim's exit statuses: --help, the man page and docs/terminal.md
// say what src/app/sim_status.h holds, no status more, none less.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

#include "app/sim_status.h"
#include "support/status_docs.h"

using namespace kestrivo::test;

namespace {

// Checks that the program's help, its man page and the terminal document list the same exit
// statuses as the table in the code. Help and man page must match in code and meaning, the
// document in codes only.
std::map<int, std::string> table() {
  std::map<int, std::string> t;
  for (const kestrivo::app::SimStatus &s : kestrivo::app::kSimStatuses) t[s.code] = s.meaning;
  return t;
}

std::string sim_help() {
  FILE *p = popen("'" KESTRIVO_SIM "' --help", "r");
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
  // pclose() waits for the program and returns its wait status, so 0 means that --help itself
  // exited with 0.
  EXPECT_EQ(pclose(p), 0);
  return out;
}

}  // namespace

TEST(SimStatuses, TableHoldsEachStatusOnce) {
  // The map keeps one entry per code, so a code given twice makes it smaller than the array.
  EXPECT_EQ(table().size(), std::size(kestrivo::app::kSimStatuses));
}

TEST(SimStatuses, HelpListsTheTable) { EXPECT_EQ(help_statuses(sim_help()), table()); }

TEST(SimStatuses, ManPageListsTheTable) {
  EXPECT_EQ(man_page_statuses(read_text(KESTRIVO_SOURCE_DIR "/docs/man/kestrivo-sim.1.scd")), table());
}

TEST(SimStatuses, TerminalDocListsTheTable) {
  std::set<int> codes;
  for (const auto &[code, meaning] : table()) codes.insert(code);
  EXPECT_EQ(doc_table_statuses(read_text(KESTRIVO_SOURCE_DIR "/docs/terminal.md")), codes);
}
