// SPDX-License-Identifier: GPL-2.0-or-later
// Runs DOS programs in DOSBox, headless under Xvfb, for the tests: a scratch
// folder mounted as C:, a batch file that runs the commands and records each
// exit status, keys typed into the DOSBox window as real keyboard
// interrupts, and the screen dumps that the DOS PC services write when
// KESTRIVO_SCREENS is set.
#pragma once

#include <sys/types.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrivo::dostest {

// One dump: the 4000 bytes of video page 0.
struct ScreenDump {
  int number = 0;
  std::array<uint8_t, 4000> bytes{};
  // 1-based positions, as the program uses them.
  uint8_t ch(int row, int col) const { return bytes[((row - 1) * 80 + col - 1) * 2]; }
  uint8_t attr(int row, int col) const { return bytes[((row - 1) * 80 + col - 1) * 2 + 1]; }
  std::string text(int row, int col, int len) const;
  std::string row(int row) const { return text(row, 1, 80); }
  bool contains(const std::string &s) const;
  bool blank() const;  // spaces only
  std::string picture() const;  // the 25 rows, for failure messages
};

// Why the tests cannot run here, or empty when they can.
std::string dosbox_missing();

class DosBox {
 public:
  // A fresh scratch folder `root`/`name`.
  DosBox(const std::filesystem::path &root, const std::string &name);
  ~DosBox();
  DosBox(const DosBox &) = delete;
  DosBox &operator=(const DosBox &) = delete;

  const std::filesystem::path &drive() const { return drive_; }  // C:
  void put_file(const std::string &name, const std::string &content);
  void copy_in(const std::filesystem::path &from, const std::string &name);
  std::string read_file(const std::string &name) const;

  // A command of the batch file; its output goes to `output_file` when given
  // and its exit status to the result of exit_status(index).
  void add_command(const std::string &command, const std::string &output_file = "");
  // Screen dumps go to C:\SCR.
  void enable_screen_dumps() { dumps_ = true; }
  // DOSBox's machine type: "svga_s3" (colour, the default) or "hercules"
  // (monochrome, mode 7 at B000h).
  void set_machine(const std::string &machine) { machine_ = machine; }

  // Starts Xvfb and DOSBox; the batch file runs at once.
  void start();
  // The first new dump (in order) that satisfies `want`; fails the test
  // with `what` and the last screen seen when none comes within the time.
  ScreenDump wait_screen(const std::string &what, const std::function<bool(const ScreenDump &)> &want,
                         std::chrono::seconds timeout = std::chrono::seconds(60));
  // xdotool key names: "space", "Escape", "p", "ctrl+F5".
  void key(const std::string &name);
  // Waits for DOSBox to end (the batch file's exit); false at the time-out.
  bool wait_exit(std::chrono::seconds timeout = std::chrono::seconds(60));
  // The exit status of command `index`, or nullopt if it was not recorded.
  std::optional<int> exit_status(size_t index) const;
  // Every dump written so far, in order.
  std::vector<ScreenDump> dumps() const;
  // Saves DOSBox's own screenshot of its window as `to` (PNG).
  bool screenshot(const std::filesystem::path &to);
  std::string log() const;  // DOSBox's output, for failure messages

 private:
  std::optional<ScreenDump> read_dump(int number) const;
  void launch();  // Xvfb, then DOSBox on it
  void stop();
  std::string find_window();

  std::filesystem::path dir_, drive_, home_;
  std::vector<std::pair<std::string, std::string>> commands_;
  bool dumps_ = false;
  std::string machine_ = "svga_s3";
  pid_t xvfb_ = -1, dosbox_ = -1;
  std::string display_, window_;
  int next_dump_ = 1;
  ScreenDump last_seen_;
};

}  // namespace kestrivo::dostest
