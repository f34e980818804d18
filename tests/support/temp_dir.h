// SPDX-License-Identifier: GPL-2.0-or-later
// A temporary current directory for a software PC, and a check that the
// program left it exactly as it was.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace kestrivo::test {

class TempDir {
 public:
  // A fresh, empty folder; removed with everything in it on destruction.
  TempDir();
  // The same, holding `files` (name -> bytes).
  explicit TempDir(const std::map<std::string, std::string> &files);
  TempDir(std::initializer_list<std::pair<std::string, std::string>> files);
  ~TempDir();
  TempDir(const TempDir &) = delete;
  TempDir &operator=(const TempDir &) = delete;

  const std::filesystem::path &path() const { return path_; }
  std::filesystem::path write(const std::string &name, std::string_view bytes);
  // Sets the last-write time of `name` to a local date and time.
  void set_mtime(const std::string &name, int year, int month, int day, int hour = 12,
                 int minute = 0, int second = 0);
  void make_dir(const std::string &name);
  void make_symlink(const std::string &name, const std::string &target);

  // Every entry of the folder: kind, bytes (or link target), size and
  // last-write time to the nanosecond.
  struct Entry {
    char kind = '?';  // 'f' file, 'd' folder, 'l' link, '?' other
    std::string bytes;
    int64_t mtime_ns = 0;
    std::uintmax_t size = 0;
    bool operator==(const Entry &) const = default;
  };
  using Snapshot = std::map<std::string, Entry>;
  Snapshot snapshot() const;
  // Success when the folder is byte for byte and time for time as in `before`.
  ::testing::AssertionResult unchanged_since(const Snapshot &before) const;

 private:
  std::filesystem::path path_;
};

}  // namespace kestrivo::test
