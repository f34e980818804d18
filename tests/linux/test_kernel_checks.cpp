// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel path's checks before it changes anything: a drive in use is
// judged under the lock, so that a second kestrivo, which finds the first
// one's drives open, is told that another kestrivo runs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "linux/fake_kernel.h"
#include "linux/kernel_checks.h"

namespace lp = kestrivo::machine::linuxpc;
namespace fs = std::filesystem;

TEST(KernelPathChecks, WhatElseUsesADriveIsJudgedUnderTheLock) {
  struct Case {
    const char *what;
    bool drive_option;  // --drive=0:/dev/sg1, or the default placement
    bool held_open;     // a program other than this one has /dev/sg1 open
    bool locked;        // another kestrivo holds the lock
    int status;
    std::string said;   // "@" for the lock's path
  } cases[] = {
      {"a free drive", false, false, false, 0, ""},
      {"its only drive held open", false, true, false, lp::kExitNoKernelDrive,
       "kestrivo: /dev/sg1 /dev/sr0 left out: kestrivo (process 4242) has /dev/sg1 open: close "
       "that program, and start kestrivo again\n"
       "kestrivo: every CD/DVD device of the kernel is in use (above)\n"},
      {"the drive --drive names held open", true, true, false, lp::kExitDriveInUse,
       "kestrivo: --drive=0:/dev/sg1 refused: kestrivo (process 4242) has /dev/sg1 open: close "
       "that program, and start kestrivo again\n"},
      {"a second kestrivo", false, true, true, lp::kExitAlreadyRunning, "another"},
      {"a second kestrivo naming the drive", true, true, true, lp::kExitAlreadyRunning, "another"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kestrivo::test::FakeKernel kernel;
    kernel.add("sg1", "2:0:1:0", 5, "sr0");
    if (c.held_open) kernel.holds("4242", "kestrivo", "/dev/sg1");
    fs::create_directories(kernel.root / "run");
    lp::KernelPathSetup setup;
    setup.rights = {[] { return true; }, kernel.tree};
    setup.lock_path = (kernel.root / "run/kestrivo.lock").string();
    lp::InstanceLock first;
    std::string message;
    if (c.locked) {
      first = lp::InstanceLock::acquire(setup.lock_path, &message);
      ASSERT_TRUE(first.held()) << message;
    }

    lp::PathOptions options;
    if (c.drive_option) options.placed = {{0, "/dev/sg1"}};
    char *text = nullptr;
    size_t size = 0;
    FILE *said = open_memstream(&text, &size);
    std::vector<lp::SgDevice> devices;
    lp::Placement placement;
    lp::InstanceLock lock;
    const int status = lp::kernel_path_checks(options, setup, said, &devices, &placement, &lock);
    std::fclose(said);
    const std::string got(text, size);
    std::free(text);

    EXPECT_EQ(status, c.status);
    const std::string another = "kestrivo: another kestrivo is running (process " +
                                std::to_string(::getpid()) + "): wait for it to end (lock " +
                                setup.lock_path + ")\n";
    EXPECT_EQ(got, c.said == "another" ? another : c.said);
    EXPECT_EQ(lock.held(), status == 0);
    if (status == 0) {
      EXPECT_EQ(devices[size_t(placement.at[0])].name, "sg1");
    }
  }
}
