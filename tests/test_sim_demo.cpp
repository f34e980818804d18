// SPDX-License-Identifier: GPL-2.0-or-later
// The demo PC end to end, headless: kestrivo-sim --instant --keys ...
// --screens DIR on the prepared demo folder. The screens must show each
// stage as the program draws it, and the drive's flash must end up holding
// the image.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// One screen dump: its first line, the 25 rows cell by cell (each cell one
// UTF-8 glyph) and the attributes.
struct Dump {
  std::string head;
  std::vector<std::vector<std::string>> cells;
  std::vector<std::vector<int>> attrs;

  std::string row(int r) const {
    std::string s;
    for (const auto &g : cells[size_t(r - 1)]) s += g;
    return s;
  }
  bool shows(const std::string &text) const {
    for (int r = 1; r <= 25; ++r)
      if (row(r).find(text) != std::string::npos) return true;
    return false;
  }
  // 1-based row and column of the first cell of `text`.
  std::optional<std::pair<int, int>> find(const std::string &text) const {
    for (int r = 1; r <= 25; ++r) {
      const std::string s = row(r);
      const size_t at = s.find(text);
      if (at == std::string::npos) continue;
      size_t bytes = 0;
      for (int c = 0; c < 80; ++c) {
        if (bytes == at) return std::pair{r, c + 1};
        bytes += cells[size_t(r - 1)][size_t(c)].size();
      }
    }
    return std::nullopt;
  }
  int attr(int r, int c) const { return attrs[size_t(r - 1)][size_t(c - 1)]; }
};

Dump parse_dump(const std::string &text) {
  std::istringstream in(text);
  Dump d;
  std::getline(in, d.head);
  for (int r = 0; r < 25; ++r) {
    std::string line;
    std::getline(in, line);
    std::vector<std::string> cells;
    for (size_t i = 0; i < line.size();) {
      size_t n = 1;
      const unsigned char c = line[i];
      if (c >= 0xF0) n = 4; else if (c >= 0xE0) n = 3; else if (c >= 0xC0) n = 2;
      cells.push_back(line.substr(i, n));
      i += n;
    }
    EXPECT_EQ(cells.size(), 80u) << "row " << r + 1;
    cells.resize(80, " ");
    d.cells.push_back(cells);
  }
  for (int r = 0; r < 25; ++r) {
    std::string line;
    std::getline(in, line);
    std::istringstream hex(line);
    std::vector<int> row;
    for (std::string h; hex >> h;) row.push_back(std::stoi(h, nullptr, 16));
    row.resize(80);
    d.attrs.push_back(row);
  }
  return d;
}

