// SPDX-License-Identifier: GPL-2.0-or-later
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

#include "linux/fake_kernel.h"
#include "linux/kernel_rights.h"
#include "linux/sg_devices.h"

namespace fs = std::filesystem;
namespace lp = kestrivo::machine::linuxpc;

namespace {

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
  kestrivo::test::FakeKernel kernel;
  // sr0 polls every 2 s; sr1 has polling off; sr2's kernel has no such file;
  // sg3 has no block device at all; sr4 polls at the kernel's default
  // interval (-1), which may poll.
  kernel.add("sg0", "0:0:0:0", 5, "sr0", "2000");
  kernel.add("sg1", "1:0:0:0", 5, "sr1", "0");
  kernel.add("sg2", "2:0:0:0", 5, "sr2", "");
  kernel.add("sg3", "3:0:0:0", 5);
  kernel.add("sg4", "4:0:0:0", 5, "sr4", "-1");
  const std::vector<lp::SgDevice> devices = lp::list_sg_devices(kernel.tree);
  ASSERT_EQ(devices.size(), 5u);
  const auto polling = [&](const char *block) {
    const fs::path file = kernel.polling(block);
    return fs::exists(file) ? kestrivo::test::slurp(file) : "none";
  };
  auto placed = [](std::vector<int> at) {
    lp::Placement p;
    for (size_t i = 0; i < at.size(); ++i) p.at[i] = at[i];
    return p;
  };
  const auto refused = [&](const char *sg, const char *block) {
    return std::string("kestrivo: cannot stop the media polling of /dev/") + sg + " (" +
           kernel.polling(block).string() +
           ": Permission denied), which would send the drive commands between the download's "
           "blocks: run kestrivo as root";
  };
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
      {"the right, but not to stop the polling", true, true, placed({1, 0}), refused("sg0", "sr0")},
      {"the kernel's default polling is no polling off", true, true, placed({4}),
       refused("sg4", "sr4")},
      {"polling that cannot be stopped, of a drive left out", true, true, placed({1, 3, 2}), ""},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    lp::RightsSetup setup{[&] { return c.rawio; }, kernel.tree};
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
    EXPECT_EQ(polling("sr0"), "2000\n");
    EXPECT_EQ(polling("sr1"), "0\n");
    EXPECT_EQ(polling("sr2"), "none");
    EXPECT_EQ(polling("sr4"), "-1\n");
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
    lp::RightsSetup setup;
    setup.tree.sys = "/nonexistent";
    return std::string(lp::effective_has_sys_rawio() ? "has it" : "has not") + "|" +
           lp::kernel_rights_refusal(devices, p, setup).value_or("");
  });
  EXPECT_EQ(got, std::string("has not|") + kNoRawio);
}
