// SPDX-License-Identifier: GPL-2.0-or-later
#include "dos/dosbox.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

// Runs a DOS program under DOSBox on a private Xvfb display, so that a test can send it keys and
// read back its screens and exit codes. The guest's drive C: is a host directory, so files, screen
// dumps and statuses pass between the two sides as plain files. Files and commands are put in
// place first; start() then turns the commands into a batch file and brings up Xvfb before DOSBox.
// The process ids are shared state: whichever method reaps a process sets its id to -1, and the
// others take that to mean it has ended.
extern char **environ;

namespace kestrivo::dostest {
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Columns count from 1 and the text is cut at column 80: text(r, 78, 10) gives three characters,
// those in columns 78, 79 and 80.
std::string ScreenDump::text(int row, int col, int len) const {
  std::string s;
  for (int i = 0; i < len && col + i <= 80; ++i) s += static_cast<char>(ch(row, col + i));
  return s;
}

// Rows are searched one at a time, so a string that runs on from one row into the next is not
// found.
bool ScreenDump::contains(const std::string &s) const {
  for (int r = 1; r <= 25; ++r)
    if (row(r).find(s) != std::string::npos) return true;
  return false;
}

// Bytes come in pairs, character then attribute. Stepping by two leaves the attributes out, so an
// empty screen with a coloured background still counts as blank.
bool ScreenDump::blank() const {
  for (size_t i = 0; i < bytes.size(); i += 2)
    if (bytes[i] != ' ' && bytes[i] != 0) return false;
  return true;
}

std::string ScreenDump::picture() const {
  std::string s = "dump " + std::to_string(number) + ":\n";
  for (int r = 1; r <= 25; ++r) {
    std::string line = row(r);
    // Bytes outside printable ASCII become '#', which keeps the picture readable in a failure
    // message; a line-drawing byte such as 196 is one of them.
    for (char &c : line)
      if (static_cast<unsigned char>(c) < 32 || static_cast<unsigned char>(c) > 126) c = '#';
    s += "|" + line + "|\n";
  }
  return s;
}

namespace {

// An unset PATH is treated as an empty one, which gives no directories and so false.
bool on_path(const std::string &tool) {
  const char *path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  for (std::string d; std::getline(dirs, d, ':');)
    if (!d.empty() && access((fs::path(d) / tool).c_str(), X_OK) == 0) return true;
  return false;
}

// Starts argv with extra environment entries; stdout and stderr to `log`.
pid_t spawn(const std::vector<std::string> &argv, const std::vector<std::string> &env,
            const fs::path &log) {
  std::vector<std::string> envs;
  for (char **e = environ; *e; ++e) envs.emplace_back(*e);
  for (const auto &e : env) envs.push_back(e);
  // The pointer arrays point into the strings of argv and envs, so envs must be complete before
  // this: a later push_back could move its strings and leave cenv dangling.
  std::vector<char *> cargv, cenv;
  for (const auto &a : argv) cargv.push_back(const_cast<char *>(a.c_str()));
  cargv.push_back(nullptr);
  for (const auto &e : envs) cenv.push_back(const_cast<char *>(e.c_str()));
  cenv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  // File actions run in the order they are added, so descriptor 1 must be the log before it is
  // copied to 2. O_APPEND lets several commands share one log.
  posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, cargv[0], &fa, nullptr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  // posix_spawnp returns its error code directly, and callers see a failure as -1.
  return rc == 0 ? pid : -1;
}

// Runs a short command to its end, within `timeout`; its exit status, or -1.
int run(const std::vector<std::string> &argv, const std::vector<std::string> &env,
        const fs::path &log, std::chrono::milliseconds timeout = 10s) {
  pid_t pid = spawn(argv, env, log);
  if (pid < 0) return -1;
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    int status = 0;
    // WNOHANG keeps the loop turning, so the deadline is still checked while the command hangs.
    pid_t r = waitpid(pid, &status, WNOHANG);
    // A command ended by a signal gives -1, the same as a timeout or a failed start.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      // This wait blocks, but SIGKILL has just been sent; it collects the child so that no zombie
      // stays behind.
      waitpid(pid, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(20ms);
  }
}

// The output of a short command, or empty.
std::string capture(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                    const fs::path &scratch) {
  fs::path out = scratch / "capture.txt";
  // spawn() appends to its log, so an old capture would otherwise come out in front of the new
  // one.
  fs::remove(out);
  if (run(argv, env, out) != 0) return "";
  std::ifstream in(out);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Allows about two seconds (100 polls of 20 ms) after SIGTERM before SIGKILL. The id is taken by
// reference and left at -1, so a second call does nothing. The first check matters because kill()
// with 0 or a negative id signals whole groups of processes.
void end_process(pid_t &pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  int status;
  for (int i = 0; i < 100; ++i) {
    if (waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return;
    }
    std::this_thread::sleep_for(20ms);
  }
  kill(pid, SIGKILL);
  waitpid(pid, &status, 0);
  pid = -1;
}

// A file that is missing or cannot be opened reads as an empty string, just like an empty file.
std::string slurp(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

// Returns the first tool not found on PATH, or an empty string when the three are there.
std::string dosbox_missing() {
  for (const char *tool : {"dosbox", "Xvfb", "xdotool"})
    if (!on_path(tool)) return std::string(tool) + " is not installed";
  return "";
}

// drive_ and home_ are built from dir_, so dir_ must stay declared before them in the class.
DosBox::DosBox(const fs::path &root, const std::string &name)
    : dir_(root / name), drive_(dir_ / "c"), home_(dir_ / "home") {
  // Status files and dumps left by an earlier run of the same name would otherwise be read as
  // results of this one.
  fs::remove_all(dir_);
  fs::create_directories(drive_);
  fs::create_directories(home_);
  fs::create_directories(dir_ / "capture");
}

DosBox::~DosBox() { stop(); }

// DOSBox goes first, so that its display still exists while it shuts down.
void DosBox::stop() {
  end_process(dosbox_);
  end_process(xvfb_);
}

void DosBox::put_file(const std::string &name, const std::string &content) {
  std::ofstream(drive_ / name, std::ios::binary) << content;
}

void DosBox::copy_in(const fs::path &from, const std::string &name) {
  fs::copy_file(from, drive_ / name, fs::copy_options::overwrite_existing);
}

std::string DosBox::read_file(const std::string &name) const { return slurp(drive_ / name); }

// Call this before start(), which writes the batch file. A command's place in the list, from 0, is
// the index exit_status() takes; an empty output_file means no redirection.
void DosBox::add_command(const std::string &command, const std::string &output_file) {
  commands_.emplace_back(command, output_file);
}

std::string DosBox::log() const { return slurp(dir_ / "dosbox.log"); }

void DosBox::start() {
  // The batch file: each command, then its exit status. "if errorlevel N"
  // is true for N and above, so ascending lines leave the exact value.
  std::string bat = "@echo off\r\n";
  if (dumps_) {
    // read_dump() looks in this same directory, which the guest sees as C:\SCR.
    fs::create_directories(drive_ / "SCR");
    bat += "set KESTRIVO_SCREENS=C:\\SCR\r\n";
  }
  for (size_t i = 0; i < commands_.size(); ++i) {
    bat += commands_[i].first;
    if (!commands_[i].second.empty()) bat += " > " + commands_[i].second;
    // For status 0 none of the errorlevel lines applies, so without this reset RC would keep the
    // value of the command before.
    bat += "\r\nset RC=0\r\n";
    for (int n = 1; n <= 255; ++n) bat += "if errorlevel " + std::to_string(n) + " set RC=" + std::to_string(n) + "\r\n";
    // Written after the command has returned, so the presence of this file also tells that the
    // command ended.
    bat += "echo %RC%> RC" + std::to_string(i) + ".TXT\r\n";
  }
  put_file("RUN.BAT", bat);

  // The temporary stream closes at the end of the statement, so the file is complete before
  // launch() uses it. The closing "exit" makes DOSBox end by itself after the batch file, which
  // wait_exit() waits for.
  std::ofstream(dir_ / "dosbox.conf")
      << "[sdl]\nfullscreen=false\noutput=surface\nautolock=false\n"
      << "[dosbox]\nmachine=" << machine_ << "\nmemsize=16\ncaptures=" << (dir_ / "capture").string() << "\n"
      << "[cpu]\ncore=auto\ncycles=max\n"
      << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\n"
      << "[dos]\nkeyboardlayout=none\n"
      << "[autoexec]\nmount c \"" << drive_.string() << "\"\nc:\ncall RUN.BAT\nexit\n";

  // An X server that is not quite ready yet can make DOSBox give up at once
  // ("Can't init SDL"): start both again, a few times, waiting longer each
  // time, since on a machine loaded with other emulators the condition has
  // been seen to last over three quick attempts.
  std::string earlier;
  for (int attempt = 1;; ++attempt) {
    // The pauses before attempts 2 to 5 are 1, 2, 3 and 4 seconds, ten in all.
    if (attempt > 1) std::this_thread::sleep_for(std::chrono::seconds(attempt - 1));
    // spawn() appends, and the search for "Exit to error" below must see this attempt's output
    // alone.
    fs::remove(dir_ / "dosbox.log");
    launch();
    // A failed ASSERT in launch() returns from launch() and no further, so the failure has to be
    // checked for here.
    if (::testing::Test::HasFatalFailure() || !find_window().empty()) return;
    // No window: either the batch file was over before one was looked for,
    // or DOSBox could not open the display.
    if (dosbox_ > 0 || log().find("Exit to error") == std::string::npos) return;
    earlier += log();
    stop();
    window_.clear();
    if (attempt == 5) break;
  }
  FAIL() << "DOSBox could not start on Xvfb; its logs:\n" << earlier;
}

void DosBox::launch() {
  // Xvfb picks a free display and writes its number to the pipe.
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, (dir_ / "xvfb.log").c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0644);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    std::vector<std::string> argv = {"Xvfb", "-displayfd", "1", "-screen", "0", "800x600x24", "-nolisten", "tcp"};
    std::vector<char *> cargv;
    for (auto &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    int rc = posix_spawnp(&xvfb_, "Xvfb", &fa, nullptr, cargv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    // With the parent's copy of the write end closed, read() reports end of file if Xvfb dies,
    // instead of leaving the loop to run to its deadline.
    close(fds[1]);
    if (rc != 0) xvfb_ = -1;
  }
  // The ASSERT below returns at once on failure, so the read end has to be closed before it.
  if (xvfb_ <= 0) close(fds[0]);
  ASSERT_GT(xvfb_, 0) << "Xvfb did not start";
  std::string number;
  pollfd p = {fds[0], POLLIN, 0};
  // The number may arrive in pieces, and the newline marks its end: "1" then "2\n" gives display
  // ":12". Polling in 200 ms slices keeps the 15 second limit in force.
  for (auto deadline = std::chrono::steady_clock::now() + 15s;
       number.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline;) {
    if (poll(&p, 1, 200) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
    }
  }
  close(fds[0]);
  ASSERT_NE(number.find('\n'), std::string::npos) << "Xvfb gave no display: " << slurp(dir_ / "xvfb.log");
  display_ = ":" + number.substr(0, number.find('\n'));
  std::vector<std::string> xenv = {"DISPLAY=" + display_};
  bool answers = false;
  // A display number alone is not enough; DOSBox is started once a client has had an answer from
  // the server.
  for (int i = 0; i < 100 && !answers; ++i) {
    answers = run({"xdotool", "getdisplaygeometry"}, xenv, dir_ / "xdotool.log") == 0;
    if (!answers) std::this_thread::sleep_for(100ms);
  }
  ASSERT_TRUE(answers) << "Xvfb on " << display_ << " does not answer";

  dosbox_ = spawn({"dosbox", "-conf", (dir_ / "dosbox.conf").string()},
                  // x11 only: SDL would otherwise fall back to drawing in the terminal when
                  // the display refuses it, and no window would ever come.
                  {"DISPLAY=" + display_, "HOME=" + home_.string(), "SDL_AUDIODRIVER=dummy",
                   "SDL_VIDEODRIVER=x11"},
                  dir_ / "dosbox.log");
  ASSERT_GT(dosbox_, 0) << "DOSBox did not start";
}

std::string DosBox::find_window() {
  // The id is remembered after the first success, so later keys need no new search.
  if (!window_.empty()) return window_;
  std::vector<std::string> xenv = {"DISPLAY=" + display_};
  for (int i = 0; i < 600 && window_.empty() && dosbox_ > 0; ++i) {  // 60 s: a loaded machine
    std::string out = capture({"xdotool", "search", "--name", "DOSBox"}, xenv, dir_);
    std::stringstream ss(out);
    // Extraction stops at white space, so if several windows match, the first id listed is taken.
    ss >> window_;
    if (!window_.empty()) break;
    int status;
    // Reaping DOSBox here ends the loop early, and the -1 tells start() that it has ended rather
    // than being slow.
    if (waitpid(dosbox_, &status, WNOHANG) == dosbox_) dosbox_ = -1;
    std::this_thread::sleep_for(100ms);
  }
  return window_;
}

void DosBox::key(const std::string &name) {
  std::string w = find_window();
  ASSERT_FALSE(w.empty()) << "no DOSBox window (DOSBox " << (dosbox_ > 0 ? "running" : "ended") << "): " << log();
  std::vector<std::string> xenv = {"DISPLAY=" + display_};
  // The key below is sent without a window id and goes to whichever window has the focus. No
  // window manager is started to give it, so the focus is set first.
  EXPECT_EQ(run({"xdotool", "mousemove", "--window", w, "10", "10", "windowfocus", "--sync", w}, xenv,
                dir_ / "xdotool.log"),
            0);
  EXPECT_EQ(run({"xdotool", "key", "--delay", "60", name}, xenv, dir_ / "xdotool.log"), 0)
      << "xdotool key " << name;
}

std::optional<ScreenDump> DosBox::read_dump(int number) const {
  char name[16];
  // Number 7 gives 0007.BIN.
  std::snprintf(name, sizeof name, "%04d.BIN", number);
  fs::path p = drive_ / "SCR" / name;
  std::error_code ec;
  // The file exists from its creation on; it is whole once it has 4000 bytes.
  if (!fs::exists(p, ec) || fs::file_size(p, ec) != 4000) return std::nullopt;
  std::string s = slurp(p);
  // The file can change between the size check and the read, so the bytes actually read are
  // counted before they are copied into the dump.
  if (s.size() != 4000) return std::nullopt;
  ScreenDump d;
  d.number = number;
  std::copy(s.begin(), s.end(), d.bytes.begin());
  return d;
}

// Stops at the first number without a whole dump: with 1, 2 and 4 present it returns 1 and 2. It
// does not move next_dump_, so wait_screen() is unaffected.
std::vector<ScreenDump> DosBox::dumps() const {
  std::vector<ScreenDump> all;
  for (int n = 1;; ++n) {
    auto d = read_dump(n);
    if (!d) return all;
    all.push_back(*d);
  }
}

// Takes dumps in order and uses them up, including those that do not match. If next_dump_ is 3 and
// dump 5 matches, the next call begins at 6 and cannot find a screen from 3 to 5. On failure it
// records a non-fatal error and returns the last dump seen, so the test goes on.
ScreenDump DosBox::wait_screen(const std::string &what, const std::function<bool(const ScreenDump &)> &want,
                               std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (auto d = read_dump(next_dump_)) {
      ++next_dump_;
      last_seen_ = *d;
      if (want(*d)) return *d;
      // No sleep here, so a backlog of dumps is worked through at once.
      continue;
    }
    int status;
    if (dosbox_ > 0 && waitpid(dosbox_, &status, WNOHANG) == dosbox_) {
      dosbox_ = -1;
      // DOSBox may have written more dumps just before it ended, so the search is given up here
      // only if the next one is not there.
      if (!read_dump(next_dump_)) break;
    }
    std::this_thread::sleep_for(50ms);
  }
  ADD_FAILURE() << "no screen with " << what << "; last seen " << last_seen_.picture() << "DOSBox log:\n"
                << log();
  return last_seen_;
}

// Returns true at once if another method has already seen DOSBox end. On a timeout both processes
// are stopped and the result is false.
bool DosBox::wait_exit(std::chrono::seconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (dosbox_ > 0) {
    int status;
    if (waitpid(dosbox_, &status, WNOHANG) == dosbox_) {
      dosbox_ = -1;
      break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      stop();
      return false;
    }
    std::this_thread::sleep_for(50ms);
  }
  end_process(xvfb_);
  return true;
}

// No value means that the status file is missing or empty, as when the command has not finished.
// atoi stops at the line end, so "3\r\n" gives 3.
std::optional<int> DosBox::exit_status(size_t index) const {
  std::string s = read_file("RC" + std::to_string(index) + ".TXT");
  if (s.empty()) return std::nullopt;
  return std::atoi(s.c_str());
}

bool DosBox::screenshot(const fs::path &to) {
  fs::path dir = dir_ / "capture";
  // Ctrl+F5 is DOSBox's own screenshot key; the picture lands in the captures directory named in
  // the configuration. The loop below looks for it for about five seconds.
  key("ctrl+F5");
  for (int i = 0; i < 50; ++i) {
    for (const auto &e : fs::directory_iterator(dir))
      if (e.path().extension() == ".png" && fs::file_size(e.path()) > 0) {
        std::this_thread::sleep_for(300ms);  // let DOSBox finish writing it
        fs::copy_file(e.path(), to, fs::copy_options::overwrite_existing);
        return true;
      }
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

}  // namespace kestrivo::dostest
