// SPDX-License-Identifier: GPL-2.0-or-later
// Reading a tool's exit statuses back out of its documentation, so that a
// test can hold the man page, the docs and --help to the code's one table.
// A status is a number; 128 stands for "128 + N" (ended by signal N).
#pragma once

#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>

namespace kestrivo::test {

inline std::string read_text(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

inline int status_of_word(const std::string &w) {
  return w.find('N') != std::string::npos ? 128 : std::stoi(w);
}

inline std::string squeezed(const std::string &text) {
  std::string out;
  for (char c : text) {
    if (c == '\n' || c == '\t') c = ' ';
    if (c == ' ' && (out.empty() || out.back() == ' ')) continue;
    out += c;
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

// The EXIT STATUS section of a man page's scdoc source: each term (*10*,
// *128+N*) with its indented meaning, the lines joined.
inline std::map<int, std::string> man_page_statuses(const std::string &scd) {
  std::map<int, std::string> out;
  size_t from = scd.find("\n# EXIT STATUS\n");
  if (from == std::string::npos) return out;
  size_t to = scd.find("\n# ", from + 1);
  std::istringstream lines(scd.substr(from, to == std::string::npos ? std::string::npos : to - from));
  static const std::regex term(R"(^\*([0-9]+|128\+N)\*$)");
  std::string line;
  int current = -1;
  std::smatch m;
  while (std::getline(lines, line)) {
    if (std::regex_match(line, m, term)) {
      current = status_of_word(m[1]);
      out[current];
    } else if (current >= 0 && !line.empty() && line[0] == '\t') {
      out[current] += " " + line;
    } else {
      current = -1;
    }
  }
  for (auto &[code, meaning] : out) meaning = squeezed(meaning);
  return out;
}

// Every status in the Markdown tables whose first column is "status": a
// cell holds one or more, "1, 2, 3" or "128 + N".
inline std::set<int> doc_table_statuses(const std::string &md) {
  std::set<int> out;
  std::istringstream lines(md);
  std::string line;
  bool in_table = false;
  static const std::regex word(R"(128 \+ N|[0-9]+)");
  while (std::getline(lines, line)) {
    if (line.rfind("| status |", 0) == 0) {
      in_table = true;
      continue;
    }
    if (!in_table || line.rfind("|---", 0) == 0) continue;
    if (line.empty() || line[0] != '|') {
      in_table = false;
      continue;
    }
    std::string cell = line.substr(1, line.find('|', 1) - 1);
    for (std::sregex_iterator i(cell.begin(), cell.end(), word), end; i != end; ++i)
      out.insert(status_of_word(i->str()));
  }
  return out;
}

// The statuses --help lists: lines "  10     meaning" after "Exit status:".
inline std::map<int, std::string> help_statuses(const std::string &help) {
  std::map<int, std::string> out;
  size_t from = help.find("Exit status:\n");
  if (from == std::string::npos) return out;
  std::istringstream lines(help.substr(from));
  static const std::regex row(R"(^  ([0-9]+|128\+N) +(.*)$)");
  std::string line;
  std::smatch m;
  while (std::getline(lines, line))
    if (std::regex_match(line, m, row)) out[status_of_word(m[1])] = m[2];
  return out;
}

}  // namespace kestrivo::test