class DemoRun : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path demo = fs::path(KESTRIVO_SOURCE_DIR) / "demo";
    fs::copy_file(demo / "machine.toml", dir_.path() / "machine.toml");
    fs::create_directory(dir_.path() / "pc");
    fs::copy_file(demo / "KESTRIVO.INI", dir_.path() / "pc" / "KESTRIVO.INI");
    // The demo's firmware files, made as scripts/demo.sh makes them.
    image_.resize(4 * 16384);
    for (size_t i = 0; i < image_.size(); ++i) image_[i] = char(i * 31 + (i >> 11));
    std::ofstream(dir_.path() / "fw.img", std::ios::binary).write(image_.data(), std::streamsize(image_.size()));
    ASSERT_EQ(run(KESTRIVO_CVT, {"pack", "fw.img", "pc/FW110.CVT"}), 0);
    std::string bad = slurp(dir_.path() / "pc" / "FW110.CVT");
    bad[20000] ^= 0x55;
    std::ofstream(dir_.path() / "pc" / "FW110BAD.CVT", std::ios::binary) << bad;
    calculate_cs_linear(&linear_, reinterpret_cast<const uint8_t *>(image_.data()), int32_t(image_.size()));
    calculate_cs_rotated(&rotated_, reinterpret_cast<const uint8_t *>(image_.data()), int32_t(image_.size()));
  }

  // Standard error lands in last_err_.
  int run(const char *tool, const std::vector<std::string> &args) {
    const fs::path err = dir_.path() / ".err";
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.path().c_str()) != 0) _exit(127);
      const int null = open("/dev/null", O_RDWR);
      const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(null, 0);
      dup2(null, 1);
      dup2(e, 2);
      std::vector<char *> argv = {const_cast<char *>(tool)};
      for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
      argv.push_back(nullptr);
      execv(tool, argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    last_err_ = slurp(err);
    fs::remove(err);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  int simulate(const std::string &keys) {
    return run(KESTRIVO_SIM, {"--machine", "machine.toml", "--dir", "pc", "--instant", "--keys", keys,
                              "--screens", "screens"});
  }

  std::vector<Dump> dumps() {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir_.path() / "screens")) files.push_back(e.path());
    std::sort(files.begin(), files.end());
    std::vector<Dump> out;
    for (const auto &f : files) out.push_back(parse_dump(slurp(f)));
    return out;
  }

  static const Dump *first_showing(const std::vector<Dump> &ds, const std::string &text) {
    for (const Dump &d : ds)
      if (d.shows(text)) return &d;
    return nullptr;
  }

  kestrivo::test::TempDir dir_;
  std::string last_err_;
  std::string image_;
  uint16_t linear_ = 0, rotated_ = 0;
};

TEST_F(DemoRun, FlashesTheDriveAndEndsOnTheCompletionScreen) {
  const std::string keys = "@" + (fs::path(KESTRIVO_SOURCE_DIR) / "demo" / "demo.keys").string();
  ASSERT_EQ(simulate(keys), 100);
  const std::vector<Dump> ds = dumps();
  ASSERT_GE(ds.size(), 5u);

  const Dump *list = first_showing(ds, "Choose the port number");
  ASSERT_NE(list, nullptr);
  const auto drive = list->find("2 Secondary Master");
  ASSERT_TRUE(drive);
  EXPECT_NE(list->row(drive->first).find("KESTRIVOCD-RW 4X4X24"), std::string::npos) << list->row(drive->first);
  EXPECT_EQ(list->attr(drive->first, drive->second), 0x9F);  // may be chosen: blinks
  const auto disk = list->find("0 Primary Master");
  ASSERT_TRUE(disk);
  EXPECT_EQ(list->attr(disk->first, disk->second), 0x1F);

  const Dump *files = first_showing(ds, "FW110.CVT");
  ASSERT_NE(files, nullptr);
  EXPECT_TRUE(files->shows("FW110BAD.CVT"));

  const Dump *check = first_showing(ds, "Passed.");
  ASSERT_NE(check, nullptr);
  char line[80];
  snprintf(line, sizeof line, "Linear checksum  : calculated %04X reference %04X", linear_, linear_);
  EXPECT_TRUE(check->shows(line)) << line;
  snprintf(line, sizeof line, "Rotated checksum : calculated %04X reference %04X", rotated_, rotated_);
  EXPECT_TRUE(check->shows(line)) << line;
  EXPECT_TRUE(check->shows("to start flashing the drive."));

  const auto passed = check->find("Passed.");
  EXPECT_EQ(check->attr(passed->first, passed->second), 0x1E);

  // The flash screen asks for no key, so it has no dump of its own; the
  // next one is the completion screen, after the 73-second countdown.
  const Dump &last = ds.back();
  const double passed_at = std::stod(check->head.substr(2));
  const double done_at = std::stod(last.head.substr(2));
  EXPECT_GT(done_at - passed_at, 73.2);
  EXPECT_TRUE(last.shows("Firmware update complete.")) << last.row(10);
  EXPECT_TRUE(last.shows(" Please power down your computer and drive now. "));
  EXPECT_NE(last.head.find("hidden"), std::string::npos);

  EXPECT_EQ(slurp(dir_.path() / "drive2.bin"), image_);
}

