// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo's own folder under /run: where its lock and its records live.
// Only root may create files in it, so that no other user can leave
// something there that stands in root's way.
#pragma once

#include <string>

namespace kestrivo::machine::linuxpc {

inline constexpr const char *kRunDir = "/run/kestrivo";

// Opens the folder at `path` (O_DIRECTORY | O_NOFOLLOW), creating it 0755
// when missing, and returns its descriptor once it is judged as opened: no
// symbolic link, root's (or the effective user's own), and writable by
// nobody else, sticky or not. Otherwise -1, with `why` saying in a few words
// what is wrong ("the folder /run/kestrivo belongs to user 1000").
int open_run_dir(const char *path, std::string &why);

}  // namespace kestrivo::machine::linuxpc
