// SPDX-License-Identifier: GPL-2.0-or-later
#include "terminal/terminal.h"

#include <curses.h>
#include <term.h>
#include <langinfo.h>
#include <poll.h>
#include <strings.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "terminal/attr.h"
#include "terminal/cp437.h"
#include "terminal/keys.h"
#include "terminal/signals.h"

// curses.h and term.h define these as macros; they clash with our own names.
#undef lines
#undef columns
#undef cursor_visible

namespace kestrivo::terminal {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kRows = 25, kCols = 80;

SCREEN *as_screen(void *p) { return static_cast<SCREEN *>(p); }

bool codeset_is_utf8() {
  const char *codeset = nl_langinfo(CODESET);
  return codeset && (strcasecmp(codeset, "UTF-8") == 0 || strcasecmp(codeset, "utf8") == 0);
}

// Wide glyphs go out in the locale's encoding, which must be UTF-8: the
// user's, or one that needs no language. False when there is none (a rescue
// system may have no locales at all): the screen is then drawn narrow.
bool choose_utf8_locale() {
  setlocale(LC_CTYPE, "");
  if (codeset_is_utf8()) return true;
  for (const char *name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"})
    if (setlocale(LC_CTYPE, name) && codeset_is_utf8()) return true;
  setlocale(LC_CTYPE, "");
  return false;
}

// The status line without a UTF-8 locale: a '?' for each character that is
// not printable ASCII.
std::string ascii_text(const std::string &utf8) {
  std::string out;
  for (char ch : utf8) {
    const uint8_t b = uint8_t(ch);
    if ((b & 0xC0) == 0x80) continue;  // the rest of a multi-byte character
    out += (b < 0x20 || b >= 0x7F) ? '?' : ch;
  }
  return out;
}

std::string capability(const char *name) {
  const char *s = tigetstr(name);
  if (s == nullptr || s == reinterpret_cast<const char *>(-1)) return {};
  return s;
}

// Whether the terminal's line-drawing set has a solid block: terminfo's acsc
// pairs each letter the terminal has with its own character for it.
bool has_acs_block() {
  const std::string acsc = capability("acsc");
  for (size_t i = 0; i + 1 < acsc.size(); i += 2)
    if (acsc[i] == '0') return true;
  return false;
}

int elapsed_ms(Clock::time_point from, Clock::time_point to) {
  return int(std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count());
}

}  // namespace

Terminal::Terminal(TerminalOptions options) : options_(std::move(options)) {
  // Before newterm, so that ncurses leaves SIGWINCH to us.
  install_signal_handlers();
  if (options_.narrow) {
    setlocale(LC_CTYPE, "C");  // ncurses then works as it does with no locales
    narrow_ = true;
  } else {
    narrow_ = !choose_utf8_locale();
  }
  std::string term = options_.term;
  if (term.empty()) {
    const char *env = getenv("TERM");
    term = (env && *env) ? env : "xterm";
  }
  if (!isatty(options_.out_fd)) throw std::runtime_error("the output is not a terminal");
  // The description is looked at before the terminal is taken, so that a
  // refusal leaves it untouched. The screen is drawn cell by cell at its
  // places: a terminal that cannot place the cursor would pile every row
  // onto its last line.
  TERMINAL *const current = cur_term;  // another Terminal's, if any
  int found = 0;
  const bool known = setupterm(term.c_str(), options_.out_fd, &found) == OK;
  const bool addressable = known && !capability("cup").empty();
  if (known && cur_term != current) del_curterm(cur_term);
  set_curterm(current);
  if (!known) throw std::runtime_error("unknown terminal type \"" + term + "\"");
  if (!addressable)
    throw std::runtime_error("the terminal type \"" + term + "\" cannot address the cursor");
  save_emergency_modes(options_.out_fd);
  FILE *out = fdopen(dup(options_.out_fd), "w");
  FILE *in = fdopen(dup(options_.in_fd), "r");
  if (!out || !in) throw std::runtime_error("cannot open the terminal");
  SCREEN *scr = newterm(term.c_str(), out, in);
  if (!scr) {
    fclose(out);
    fclose(in);
    throw std::runtime_error("unknown terminal type \"" + term + "\"");
  }
  set_term(scr);
  screen_ = scr;
  out_ = out;
  in_ = in;
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, FALSE);
  set_escdelay(kEscapeDelayMs);

