// What the kernel path asks of the kernel before the screen: the right to
// send the download (CAP_SYS_RAWIO in the effective set) and to stop the
// media polling of each drive it places. A refusal changes nothing.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "linux/kernel_rights.h"
#include "linux/sg_devices.h"

namespace fs = std::filesystem;
namespace lp = kestrivo::machine::linuxpc;

namespace {

struct TempDir {
  fs::path path;
  TempDir() {
    char name[] = "/tmp/kestrivo-rights-XXXXXX";
    path = mkdtemp(name);
    ::chmod(path.c_str(), 0755);  // a child of another user looks in it
  }
  ~TempDir() { fs::remove_all(path); }
};

// The child's answer, as a string through a pipe: for what only another
// user, or a process with fewer capabilities, would see.
std::string in_child(const std::function<std::string()> &body) {
  int fds[2];
  if (::pipe(fds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    const std::string answer = body();
    (void)!::write(fds[1], answer.data(), answer.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string answer;
  char buf[512];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) answer.append(buf, size_t(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return answer;
}

std::string contents(const fs::path &p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

lp::SgDevice cd(const std::string &sg, const std::string &block) {
  lp::SgDevice d;
  d.name = sg;
  d.node = "/dev/" + sg;
  d.type = 5;
  d.block = block;
  return d;
}

const char kNoRawio[] =
    "kestrivo: the kernel passes the firmware download (a vendor command) only to a caller with "
    "CAP_SYS_RAWIO, whatever the mode of /dev/sg*: run kestrivo as root";

}  // namespace

TEST(KernelRights, TheDownloadNeedsCapSysRawioAndThePollingItsFile) {
  TempDir dir;
  const fs::path block = dir.path / "block";
  // sr0 polls every 2 s; sr1 has polling off; sr2's kernel has no such file;
  // sg3 has no block device at all.
  fs::create_directories(block / "sr0");
  fs::create_directories(block / "sr1");
  fs::create_directories(block / "sr2");
  std::ofstream(block / "sr0" / "events_poll_msecs") << "2000\n";
  std::ofstream(block / "sr1" / "events_poll_msecs") << "0\n";
  const std::vector<lp::SgDevice> devices = {cd("sg0", "sr0"), cd("sg1", "sr1"), cd("sg2", "sr2"),
                                             cd("sg3", "")};
  auto placed = [](std::vector<int> at) {
    lp::Placement p;
    for (size_t i = 0; i < at.size(); ++i) p.at[i] = at[i];
    return p;
  };
  const std::string sr0_refused = "kestrivo: cannot stop the media polling of /dev/sg0 (" +
                                  (block / "sr0" / "events_poll_msecs").string() +
                                  ": Permission denied), which would send the drive commands "
                                  "between the download's blocks: run kestrivo as root";
  struct Case {
    const char *what;
    bool rawio;
    bool other_user;  // looks as a user who may read the polling files, not write them
    lp::Placement placement;
    std::string refusal;
  } cases[] = {
      {"root with every kind of drive", true, false, placed({0, 1, 2, 3}), ""},
      {"no CAP_SYS_RAWIO, whatever the polling", false, false, placed({0, 1, 2, 3}), kNoRawio},
      {"no CAP_SYS_RAWIO, not even for a drive without polling", false, false, placed({-1, 1}),
       kNoRawio},
      {"the right, but not to stop the polling", true, true, placed({1, 0}), sr0_refused},
      {"polling that cannot be stopped, of a drive left out", true, true, placed({1, 3, 2}), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lp::RightsSetup setup{[&] { return c.rawio; }, block.string()};
    std::string got;
    if (c.other_user) {
      if (::geteuid() != 0) GTEST_SKIP() << "needs root, to look as another user";
      got = in_child([&] {
        if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
          return std::string("cannot become user 65534");
        return lp::kernel_rights_refusal(devices, c.placement, setup).value_or("");
      });
    } else {
      got = lp::kernel_rights_refusal(devices, c.placement, setup).value_or("");
    }
    EXPECT_EQ(got, c.refusal);
    // Only looked at.
    EXPECT_EQ(contents(block / "sr0" / "events_poll_msecs"), "2000\n");
    EXPECT_EQ(contents(block / "sr1" / "events_poll_msecs"), "0\n");
    EXPECT_FALSE(fs::exists(block / "sr2" / "events_poll_msecs"));
  }
}

// The process's own effective set, as the kernel judges SG_IO: root without
// CAP_SYS_RAWIO is refused too, and the refusal comes before any file.
TEST(KernelRights, TheEffectiveSetIsAsked) {
  if (!lp::effective_has_sys_rawio()) GTEST_SKIP() << "needs CAP_SYS_RAWIO to drop it";
  const std::string got = in_child([] {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) return std::string("capget");
    data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective &= ~CAP_TO_MASK(CAP_SYS_RAWIO);
    if (::syscall(SYS_capset, &header, data) != 0) return std::string("capset");
    const std::vector<lp::SgDevice> devices = {cd("sg0", "sr0")};
    lp::Placement p;
    p.at[0] = 0;
    return std::string(lp::effective_has_sys_rawio() ? "has it" : "has not") + "|" +
           lp::kernel_rights_refusal(devices, p, {nullptr, "/nonexistent"}).value_or("");
  });
  EXPECT_EQ(got, std::string("has not|") + kNoRawio);
}