TEST_F(DemoRun, TheDamagedFileFailsItsCheckAndTheDriveIsUntouched) {
  ASSERT_EQ(simulate("wait:12 ENTER wait:4 2 wait:2 2"), 0);
  const std::vector<Dump> ds = dumps();
  const Dump *check = first_showing(ds, "Failed.");
  ASSERT_NE(check, nullptr);
  EXPECT_TRUE(check->shows("FW110BAD.CVT"));
  EXPECT_FALSE(check->shows("to start flashing the drive."));
  char reference[32];
  snprintf(reference, sizeof reference, "reference %04X", linear_);
  EXPECT_TRUE(check->shows(reference));
  EXPECT_FALSE(fs::exists(dir_.path() / "drive2.bin"));
}

}  // namespace

namespace {

// A drive whose flash file cannot be written: the program's screen says
// what the drive told it, the simulator says the rest and ends with a
// status of its own.
// The flash file is the drive's own: a regular file (rewritten: the drive
// keeps what it has) or a new one. Anything else at its path is left as it
// is, a symbolic link not followed, and the run says so with its status.
TEST_F(DemoRun, AFlashFileThatCannotBeWrittenIsSaidAndHasItsStatus) {
  const std::string keys = "@" + (fs::path(KESTRIVO_SOURCE_DIR) / "demo" / "demo.keys").string();
  const std::string toml = slurp(dir_.path() / "machine.toml");
  enum class Put { folder, nothing, symlink, fifo };
  const struct {
    const char *what;
    const char *flash;
    Put put;  // what to make at that name first
    const char *why;
  } cases[] = {
      {"a folder", "drive2.bin", Put::folder, "(Is a directory)"},
      {"a file of the kernel's", "/proc/version", Put::nothing, nullptr},
      {"a symbolic link to a file", "drive2.bin", Put::symlink, "(it is a symbolic link)"},
      {"a FIFO", "drive2.bin", Put::fifo, "(No such device or address)"},
      {"a device", "/dev/null", Put::nothing, "(it is not a regular file)"},
  };
  const fs::path target = dir_.path() / "target.bin";
  const std::string target_bytes = "the file the link points at\n";
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string machine = toml;
    const size_t at = machine.find("flash = \"drive2.bin\"");
    ASSERT_NE(at, std::string::npos);
    machine.replace(at, strlen("flash = \"drive2.bin\""), std::string("flash = \"") + c.flash + "\"");
    std::ofstream(dir_.path() / "machine.toml", std::ios::trunc) << machine;
    const fs::path flash = dir_.path() / c.flash;
    std::ofstream(target, std::ios::binary | std::ios::trunc) << target_bytes;
    if (c.put == Put::folder) fs::create_directory(flash);
    if (c.put == Put::symlink) fs::create_symlink(target, flash);
    if (c.put == Put::fifo) {
      ASSERT_EQ(mkfifo(flash.c_str(), 0644), 0);
    }
    fs::remove_all(dir_.path() / "screens");
    const std::string proc_before = c.put == Put::nothing ? slurp(c.flash) : "";
    EXPECT_EQ(simulate(keys), 107);
    EXPECT_NE(last_err_.find("kestrivo-sim: the drive at position 2 could not write its flash file"),
              std::string::npos)
        << last_err_;
    if (c.why) {
      EXPECT_NE(last_err_.find(c.why), std::string::npos) << last_err_;
    }
    EXPECT_TRUE(dumps().back().shows("Firmware update complete."));
    switch (c.put) {
      case Put::folder: EXPECT_TRUE(fs::is_directory(flash)); break;
      case Put::nothing: EXPECT_EQ(slurp(c.flash), proc_before); break;
      case Put::symlink: EXPECT_TRUE(fs::is_symlink(flash)); break;
      case Put::fifo: EXPECT_TRUE(fs::is_fifo(flash)); break;
    }
    EXPECT_EQ(slurp(target), target_bytes);
    if (c.put != Put::nothing) fs::remove(flash);
  }
}

}  // namespace

