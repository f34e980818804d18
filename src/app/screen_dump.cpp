#include "app/screen_dump.h"

#include <fstream>
#include <stdexcept>

#include "terminal/cp437.h"

namespace kestrivo::app {

std::string format_screen(const machine::Screen &screen, uint64_t now_us) {
  char head[96];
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
      out += kHex[row[c].attr >> 4];
      out += kHex[row[c].attr & 15];
    }
    out += '\n';
  }
  return out;
}

ScreenDumper::ScreenDumper(const std::string &target, FILE *out) {
  if (target == "-") {
    out_ = out;
    return;
  }
  dir_ = target;
  std::error_code ec;
  std::filesystem::create_directories(dir_, ec);
  if (!std::filesystem::is_directory(dir_))
    throw std::runtime_error("cannot make the screens folder " + target);
}

void ScreenDumper::dump(const machine::Screen &screen, uint64_t now_us) {
  const std::string text = format_screen(screen, now_us);
  ++count_;
  if (out_) {
    fputs(text.c_str(), out_);
    fputc('\n', out_);
    fflush(out_);
    return;
  }
  char name[16];
  snprintf(name, sizeof name, "%04d.txt", count_);
  std::ofstream f(dir_ / name, std::ios::binary | std::ios::trunc);
  f << text;
  if (!f) throw std::runtime_error("cannot write " + (dir_ / name).string());
}

}  // namespace kestrivo::app
