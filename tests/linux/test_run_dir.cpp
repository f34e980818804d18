// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo's folder under /run: made when missing, and used only when no
// other user may put anything in it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "linux/run_dir.h"

namespace lp = kestrivo::machine::linuxpc;
namespace fs = std::filesystem;

namespace {

// Each test works in a fresh temporary folder, removed with its contents when the test or loop
// pass ends, so /run itself is not touched. The tests put something, or nothing, at the folder's
// name, call open_run_dir() and check the descriptor or the exact message. The refusals also
// compare mode and owner before and after, to show that nothing was repaired on the way.
struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/kestrivo-rundir-XXXXXX";
    path = mkdtemp(name);
  }
  ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(RunDir, MadeWhenMissingReadableByAllWritableByItsOwner) {
  TempDir dir;
  const fs::path run = dir.path / "run" / "kestrivo";
  // A umask of 077 would cut a mode of 0755 to 0700, so the check for 0755 below shows that the
  // result does not depend on the caller's umask. It is put back before the first ASSERT, which
  // could leave the test early.
  const mode_t umask_before = ::umask(077);
  std::string why;
  const int fd = lp::open_run_dir(run.c_str(), why);
  ::umask(umask_before);
  ASSERT_GE(fd, 0) << why;
  struct stat by_fd, by_name;
  ASSERT_EQ(::fstat(fd, &by_fd), 0);
  ASSERT_EQ(::stat(run.c_str(), &by_name), 0);
  // The same inode by descriptor and by name: the call opened the folder it made.
  EXPECT_EQ(by_fd.st_ino, by_name.st_ino);
  EXPECT_EQ(by_name.st_mode & 07777, 0755u);
  EXPECT_EQ(by_name.st_uid, ::geteuid());
  ::close(fd);

  // Found again as it was left.
  const int again = lp::open_run_dir(run.c_str(), why);
  EXPECT_GE(again, 0) << why;
  ::close(again);
}

// Whatever else stands at the folder's name is refused, and left as it was.
TEST(RunDir, RefusesAFolderOthersMayChangeOrThatIsNoFolderOfOurs) {
  struct Case {
    const char *what;
    std::function<bool(const fs::path &run, const fs::path &elsewhere)> make;
    std::string why;  // after "the folder <path>" or before it
  } cases[] = {
      {"writable by everyone",
       [](auto &run, auto &) {
         // chmod sets the mode because the one given to mkdir is cut by the umask: with 022, 0777
         // would become 0755 and the case would test nothing.
         return ::mkdir(run.c_str(), 0) == 0 && ::chmod(run.c_str(), 0777) == 0;
       },
       "other users may change the folder @"},
      {"writable by its group",
       [](auto &run, auto &) {
         return ::mkdir(run.c_str(), 0) == 0 && ::chmod(run.c_str(), 0775) == 0;
       },
       "other users may change the folder @"},
      {"sticky and writable by everyone, as /run/lock",
       [](auto &run, auto &) {
         // The sticky bit only keeps users from removing or renaming one another's entries; they
         // can still create new ones, so the folder is refused.
         return ::mkdir(run.c_str(), 0) == 0 && ::chmod(run.c_str(), 01777) == 0;
       },
       "other users may change the folder @"},
      {"a symbolic link to a folder of ours",
       [](auto &run, auto &elsewhere) {
         // The link's target would pass by itself, ours and 0755, so only the link can be the
         // reason for the refusal.
         return ::mkdir(elsewhere.c_str(), 0755) == 0 &&
                ::symlink(elsewhere.c_str(), run.c_str()) == 0;
       },
       "the folder @ is a symbolic link"},
      {"a dangling symbolic link",
       [](auto &run, auto &elsewhere) { return ::symlink(elsewhere.c_str(), run.c_str()) == 0; },
       "the folder @ is a symbolic link"},
      {"a regular file", [](auto &run, auto &) { return bool(std::ofstream(run) << "x"); },
       "the folder @ is not a folder"},
      {"another user's folder",
       [](auto &run, auto &) {
         return ::mkdir(run.c_str(), 0755) == 0 && ::chown(run.c_str(), 65534, 65534) == 0;
       },
       "the folder @ belongs to user 65534: if no kestrivo runs, remove it (rm -r @): kestrivo "
       "makes it anew, root's"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const fs::path run = dir.path / "kestrivo", elsewhere = dir.path / "elsewhere";
    // The skip leaves the whole test, not just this pass. The chown case, which needs root,
    // therefore stands last, after the others have run.
    if (!c.make(run, elsewhere)) {
      GTEST_SKIP() << "cannot make " << c.what << " here (needs root)";
    }
    struct stat before;
    // lstat looks at the link itself; stat would follow it, and fail on the dangling one.
    ASSERT_EQ(::lstat(run.c_str(), &before), 0);
    std::string why;
    EXPECT_EQ(lp::open_run_dir(run.c_str(), why), -1);
    std::string want = c.why;
    // Puts the path in for each @, twice in the last case. It ends because the path holds no @ of
    // its own.
    for (size_t at; (at = want.find('@')) != std::string::npos;) want.replace(at, 1, run.string());
    EXPECT_EQ(why, want);
    struct stat after;
    ASSERT_EQ(::lstat(run.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_uid, before.st_uid);
    EXPECT_FALSE(fs::exists(elsewhere / "kestrivo.lock"));
  }
}

TEST(RunDir, AFolderThatCannotBeReachedSaysWhy) {
  TempDir dir;
  // Under a file there is no folder, and none can be made.
  std::ofstream(dir.path / "file") << "x";
  const fs::path run = dir.path / "file" / "kestrivo";
  std::string why;
  EXPECT_EQ(lp::open_run_dir(run.c_str(), why), -1);
  EXPECT_EQ(why, "cannot open the folder " + run.string() + ": Not a directory");
}
