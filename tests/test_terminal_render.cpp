// SPDX-License-Identifier: GPL-2.0-or-later
// The renderer under a pseudo-terminal: what a drawing sends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "terminal/terminal.h"

namespace kestrivo::terminal {
namespace {

constexpr char kMarker[] = "\x01<drawn>\x01";

class PtyTerminal : public ::testing::Test {
 protected:
  void SetUp() override { open_pty(26, 80); }
  void TearDown() override {
    term_.reset();
    close(master_);
    close(slave_);
  }

  void open_pty(int rows, int cols, bool narrow = false) {
    struct winsize ws = {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ASSERT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    term_ = std::make_unique<Terminal>(
        TerminalOptions{slave_, slave_, "xterm-256color", false, "status", narrow});
    output();  // the set-up sequences
  }

  void resize(int rows, int cols) {
    struct winsize ws = {};
    ws.ws_row = uint16_t(rows);
    ws.ws_col = uint16_t(cols);
    ioctl(master_, TIOCSWINSZ, &ws);
    raise(SIGWINCH);  // the pty is not our controlling terminal
  }

  // Everything the terminal received since the last call: up to a marker we
  // write behind it, since the pty hands bytes on asynchronously.
  std::string output() {
    if (write(slave_, kMarker, sizeof kMarker - 1) < 0) return "write failed";
    std::string got;
    char buf[4096];
    while (got.find(kMarker) == std::string::npos) {
      struct pollfd pfd = {master_, POLLIN, 0};
      if (poll(&pfd, 1, 5000) <= 0) break;
      const ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, size_t(n));
    }
    const size_t at = got.find(kMarker);
    return at == std::string::npos ? got : got.substr(0, at);
  }

  void put(int row, int col, const std::string &text, uint8_t attr) {
    for (size_t i = 0; i < text.size(); ++i)
      screen_.cells[row - 1][col - 1 + i] = {uint8_t(text[i]), attr};
  }

  // The integrity check window as the program draws it, with some progress.
  void integrity_screen() {
    for (auto &row : screen_.cells)
      for (auto &cell : row) cell = {0xB0, 0x17};
    for (int r = 8; r <= 18; ++r) put(r, 10, std::string(60, ' '), 0x1F);
    put(9, 11, std::string(58, ' '), 0x0F);
    put(9, 22, " Checking firmware file integrity ", 0x0F);
    put(11, 12, "File ", 0x1F);
    put(11, 17, "FW\x1b\x07\x0d.CVT", 0x1E);  // control bytes in a name
    put(11, 30, "checksum:", 0x1F);
    put(11, 40, "  0%", 0x1E);
    screen_.cursor_visible = false;
  }

