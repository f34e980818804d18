// SPDX-License-Identifier: GPL-2.0-or-later
// Files and values of the host tools (kestrivo-sim, kestrivo-cvt): inputs
// are regular files only, read with a bound; an output file is made afresh
// and never through a symbolic link; values in messages are cut short.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrivo::app {

class HostFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A value as an error message shows it: at most its first 60 characters
// (then "..."), a control code or a byte above 7Eh as \xHH.
constexpr size_t kQuotedValueMax = 60;
std::string quote_value(std::string_view value);

// Opens `name` for reading, refusing anything but a regular file (a FIFO is
// not waited on). Returns the descriptor, or -1 and the reason in *why
// ("it is a folder, not a file", "it is not a regular file", or the
// system's word).
int open_regular_file(const char *name, std::string *why);

// Reads a whole regular file of at most `max_bytes`. Throws HostFileError
// "cannot read NAME: REASON".
std::string read_regular_file(const std::filesystem::path &name, size_t max_bytes);

// Makes a new file for writing: never one that exists, never through a
// symbolic link. Returns the descriptor, or -1 with errno set.
int create_new_file(const char *name);

// Removes the file at `name` only when it is still the one open at `fd`
// (the file we created, not one put in its place since).
void remove_own_file(const char *name, int fd);

// Writes all of `data`; false with errno set when the system refuses.
bool write_all(int fd, const void *data, size_t size);

}  // namespace kestrivo::app