  Palette palette = Palette::none;
  if (!options_.mono && has_colors()) {
    start_color();
    palette = palette_for(COLORS);
    if (palette != Palette::ansi8 && palette != Palette::none && COLOR_PAIRS <= kMaxPair)
      palette = Palette::ansi8;
    if (palette == Palette::ansi8 && COLOR_PAIRS < kAnsi8Pairs) palette = Palette::none;
    // Pair 0 stands for light grey on black (attr.h): ncurses draws it so,
    // not in whatever the terminal's own defaults are.
    if (palette == Palette::ansi8) assume_default_colors(COLOR_WHITE, COLOR_BLACK);
    for (int a = 0; a < 128; ++a) {
      const Look look = cga_look(uint8_t(a), palette);
      if (look.pair > 0) init_pair(short(look.pair), short(look.fg), short(look.bg));
    }
  }
  palette_ = int(palette);

  acs_block_ = has_acs_block();
  arm_emergency_restore(capability("sgr0") + capability("cnorm") + capability("rmcup"));
  take_size();
}

Terminal::~Terminal() {
  set_term(as_screen(screen_));
  endwin();
  delscreen(as_screen(screen_));
  fclose(static_cast<FILE *>(out_));
  fclose(static_cast<FILE *>(in_));
  clear_emergency_restore();
}

