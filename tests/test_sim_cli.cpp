// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim as a user runs it: options, bad input, exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

struct Result {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path &p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// Where the tool runs: its standard output (default: a file that is read
// back), and a bound on the size of the files it writes (a disk that fills).
struct Env {
  const char *tool = KESTRIVO_SIM;
  std::string stdout_to;
  rlim_t file_size_limit = RLIM_INFINITY;
  rlim_t cpu_seconds_limit = RLIM_INFINITY;  // beyond it the tool is killed
  Env &run(const char *t) { tool = t; return *this; }
  Env &output_to(const std::string &file) { stdout_to = file; return *this; }
  Env &files_of_at_most(rlim_t bytes) { file_size_limit = bytes; return *this; }
  Env &cpu_seconds(rlim_t seconds) { cpu_seconds_limit = seconds; return *this; }
};

// Runs the simulator with no terminal: standard input is /dev/null.
Result sim(const std::vector<std::string> &args, const fs::path &cwd, const Env &env = {}) {
  const fs::path out = cwd / ".out", err = cwd / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(env.stdout_to.empty() ? out.c_str() : env.stdout_to.c_str(),
                       O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    if (env.file_size_limit != RLIM_INFINITY) {
      signal(SIGXFSZ, SIG_IGN);  // a write past the bound fails instead
      const rlimit limit{env.file_size_limit, env.file_size_limit};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    if (env.cpu_seconds_limit != RLIM_INFINITY) {
      const rlimit limit{env.cpu_seconds_limit, env.cpu_seconds_limit};
      setrlimit(RLIMIT_CPU, &limit);
    }
    std::vector<char *> argv = {const_cast<char *>(env.tool)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(env.tool, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  Result r;
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  r.out = slurp(out);
  r.err = slurp(err);
  fs::remove(out);
  fs::remove(err);
  return r;
}

const char kIni[] = "[RECORDERS]\n\"KESTRIVOCD-RW 4X4X24\"\n[END]\n";

// The simulator's own usage status: none of the program's (0, 1, 2, 3, 255).
constexpr int kUsage = 64;

TEST(SimCli, BadInputIsOneLineAndTheUsageStatusWithNothingStarted) {
  kestrivo::test::TempDir dir({{"KESTRIVO.INI", kIni}, {"bad.toml", "[pc\ndisplay = \"color\"\n"},
                               {"script.keys", "ENTER # comment\nwait:x\n"},
                               {"big.toml", std::string(2 << 20, '#')}});
  dir.make_dir("folder");
  ASSERT_EQ(mkfifo((dir.path() / "fifo").c_str(), 0644), 0);
  const std::string long_value(100000, '7');
  const struct {
    std::vector<std::string> args;
    std::string says;  // part of the one line
  } cases[] = {
      {{"--machine", "bad.toml", "--instant", "--keys", "ENTER"}, "bad.toml:1: not a TOML file"},
      {{"--machine", "none.toml", "--instant", "--keys", "ENTER"}, "none.toml"},
      {{"--machine", "folder", "--instant", "--keys", "ENTER"}, "folder: it is a folder, not a file"},
      {{"--machine", "fifo", "--instant", "--keys", "ENTER"}, "fifo: it is not a regular file"},
      {{"--machine", "/dev/zero", "--instant", "--keys", "ENTER"}, "it is not a regular file"},
      {{"--machine", "big.toml", "--instant", "--keys", "ENTER"}, "larger than 1048576 bytes"},
      {{"--dir", "missing", "--instant", "--keys", "ENTER"}, "--dir: no folder missing"},
      {{"--dir"}, "--dir"},
      {{"--instant", "--keys", "ENTER FROB"}, "'FROB'"},
      {{"--instant", "--keys", "@script.keys"}, "wait:x"},
      {{"--instant", "--keys", "@no.keys"}, "no.keys"},
      {{"--instant", "--keys", "@folder"}, "folder: it is a folder, not a file"},
      {{"--instant", "--keys", "@fifo"}, "fifo: it is not a regular file"},
      {{"--instant", "--keys", "@/dev/zero"}, "it is not a regular file"},
      {{"--speed", "0", "--keys", "ENTER"}, "--speed"},
      {{"--speed", "fast", "--keys", "ENTER"}, "'fast'"},
      {{"--speed", "2", "--instant", "--keys", "ENTER"}, "exclude each other"},
      {{"--instant"}, "--instant needs --keys"},  // the terminal's clock is real
      {{"--colour", "--keys", "ENTER"}, "unknown option --colour"},
      {{}, "no terminal"},  // no terminal and no script
      // A value is quoted with its first 60 characters only.
      {{"--speed", long_value, "--keys", "ENTER"}, "'777777777777777777777777777777777777777777777777777777777777...'"},
      {{"--instant", "--keys", "ENTER " + long_value}, "unknown key '" + std::string(60, '7') + "...'"},
      {{"--" + long_value}, "unknown option --" + std::string(58, '7') + "..."},
      {{"--instant", "--keys", "\x1b[2J"}, "unknown key '\\x1B[2J'"},  // no escape reaches the terminal
  };
  for (auto c : cases) {
    c.args.insert(c.args.end(), {"--screens", "shots"});
    const Result r = sim(c.args, dir.path());
    SCOPED_TRACE(::testing::PrintToString(c.args).substr(0, 200));
    EXPECT_EQ(r.status, kUsage);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kestrivo-sim: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err.substr(0, 300);
    EXPECT_LT(r.err.size(), 200u);
    EXPECT_FALSE(fs::exists(dir.path() / "shots"));  // nothing started
  }
}

// A machine file's value is quoted short too, however long it is.
TEST(SimCli, AMachineFileValueIsQuotedShort) {
  kestrivo::test::TempDir dir(
      {{"KESTRIVO.INI", kIni},
       {"m.toml", "[[drive]]\nposition = 2\ntype = \"cdrw\"\nvendor = \"" + std::string(500000, 'V') + "\"\n"},
       {"k.toml", "[pc]\n" + std::string(100000, 'k') + " = 1\n"}});
  for (const char *file : {"m.toml", "k.toml"}) {
    const Result r = sim({"--machine", file, "--instant", "--keys", "ENTER"}, dir.path());
    EXPECT_EQ(r.status, kUsage) << file;
    EXPECT_LT(r.err.size(), 200u) << file << ": " << r.err.substr(0, 300);
    EXPECT_NE(r.err.find(std::string(60, file[0] == 'm' ? 'V' : 'k') + "..."), std::string::npos) << r.err;
  }
}

TEST(SimCli, HelpAndVersionOnStandardOutput) {
  kestrivo::test::TempDir dir;
  const struct {
    const char *tool;
    std::vector<std::string> args;
    const char *begins;
  } cases[] = {
      {KESTRIVO_SIM, {"--help"}, "usage: kestrivo-sim "},
      {KESTRIVO_SIM, {"--instant", "--help"}, "usage: kestrivo-sim "},
      {KESTRIVO_SIM, {"--version"}, "kestrivo-sim 1."},
      {KESTRIVO_CVT, {"--help"}, "usage: kestrivo-cvt "},
      {KESTRIVO_CVT, {"--version"}, "kestrivo-cvt 1."},
  };
  for (const auto &c : cases) {
    const Result r = sim(c.args, dir.path(), Env().run(c.tool));
    SCOPED_TRACE(std::string(c.tool) + " " + c.args.back());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind(c.begins, 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  // The simulator's help names its own usage status.
  EXPECT_NE(sim({"--help"}, dir.path()).out.find("\n  64     bad usage"), std::string::npos);
}

TEST(SimCli, ExitStatuses) {
  kestrivo::test::TempDir dir(std::map<std::string, std::string>{{"KESTRIVO.INI", kIni}});
  // The program's own: a bad command line prints its usage and exits with 0.
  Result r = sim({"--instant", "--keys", "", "--", "p1F0"}, dir.path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("Invalid command line parameters."), std::string::npos) << r.out;
  // Program arguments may also follow the options directly.
  EXPECT_EQ(sim({"--instant", "--keys", "", "one", "two", "three"}, dir.path()).status, 0);
  // The script runs out while the program waits for a key.
  EXPECT_EQ(sim({"--instant", "--keys", "wait:10 ENTER"}, dir.path()).status, 101);
  // Ctrl-Alt-Del before the lock reaches the BIOS.
  EXPECT_EQ(sim({"--instant", "--keys", "wait:1 CTRL-ALT-DEL"}, dir.path()).status, 102);
  // No settings file: the program refuses with -1.
  kestrivo::test::TempDir empty;
  EXPECT_EQ(sim({"--instant", "--keys", "wait:30 ENTER wait:30 ENTER"}, empty.path()).status, 255);
}

TEST(SimCli, ScreensOnStandardOutput) {
  kestrivo::test::TempDir dir(std::map<std::string, std::string>{{"KESTRIVO.INI", kIni}});
  const Result r = sim({"--instant", "--keys", "wait:10 ENTER", "--screens", "-"}, dir.path());
  EXPECT_EQ(r.status, 101);
  std::istringstream in(r.out);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_GE(lines.size(), 104u);
  ASSERT_EQ(lines.size() % 52, 0u) << "each dump is 51 lines and a blank one";
  for (size_t i = 0; i < lines.size(); i += 52) {
    EXPECT_EQ(lines[i].rfind("t=", 0), 0u) << lines[i];
    EXPECT_EQ(lines[i + 51], "");
  }
  // The last one is the screen at the end: the device list.
  EXPECT_NE(r.out.rfind("Choose the port number"), std::string::npos);
}


namespace screens {

constexpr int kScreensFailed = 106;
// The intro, the device list; ESC ends the run.
const char kShortRun[] = "wait:12 ENTER wait:10 ESC";

std::vector<std::string> files_in(const fs::path &dir) {
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(SimCli, ScreensThatCannotBeWrittenEndTheRunWithOneLineAndTheirStatus) {
  kestrivo::test::TempDir dir({{"KESTRIVO.INI", kIni}, {"file", "x"}});
  const struct {
    const char *what;
    std::string target;
    Env env;
    const char *says;
  } cases[] = {
      {"a folder nobody can write into", "/proc/self", {}, "cannot write /proc/self/0001.txt: "},
      {"a path whose folder is missing", "/nonexistent/x", {},
       "cannot make the screens folder /nonexistent/x: No such file or directory"},
      {"a file, not a folder", "file", {}, "the screens folder file is not a folder"},
      {"a disk that fills", "shots", Env().files_of_at_most(4096), "cannot write shots/0001.txt: File too large"},
      {"a full standard output", "-", Env().output_to("/dev/full"),
       "cannot write the screens to standard output: No space left on device"},
  };
  for (const auto &c : cases) {
    const Result r = sim({"--instant", "--keys", kShortRun, "--screens", c.target}, dir.path(), c.env);
    SCOPED_TRACE(c.what);
    EXPECT_EQ(r.status, kScreensFailed);
    EXPECT_EQ(r.err.rfind("kestrivo-sim: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
  }
  if (geteuid() != 0) {  // root may write into any folder of a disk
    fs::create_directory(dir.path() / "locked");
    fs::permissions(dir.path() / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    const Result r = sim({"--instant", "--keys", kShortRun, "--screens", "locked"}, dir.path());
    EXPECT_EQ(r.status, kScreensFailed);
    EXPECT_NE(r.err.find("cannot write locked/0001.txt: Permission denied"), std::string::npos) << r.err;
    fs::permissions(dir.path() / "locked", fs::perms::owner_all);
  }
  EXPECT_FALSE(fs::exists("/nonexistent"));
  // The dump cut short is not left behind.
  EXPECT_EQ(files_in(dir.path() / "shots"), std::vector<std::string>{});
  EXPECT_EQ(slurp(dir.path() / "file"), "x");
}

TEST(SimCli, ScreensIntoAFolderWithEarlierDumps) {
  kestrivo::test::TempDir dir(std::map<std::string, std::string>{{"KESTRIVO.INI", kIni}});
  // A longer run first: the intro, the device list, the port window, the
  // device list again.
  ASSERT_EQ(sim({"--instant", "--keys", "wait:12 ENTER wait:10 p wait:2 ESC wait:2 ESC", "--screens", "shots"},
                dir.path()).status, 0);
  const std::vector<std::string> longer = files_in(dir.path() / "shots");
  ASSERT_GE(longer.size(), 5u);
  std::ofstream(dir.path() / "shots" / "notes.txt") << "mine";
  ASSERT_EQ(sim({"--instant", "--keys", kShortRun, "--screens", "shots"}, dir.path()).status, 0);
  // Only the new run's dumps, numbered from 1, and what was not a dump.
  const std::vector<std::string> shorter = files_in(dir.path() / "shots");
  ASSERT_LT(shorter.size(), longer.size() + 1);
  for (size_t i = 0; i + 1 < shorter.size(); ++i) {
    char name[32];
    snprintf(name, sizeof name, "%04u.txt", unsigned(i + 1));
    EXPECT_EQ(shorter[i], name);
  }
  EXPECT_EQ(shorter.back(), "notes.txt");
  EXPECT_EQ(slurp(dir.path() / "shots" / "notes.txt"), "mine");
}

TEST(SimCli, ScreensFolderHoldingANumberedFileNotOursIsRefusedUntouched) {
  kestrivo::test::TempDir dir(std::map<std::string, std::string>{{"KESTRIVO.INI", kIni}});
  kestrivo::test::TempDir other(std::map<std::string, std::string>{{"victim", "precious"}});
  const struct {
    const char *what;
    void (*make)(const fs::path &shots, const fs::path &victim);
    const char *name;
  } cases[] = {
      {"a link to someone's file",
       [](const fs::path &shots, const fs::path &victim) { fs::create_symlink(victim, shots / "0001.txt"); },
       "0001.txt"},
      {"a dangling link", [](const fs::path &shots, const fs::path &victim) {
         fs::create_symlink(victim.parent_path() / "new", shots / "0001.txt"); }, "0001.txt"},
      {"a file that is no dump",
       [](const fs::path &shots, const fs::path &) { std::ofstream(shots / "0002.txt") << "notes"; },
       "0002.txt"},
      {"a folder", [](const fs::path &shots, const fs::path &) { fs::create_directory(shots / "0003.txt"); },
       "0003.txt"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path shots = dir.path() / "shots";
    fs::remove_all(shots);
    fs::create_directory(shots);
    c.make(shots, other.path() / "victim");
    const auto before = other.snapshot();
    const Result r = sim({"--instant", "--keys", kShortRun, "--screens", "shots"}, dir.path());
    EXPECT_EQ(r.status, kScreensFailed);
    EXPECT_NE(r.err.find(std::string("holds ") + c.name + ", which is not a screen dump"), std::string::npos)
        << r.err;
    EXPECT_EQ(files_in(shots), std::vector<std::string>{c.name});
    EXPECT_TRUE(other.unchanged_since(before));
  }
}

}  // namespace screens

// The simulator's key queue takes a script in time linear in its length:
// a million keys in about a second (the queue that moved every key up each
// time one was taken needed about ten minutes). A bound on the processor
// time, far above the linear time, kills a run that grows with the square.
TEST(SimCli, AMillionKeys) {
  std::string script = "wait:12 ENTER wait:10";
  script.reserve(2000040);
  for (int i = 0; i < 1000000; ++i) script += " x";
  script += " wait:1000 ESC";
  kestrivo::test::TempDir dir({{"KESTRIVO.INI", kIni}, {"million.keys", script}});
  const Result r = sim({"--instant", "--keys", "@million.keys"}, dir.path(), Env().cpu_seconds(60));
  EXPECT_EQ(r.status, 0) << r.err;  // the ESC at the end was read
}

// The machine file's DOS version reaches the program's environment check:
// 10.x and 20.x are an OS/2 box (status 1), the others plain DOS.
TEST(SimCli, TheDosVersionOfTheMachineFile) {
  kestrivo::test::TempDir dir(std::map<std::string, std::string>{{"KESTRIVO.INI", kIni}});
  const std::pair<const char *, int> cases[] = {
      {"\"3.30\"", 101}, {"\"5.0\"", 101}, {"\"6.22\"", 101}, {"\"10.0\"", 1}, {"\"20.30\"", 1}, {"7", 101},
      {"10", 1}};
  for (const auto &[version, status] : cases) {
    std::ofstream(dir.path() / "m.toml") << "[pc]\ndos_version = " << version << "\n";
    EXPECT_EQ(sim({"--machine", "m.toml", "--instant", "--keys", "wait:12 ENTER"}, dir.path()).status, status)
        << version;
  }
}

}  // namespace