namespace {

// What the drives saw is the simulator's to judge: a run whose screens look
// right still fails with a status of its own when the drive saw a protocol
// slip or programmed nothing of the image it took.
TEST_F(DemoRun, WhatTheDriveSawHasItsOwnStatus) {
  const std::string demo_keys = "@" + (fs::path(KESTRIVO_SOURCE_DIR) / "demo" / "demo.keys").string();
  const std::string toml = slurp(dir_.path() / "machine.toml");
  const struct {
    const char *what;
    const char *drive_keys;  // added to the drive's table
    const char *keys;        // null: the demo's whole run
    int status;
    const char *err;  // a line on standard error, or null for none of ours
    const char *last_screen;
    bool flashed;  // drive2.bin holds the image
  } cases[] = {
      {"a drive that leaves the data phase's interrupt reason", "fault = \"lazy_reason\"\n", nullptr,
       100, nullptr, "Firmware update complete.", true},
      {"a 128 KB flash given a 64 KB image", "flash_size = 131072\n", nullptr, 109,
       "kestrivo-sim: the drive at position 2 was sent an image but programmed nothing (4 download "
       "blocks taken, its flash is 131072 bytes)",
       "Firmware update complete.", false},
      // The program saw the refusal and said so: not a silent failure.
      {"a drive that refuses block 1", "fault = \"download:1\"\n", nullptr, 100, nullptr,
       "Firmware update failed to complete.", false},
      // The program saw the half-taken block and said it failed.
      {"a drive that takes half of block 0", "fault = \"short:0\"\n", nullptr, 100, nullptr,
       "Firmware update failed to complete.", false},
      // The driver gives up the flood and reads it to its end, and waits
      // out the interrupt that never comes and reads the data waiting:
      // nothing is sent to a device in its data phase.
      {"a drive that floods INQUIRY", "fault = \"flood:20000\"\n", "wait:12 ENTER wait:4 ESC wait:2 ESC", 0,
       nullptr, nullptr, false},
      {"a drive that never interrupts", "fault = \"no-irq\"\n", "wait:12 ENTER wait:140 ESC", 0,
       nullptr, nullptr, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    std::string machine = toml;
    const size_t at = machine.find("fault = \"none\"\n");
    ASSERT_NE(at, std::string::npos);
    machine.replace(at, strlen("fault = \"none\"\n"), c.drive_keys);
    std::ofstream(dir_.path() / "machine.toml", std::ios::trunc) << machine;
    fs::remove_all(dir_.path() / "screens");
    fs::remove(dir_.path() / "drive2.bin");
    EXPECT_EQ(simulate(c.keys ? c.keys : demo_keys), c.status) << last_err_;
    // The last line says how the run ended, with the run's own status, and
    // the verdict that took its place as the simulator's.
    const std::string last = last_err_.substr(last_err_.rfind('\n', last_err_.size() - 2) + 1);
    if (c.status == 108 || c.status == 109) {
      EXPECT_NE(last.find("(status 100); the simulator's verdict: status " + std::to_string(c.status)),
                std::string::npos)
          << last;
    } else {
      EXPECT_EQ(last.find("verdict"), std::string::npos) << last;
    }
    if (c.err) {
      EXPECT_NE(last_err_.find(c.err), std::string::npos) << last_err_;
    } else {
      EXPECT_EQ(last_err_.find("protocol slip"), std::string::npos) << last_err_;
      EXPECT_EQ(last_err_.find("programmed nothing"), std::string::npos) << last_err_;
    }
    if (c.last_screen) {
      EXPECT_TRUE(dumps().back().shows(c.last_screen));
    }
    if (c.flashed) {
      EXPECT_EQ(slurp(dir_.path() / "drive2.bin"), image_);
    } else {
      EXPECT_FALSE(fs::exists(dir_.path() / "drive2.bin"));
    }
  }
}

}  // namespace
