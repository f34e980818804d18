// kestrivo-sim as a user runs it: options, bad input, exit statuses.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Runs the simulator with no terminal: standard input is /dev/null.
Result sim(const std::vector<std::string> &args, const fs::path &cwd) {
  const fs::path out = cwd / ".out", err = cwd / ".err";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int in = open("/dev/null", O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, 0);
    dup2(o, 1);
    dup2(e, 2);
    std::vector<char *> argv = {const_cast<char *>(KESTRIVO_SIM)};
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execv(KESTRIVO_SIM, argv.data());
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

TEST(SimCli, BadInputIsOneLineAndStatus2WithNothingStarted) {
  kestrivo::test::TempDir dir({{"KESTRIVO.INI", kIni}, {"bad.toml", "[pc\ndisplay = \"color\"\n"},
                               {"script.keys", "ENTER # comment\nwait:x\n"}});
  const std::vector<std::vector<std::string>> cases = {
      {"--machine", "bad.toml", "--instant", "--keys", "ENTER"},
      {"--machine", "none.toml", "--instant", "--keys", "ENTER"},
      {"--dir", "missing", "--instant", "--keys", "ENTER"},
      {"--dir"},
      {"--instant", "--keys", "ENTER FROB"},
      {"--instant", "--keys", "@script.keys"},
      {"--instant", "--keys", "@no.keys"},
      {"--speed", "0", "--keys", "ENTER"},
      {"--speed", "fast", "--keys", "ENTER"},
      {"--speed", "2", "--instant", "--keys", "ENTER"},
      {"--instant"},  // the terminal's clock is real
      {"--colour", "--keys", "ENTER"},
      {},  // no terminal and no script
  };
  for (auto args : cases) {
    args.insert(args.end(), {"--screens", "shots"});
    const Result r = sim(args, dir.path());
    SCOPED_TRACE(::testing::PrintToString(args));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err.rfind("kestrivo-sim: ", 0), 0u) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "shots"));  // nothing started
  }
  EXPECT_NE(sim({"--machine", "bad.toml", "--instant", "--keys", "ENTER"}, dir.path())
                .err.find("bad.toml:1: not a TOML file"),
            std::string::npos);
  EXPECT_NE(sim({"--instant", "--keys", "ENTER FROB"}, dir.path()).err.find("'FROB'"),
            std::string::npos);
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

}  // namespace
