// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/temp_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kestrivo::test {

// Gives a test a private folder and tells whether anything directly inside it changed. The
// constructors that take files first let the default one create the folder under the system's
// temporary path; path_ then holds its name, and the other methods work below it. A test fills the
// folder, takes a snapshot(), lets the code under test run and hands that snapshot to
// unchanged_since(), which takes a second one and compares the two by name. Failed setup throws.
TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "kestrivo-XXXXXX").string();
  if (!mkdtemp(templ.data())) throw std::runtime_error("cannot make a temporary folder");
  path_ = templ;
}

// The object counts as constructed once the delegated constructor returns, so a throw from write()
// still runs the destructor and removes the folder.
TempDir::TempDir(const std::map<std::string, std::string> &files) : TempDir() {
  for (const auto &[name, bytes] : files) write(name, bytes);
}

TempDir::TempDir(std::initializer_list<std::pair<std::string, std::string>> files) : TempDir() {
  for (const auto &[name, bytes] : files) write(name, bytes);
}

TempDir::~TempDir() {
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would end the test program.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path TempDir::write(const std::string &name, std::string_view bytes) {
  std::filesystem::path p = path_ / name;
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + p.string());
  return p;
}

void TempDir::set_mtime(const std::string &name, int year, int month, int day, int hour,
                        int minute, int second) {
  std::tm tm{};
  // tm counts years from 1900 and months from 0, so December 1999 is stored as 99 and 11.
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // -1 leaves it to mktime to work out whether daylight saving applied on that date.
  tm.tm_isdst = -1;
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec = std::mktime(&tm);
  times[0].tv_nsec = times[1].tv_nsec = 0;
  // NOFOLLOW stamps a link itself, not its target, matching the lstat in snapshot().
  if (utimensat(AT_FDCWD, (path_ / name).c_str(), times, AT_SYMLINK_NOFOLLOW) != 0)
    throw std::runtime_error("cannot set the time of " + name);
}

void TempDir::make_dir(const std::string &name) { std::filesystem::create_directory(path_ / name); }

void TempDir::make_symlink(const std::string &name, const std::string &target) {
  std::filesystem::create_symlink(target, path_ / name);
}

TempDir::Snapshot TempDir::snapshot() const {
  Snapshot snap;
  // Not recursive: a subfolder is one entry with its own time, and its contents are not read.
  for (const auto &e : std::filesystem::directory_iterator(path_)) {
    struct stat st {};
    if (lstat(e.path().c_str(), &st) != 0) continue;
    Entry entry;
    entry.size = std::uintmax_t(st.st_size);
    entry.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    if (S_ISREG(st.st_mode)) {
      entry.kind = 'f';
      std::ifstream in(e.path(), std::ios::binary);
      entry.bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else if (S_ISDIR(st.st_mode)) {
      entry.kind = 'd';
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = 'l';
      entry.bytes = std::filesystem::read_symlink(e.path()).string();
    }
    snap[e.path().filename().string()] = entry;
  }
  return snap;
}

::testing::AssertionResult TempDir::unchanged_since(const Snapshot &before) const {
  Snapshot now = snapshot();
  for (const auto &[name, entry] : before) {
    auto it = now.find(name);
    if (it == now.end()) return ::testing::AssertionFailure() << name << " is gone";
    if (it->second.kind != entry.kind) return ::testing::AssertionFailure() << name << " changed kind";
    if (it->second.bytes != entry.bytes) return ::testing::AssertionFailure() << name << " changed";
    if (it->second.mtime_ns != entry.mtime_ns)
      return ::testing::AssertionFailure() << name << " has a new last-write time";
  }
  // The loop above walks only the old names, so additions need this second pass.
  for (const auto &[name, entry] : now)
    if (!before.count(name)) return ::testing::AssertionFailure() << name << " appeared";
  return ::testing::AssertionSuccess();
}

}  // namespace kestrivo::test