void Terminal::take_size() {
  struct winsize ws;
  if (ioctl(options_.out_fd, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0) {
    resizeterm(ws.ws_row, ws.ws_col);
  }
  rows_ = LINES;
  cols_ = COLS;
  // A larger terminal (a framebuffer console) shows the PC's screen in its
  // middle.
  top_ = std::max(0, (rows_ - kRows) / 2);
  left_ = std::max(0, (cols_ - kCols) / 2);
}

void Terminal::set_status(const std::string &text) {
  if (text == options_.status) return;
  options_.status = text;
  if (!too_small_ && have_last_) {
    draw_status();
    wnoutrefresh(stdscr);
    doupdate();
  }
}

void Terminal::draw_status() {
  const int row = top_ + kRows;
  if (row >= rows_) return;
  move(row, left_);
  clrtoeol();
  attrset(A_REVERSE);
  mvaddnstr(row, left_, (narrow_ ? ascii_text(options_.status) : options_.status).c_str(), kCols);
  attrset(A_NORMAL);
}

void Terminal::draw_too_small() {
  if (too_small_) return;
  too_small_ = true;
  have_last_ = false;
  cursor_state_ = 0;
  curs_set(0);
  erase();
  char size[64];
  snprintf(size, sizeof size, "This one has %d x %d.", cols_, rows_);
  const char *lines[] = {"KESTRIVO needs a terminal of at least", "80 x 25 characters.", size,
                         "Please make it larger."};
  const int top = std::max(0, (rows_ - 4) / 2);
  for (int i = 0; i < 4 && top + i < rows_; ++i) {
    const int len = int(strlen(lines[i]));
    mvaddnstr(top + i, std::max(0, (cols_ - len) / 2), lines[i], cols_);
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void Terminal::draw(const machine::Screen &screen) {
  set_term(as_screen(screen_));
  if (take_resize()) {
    take_size();
    too_small_ = false;
    have_last_ = false;
    erase();
    clearok(curscr, TRUE);
  }
  if (rows_ < kRows || cols_ < kCols) {
    draw_too_small();
    return;
  }
  if (too_small_) {
    too_small_ = false;
    erase();
  }
  const Palette palette = Palette(palette_);
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kCols; ++c) {
      const machine::Cell &cell = screen.cells[r][c];
      if (have_last_ && cell.ch == last_.cells[r][c].ch && cell.attr == last_.cells[r][c].attr)
        continue;
      const Look look = options_.mono ? mono_look(cell.attr) : cga_look(cell.attr, palette);
      attr_t a = A_NORMAL;
      if (look.bold) a |= A_BOLD;
      if (look.blink) a |= A_BLINK;
      if (look.reverse) a |= A_REVERSE;
      if (look.underline) a |= A_UNDERLINE;
      if (narrow_) {
        const NarrowGlyph glyph = cp437_to_narrow(cell.ch);
        chtype ch = look.blank ? chtype(' ') : chtype(uint8_t(glyph.ch));
        if (!look.blank && glyph.acs) {
          ch = NCURSES_ACS(glyph.ch);
          // A terminal without a solid block: a space in reverse video is one.
          if (glyph.ch == '0' && !acs_block_) {
            ch = ' ';
            a ^= A_REVERSE;
          }
        }
        mvwaddch(stdscr, top_ + r, left_ + c, ch | a | COLOR_PAIR(look.pair));
        continue;
      }
      const wchar_t wc[2] = {look.blank ? L' ' : wchar_t(cp437_to_unicode(cell.ch)), 0};
      cchar_t cc;
      setcchar(&cc, wc, a, short(look.pair), nullptr);
      mvwadd_wch(stdscr, top_ + r, left_ + c, &cc);
    }
  }
  if (!have_last_) draw_status();
  last_ = screen;
  have_last_ = true;

  const int want = screen.cursor_visible ? 1 : 0;
  if (want != cursor_state_) {
    curs_set(want);
    cursor_state_ = want;
  }
  if (want) {
    move(top_ + std::clamp(screen.cursor_row, 1, kRows) - 1,
         left_ + std::clamp(screen.cursor_col, 1, kCols) - 1);
    leaveok(stdscr, FALSE);
  } else {
    leaveok(stdscr, TRUE);  // a hidden cursor need not be moved about
  }
  wnoutrefresh(stdscr);
  doupdate();
}

void Terminal::decode(bool complete) {
  while (!bytes_.empty()) {
    const Decoded d = decode_key(bytes_, complete);
    if (d.used == 0) break;
    if (d.key) keys_.push_back(d.key);
    bytes_.erase(0, d.used);
  }
}

uint16_t Terminal::read_key(int timeout_ms) {
  const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(0, timeout_ms));
  for (bool first = true;; first = false) {
    decode(false);
    Clock::time_point now = Clock::now();
    if (keys_.empty() && !bytes_.empty() &&
        elapsed_ms(bytes_since_, now) >= kEscapeDelayMs) {
      decode(true);
    }
    if (!keys_.empty()) {
      const uint16_t key = keys_.front();
      keys_.pop_front();
      return key;
    }
    int wait = std::max(0, elapsed_ms(now, deadline));
    if (!bytes_.empty())
      wait = std::min(wait, std::max(0, kEscapeDelayMs - elapsed_ms(bytes_since_, now)));
    if (wait == 0 && !first) return 0;
    if (input_closed_) {
      if (wait > 0 && poll(nullptr, 0, wait) < 0) return 0;
      if (Clock::now() >= deadline) return 0;
      continue;
    }
    struct pollfd pfd = {options_.in_fd, POLLIN, 0};
    const int rc = poll(&pfd, 1, wait);
    if (rc < 0) return 0;  // a signal: let the caller look at it
    if (rc == 0) {
      if (bytes_.empty() && Clock::now() >= deadline) return 0;
      continue;
    }
    char buf[256];
    const ssize_t n = read(options_.in_fd, buf, sizeof buf);
    if (n <= 0) {
      if (n == 0 || (errno != EINTR && errno != EAGAIN)) input_closed_ = true;
      continue;
    }
    if (bytes_.empty()) bytes_since_ = Clock::now();
    bytes_.append(buf, size_t(n));
  }
}

}  // namespace kestrivo::terminal