  int master_ = -1, slave_ = -1;
  std::unique_ptr<Terminal> term_;
  machine::Screen screen_;
};

TEST_F(PtyTerminal, FirstDrawingShowsGlyphsNotControlBytes) {
  integrity_screen();
  term_->draw(screen_);
  const std::string out = output();
  EXPECT_NE(out.find("Checking firmware file integrity"), std::string::npos);
  EXPECT_NE(out.find("FW←•♪.CVT"), std::string::npos);
  EXPECT_NE(out.find("░"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_EQ(out.find('\x0d'), std::string::npos);
  EXPECT_NE(out.find("status"), std::string::npos);
}

TEST_F(PtyTerminal, AProgressUpdateSendsUnder64Bytes) {
  integrity_screen();
  term_->draw(screen_);
  output();
  for (int percent : {3, 6, 9, 12, 96}) {
    char text[8];
    snprintf(text, sizeof text, "%3d%%", percent);
    put(11, 40, text, 0x1E);
    term_->draw(screen_);
    const std::string out = output();
    EXPECT_LT(out.size(), 64u) << ::testing::PrintToString(out);
    EXPECT_NE(out.find(std::to_string(percent)), std::string::npos);
  }
  // The flash screen's countdown: two cells.
  put(14, 24, "59", 0x1E);
  term_->draw(screen_);
  EXPECT_LT(output().size(), 64u);
  // Nothing changed: nothing to send.
  term_->draw(screen_);
  EXPECT_LE(output().size(), 8u);
}

TEST_F(PtyTerminal, SmallTerminalGetsAMessageAndResizeRedraws) {
  integrity_screen();
  term_->draw(screen_);
  output();
  resize(24, 80);
  term_->draw(screen_);
  std::string out = output();
  EXPECT_NE(out.find("80 x 25"), std::string::npos);
  EXPECT_EQ(out.find("Checking"), std::string::npos);
  // Changes while it is too small are not drawn...
  put(11, 40, " 50%", 0x1E);
  term_->draw(screen_);
  EXPECT_EQ(output().find("50%"), std::string::npos);
  // ...but all of the screen comes back once it is large enough.
  resize(30, 100);
  term_->draw(screen_);
  out = output();
  EXPECT_NE(out.find("Checking firmware file integrity"), std::string::npos);
  EXPECT_NE(out.find(" 50%"), std::string::npos);
  EXPECT_EQ(out.find("80 x 25"), std::string::npos);
}

TEST_F(PtyTerminal, KeysWithTheEscapeDelay) {
  auto type = [&](const char *bytes) { ASSERT_GT(write(master_, bytes, strlen(bytes)), 0); };
  type("p\x1b[A\x1bOP\r");
  EXPECT_EQ(term_->read_key(1000), 0x1970);
  EXPECT_EQ(term_->read_key(1000), 0x4800);
  EXPECT_EQ(term_->read_key(1000), 0x3B00);
  EXPECT_EQ(term_->read_key(1000), 0x1C0D);
  // A lone ESC is the Esc key once the short delay has passed.
  type("\x1b");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(term_->read_key(2000), 0x011B);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(term_->read_key(0), 0);
}

// As without a UTF-8 locale.
class NarrowPtyTerminal : public PtyTerminal {
 protected:
  void SetUp() override { open_pty(26, 80, true); }
};

// What xterm puts on its screen from a drawing: the printable characters in
// order, and for each whether it came in the line-drawing set (ESC ( 0).
struct Shown {
  std::string text;
  std::vector<bool> acs;

  bool has(const std::string &s, bool line_drawing) const {
    for (size_t at = text.find(s); at != std::string::npos; at = text.find(s, at + 1)) {
      if (std::all_of(acs.begin() + long(at), acs.begin() + long(at + s.size()),
                      [&](bool a) { return a == line_drawing; }))
        return true;
    }
    return false;
  }
};

Shown shown(const std::string &out) {
  Shown s;
  bool acs = false;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1b') {
      s.text += out[i];
      s.acs.push_back(acs);
    } else if (i + 1 < out.size() && out[i + 1] == '[') {
      for (i += 2; i < out.size() && !(out[i] >= 0x40 && out[i] <= 0x7E); ++i) {}
    } else if (i + 2 < out.size() && out[i + 1] == '(') {
      acs = out[i + 2] == '0';
      i += 2;
    } else {
      ++i;
    }
  }
  return s;
}

TEST_F(NarrowPtyTerminal, FramesAsLineDrawingAndOnlyAscii) {
  integrity_screen();
  put(2, 2, "\xC9\xCD\xBB\xB0\xDA\xC2\xBF", 0x1F);  // a double frame, a single one
  put(3, 2, "\xBA \xBA\xB0\xC3\xC5\xB4", 0x1F);
  put(4, 2, "\xC8\xCD\xBC\xB1\xC0\xC1\xD9", 0x1F);
  put(6, 2, "\xDB\xDC\xDF", 0x1E);  // blocks: xterm has none, a reverse space is one
  put(11, 60, "\x82t\x82", 0x1F);
  term_->draw(screen_);
  const std::string out = output();
  for (char ch : out) {
    const uint8_t b = uint8_t(ch);
    EXPECT_TRUE(b == 0x1B || (b >= 0x20 && b < 0x7F)) << "byte " << std::hex << int(b);
  }
  const Shown s = shown(out);
  EXPECT_TRUE(s.has("lqkalwk", true));
  EXPECT_TRUE(s.has("atnu", true));
  EXPECT_TRUE(s.has("mqjamvj", true));
  EXPECT_TRUE(s.has("Checking firmware file integrity", false));
  EXPECT_TRUE(s.has("FW<.?.CVT", false));  // ESC, BEL and CR of the name as symbols
  EXPECT_TRUE(s.has("ete", false));
  EXPECT_TRUE(s.has("status", false));
  EXPECT_EQ(s.text.find('#'), std::string::npos) << ::testing::PrintToString(out.substr(0, 400));
  EXPECT_NE(out.find(";7m"), std::string::npos);

  // Updates stay as small as with Unicode.
  put(11, 40, " 42%", 0x1E);
  term_->draw(screen_);
  const std::string update = output();
  EXPECT_LT(update.size(), 64u) << ::testing::PrintToString(update);
  EXPECT_TRUE(shown(update).has("42", false)) << ::testing::PrintToString(update);
}

}  // namespace
}  // namespace kestrivo::terminal
