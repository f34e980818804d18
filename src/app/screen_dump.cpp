// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/screen_dump.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "app/host_io.h"
#include "terminal/cp437.h"

namespace kestrivo::app {

// Renders a simulated screen as text and stores one such text per dump, on a stream or as numbered
// files in a folder. The ScreenDumper constructor settles the target once: "-" sets out_, and
// anything else fills dir_ after the folder has been made, checked and cleared of earlier dumps.
// Each dump() then formats the screen, advances the shared count and writes to whichever target
// was set. Failures of the folder or of a write are thrown as ScreensError.
std::string format_screen(const machine::Screen &screen, uint64_t now_us) {
  char head[96];
  // Microseconds are cut to milliseconds, not rounded: 1234567 gives t=1.234.
  snprintf(head, sizeof head, "t=%llu.%03llu cursor=%d,%d %s\n",
           (unsigned long long)(now_us / 1000000), (unsigned long long)(now_us / 1000 % 1000),
           screen.cursor_row, screen.cursor_col, screen.cursor_visible ? "visible" : "hidden");
  std::string out = head;
  for (const auto &row : screen.cells) {
    for (const machine::Cell &cell : row) terminal::append_utf8(out, terminal::cp437_to_unicode(cell.ch));
    out += '\n';
  }
  static const char kHex[] = "0123456789ABCDEF";
  for (const auto &row : screen.cells) {
    for (int c = 0; c < 80; ++c) {
      if (c) out += ' ';
      // High four bits first: attribute 0x1F prints as "1F".
      out += kHex[row[c].attr >> 4];
      out += kHex[row[c].attr & 15];
    }
    out += '\n';
  }
  return out;
}

namespace {

// NNNN.txt: the name of a dump (four digits or more).
bool dump_name(const std::string &name) {
  // Eight characters are four digits plus ".txt"; longer names count too, since %04d grows to five
  // digits at 10000.
  if (name.size() < 8 || name.compare(name.size() - 4, 4, ".txt") != 0) return false;
  for (size_t i = 0; i + 4 < name.size(); ++i)
    if (name[i] < '0' || name[i] > '9') return false;
  return true;
}

// A regular file (not followed through a link) that begins as a dump.
bool earlier_dump(const std::filesystem::path &file) {
  struct stat st;
  if (lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  // The file may change after lstat: O_NOFOLLOW refuses a link put there, and O_NONBLOCK keeps a
  // FIFO from blocking the open.
  const int fd = open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  char head[2] = {0, 0};
  // A file shorter than two bytes is no dump, so an empty 0001.txt makes the constructor refuse
  // the folder.
  const bool is_dump = read(fd, head, 2) == 2 && head[0] == 't' && head[1] == '=';
  close(fd);
  return is_dump;
}

std::string reason() { return strerror(errno); }

}  // namespace

ScreenDumper::ScreenDumper(const std::string &target, FILE *out) {
  if (target == "-") {
    out_ = out;
    return;
  }
  dir_ = target;
  // Only the folder itself is made, not a path of folders to it.
  if (mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST)
    throw ScreensError("cannot make the screens folder " + target + ": " + reason());
  struct stat st;
  // EEXIST above also covers a plain file of that name, hence this check; stat follows links, so a
  // link to a folder is accepted.
  if (stat(dir_.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    throw ScreensError("the screens folder " + target + " is not a folder");
  // Names are only collected during the scan, so a refusal leaves every earlier dump in place.
  std::vector<std::filesystem::path> earlier;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir_, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!dump_name(name)) continue;
    if (!earlier_dump(it->path()))
      throw ScreensError("the screens folder " + target + " holds " + name +
                         ", which is not a screen dump; give an empty folder");
    earlier.push_back(it->path());
  }
  if (ec) throw ScreensError("cannot read the screens folder " + target + ": " + ec.message());
  for (const auto &file : earlier)
    if (unlink(file.c_str()) != 0 && errno != ENOENT)
      throw ScreensError("cannot remove the earlier dump " + file.string() + ": " + reason());
}

void ScreenDumper::dump(const machine::Screen &screen, uint64_t now_us) {
  const std::string text = format_screen(screen, now_us);
  ++count_;
  if (out_) {
    fputs(text.c_str(), out_);
    fputc('\n', out_);
    // ferror also catches a failure of the fputs and fputc calls, whose results are not checked.
    if (fflush(out_) != 0 || ferror(out_))
      throw ScreensError("cannot write the screens to standard output: " + reason());
    return;
  }
  char name[16];
  snprintf(name, sizeof name, "%04d.txt", count_);
  const std::string file = (dir_ / name).string();
  const int fd = create_new_file(file.c_str());
  if (fd < 0) {
    if (errno == EEXIST)
      throw ScreensError("cannot write " + file + ": it appeared meanwhile; it is not overwritten");
    throw ScreensError("cannot write " + file + ": " + reason());
  }
  if (!write_all(fd, text.data(), text.size())) {
    // Saved first, because the clean-up calls may change errno.
    const std::string why = reason();
    remove_own_file(file.c_str(), fd);
    close(fd);
    throw ScreensError("cannot write " + file + ": " + why);
  }
  // close can report a write error that the writes themselves did not.
  if (close(fd) != 0) throw ScreensError("cannot write " + file + ": " + reason());
}

}  // namespace kestrivo::app
