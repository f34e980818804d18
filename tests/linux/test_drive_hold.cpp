// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel path keeps its drive to itself: which drives are in use (a
// fake /proc), taking one from sr and giving it back (a fake sysfs whose
// writes play the kernel), the record a killed kestrivo leaves and the next
// start's mend, and the download block that takes the drive first.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "linux/drive_hold.h"
#include "linux/fake_kernel.h"
#include "machine/ide/scsi.h"

namespace fs = std::filesystem;
namespace lp = kestrivo::machine::linuxpc;
namespace ide = kestrivo::machine::ide;

namespace {

using kestrivo::test::put;
using kestrivo::test::slurp;

const std::string kHctl = "2:0:1:0";

// One CD/DVD drive, sg1 and sr0 at 2:0:1:0, bound to sr with polling every
// 2 s; and kestrivo's folder.
struct Tree : kestrivo::test::FakeKernel {
  fs::path run;
  int run_fd = -1;

  Tree() {
    run = root / "run";
    fs::create_directories(run);
    run_fd = ::open(run.c_str(), O_RDONLY | O_DIRECTORY);
    add("sg1", kHctl, 5, "sr0", "2000");
  }
  ~Tree() { ::close(run_fd); }
  fs::path polling() const { return FakeKernel::polling("sr0"); }
  std::string record() const { return fs::exists(run / "drives") ? slurp(run / "drives") : ""; }
  bool bound() const { return FakeKernel::bound(kHctl); }
  void unbound() { unbind(kHctl); }
  lp::SgDevice device_info() const {
    lp::SgDevice d;
    d.name = "sg1";
    d.node = "/dev/sg1";
    d.host = 2, d.channel = 0, d.target = 1, d.lun = 0;
    d.type = 5;
    d.block = "sr0";
    return d;
  }
};

// A drive behind the transport that takes every block, or fails them.
struct Drive : ide::ScsiTransport {
  int commands = 0;
  bool fail = false;
  ide::ScsiReply execute(const ide::ScsiRequest &) override {
    ++commands;
    ide::ScsiReply r;
    if (fail) r.status = ide::SCSI_CHECK_CONDITION;
    return r;
  }
  std::vector<uint8_t> inquiry_data() override { return {}; }
};

ide::ScsiRequest command(uint8_t opcode) {
  ide::ScsiRequest r;
  r.cdb = {opcode, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  if (opcode == ide::OP_DOWNLOAD) {
    r.direction = ide::ScsiDirection::out;
    r.length = 16384;
    r.data_out.assign(16384, 0x5A);
  }
  return r;
}

// A process that quiets the drive's polling and takes it from sr, then
// gets `sig`; the signal that ended it, or -1.
int killed_while_held(Tree &t, int sig) {
  const pid_t child = ::fork();
  if (child == 0) {
    lp::DriveHolds holds(t.run_fd, t.tree);
    holds.quiet_polling(kHctl);
    std::string why;
    if (!holds.take(kHctl, &why)) ::_exit(3);
    ::kill(::getpid(), sig);
    ::_exit(4);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFSIGNALED(status)) return -1;
  return WTERMSIG(status);
}

}  // namespace

TEST(DriveInUse, AMountedMediumOrAProgramWithItsNodeOpen) {
  struct Case {
    const char *what;
    std::string mountinfo;                          // added to /proc/self/mountinfo
    std::vector<std::vector<std::string>> holders;  // pid, comm, node
    std::string said;
  };
  const std::string self = std::to_string(::getpid());
  const std::vector<Case> cases = {
      {"nothing uses it", "", {{"40", "sh", "/dev/ttyS0"}}, ""},
      {"its medium is mounted (the mount point as mountinfo escapes it)",
       "36 22 11:0 / /mnt/my\\040cd ro,relatime - iso9660 /dev/sr0 ro\n", {},
       "its medium is mounted on /mnt/my cd: unmount it (umount /mnt/my cd)"},
      {"another drive's medium is mounted", "36 22 11:1 / /mnt/cd ro - iso9660 /dev/sr1 ro\n", {}, ""},
      {"a program holds its block device", "", {{"123", "blkid", "/dev/sr0"}},
       "blkid (process 123) has /dev/sr0 open: close that program"},
      {"a program holds its sg node", "", {{"77", "burner", "/dev/sg1"}},
       "burner (process 77) has /dev/sg1 open: close that program"},
      {"two programs hold it", "", {{"123", "blkid", "/dev/sr0"}, {"124", "blkid", "/dev/sr0"}},
       "blkid (process 123) has /dev/sr0 open, and 1 more: close those programs"},
      {"only kestrivo itself has it", "", {{self, "kestrivo", "/dev/sg1"}}, ""},
      // What others chose never reaches the terminal raw.
      {"a program that named itself with an escape sequence", "",
       {{"66", "\x1b]0;x\x07", "/dev/sg1"}},
       "\\x1B]0;x\\x07 (process 66) has /dev/sg1 open: close that program"},
      {"a medium whose label holds an escape sequence",
       "36 22 11:0 / /media/u/\x1b[2J ro,relatime - iso9660 /dev/sr0 ro\n", {},
       "its medium is mounted on /media/u/\\x1B[2J: unmount it (umount /media/u/\\x1B[2J)"},
  };
  for (const Case &c : cases) {
    Tree t;
    t.mounted(c.mountinfo);
    for (const auto &h : c.holders) t.holds(h[0], h[1], h[2]);
    EXPECT_EQ(lp::in_use(t.device_info(), t.tree), c.said) << c.what;
  }
}

TEST(DriveHolds, TakenFromSrRecordedFirstAndGivenBackWithItsPolling) {
  Tree t;
  // What the record said when sysfs was written to.
  std::vector<std::string> recorded_before;
  const auto kernel = t.tree.write;
  t.tree.write = [&](const std::string &path, const std::string &text) {
    recorded_before.push_back(t.record());
    return kernel(path, text);
  };
  // The new record a kestrivo killed while it wrote one left behind.
  put(t.run / "drives.new", "unbound 2:0:1");
  {
    lp::DriveHolds holds(t.run_fd, t.tree);
    holds.quiet_polling(kHctl);
    EXPECT_EQ(slurp(t.polling()), "0\n");
    EXPECT_NE(t.record().find("polling 2:0:1:0 2000\n"), std::string::npos) << t.record();
    std::string why;
    ASSERT_TRUE(holds.take(kHctl, &why)) << why;
    EXPECT_TRUE(holds.taken(kHctl));
    EXPECT_FALSE(t.bound());
    EXPECT_EQ(slurp(t.sr() / "unbind"), kHctl);
    EXPECT_NE(t.record().find("unbound 2:0:1:0\n"), std::string::npos) << t.record();
    // A second block takes nothing more.
    ASSERT_TRUE(holds.take(kHctl, &why));
    EXPECT_EQ(t.writes, (std::vector<std::string>{"events_poll_msecs 0\n", "unbind " + kHctl}));
    ASSERT_EQ(recorded_before.size(), 2u);
    EXPECT_NE(recorded_before[0].find("polling 2:0:1:0 2000\n"), std::string::npos);
    EXPECT_NE(recorded_before[1].find("unbound 2:0:1:0\n"), std::string::npos);
    holds.restore();
    EXPECT_EQ(holds.lines(), std::vector<std::string>{"kestrivo: 2:0:1:0 is the sr driver's again (/dev/sr0)"});
  }
  // Bound again, and the new sr0 polls as the old one did; nothing left to mend.
  EXPECT_TRUE(t.bound());
  EXPECT_EQ(slurp(t.polling()), "2000\n");
  EXPECT_FALSE(fs::exists(t.run / "drives"));
  EXPECT_EQ(t.writes.size(), 4u);  // restore() once, not again at the end
}

TEST(DriveHolds, NotTakenWhenTheKernelKeepsItOrNoRecordCanBeKept) {
  {
    Tree t;
    t.kernel_keeps = true;  // the write goes through, sr keeps the drive
    lp::DriveHolds holds(t.run_fd, t.tree);
    std::string why;
    EXPECT_FALSE(holds.take(kHctl, &why));
    EXPECT_EQ(why, "the sr driver kept it");
    EXPECT_FALSE(holds.taken(kHctl));
    EXPECT_FALSE(fs::exists(t.run / "drives")) << t.record();
  }
  {
    Tree t;
    t.refuse = EACCES;
    lp::DriveHolds holds(t.run_fd, t.tree);
    std::string why;
    EXPECT_FALSE(holds.take(kHctl, &why));
    EXPECT_NE(why.find("Permission denied"), std::string::npos) << why;
  }
  {
    Tree t;
    lp::DriveHolds holds(-1, t.tree);
    std::string why;
    EXPECT_FALSE(holds.take(kHctl, &why));
    EXPECT_TRUE(t.writes.empty());
    EXPECT_TRUE(t.bound());
  }
  {
    // Without sr there is no block device to open it by: nothing to take.
    Tree t;
    t.unbound();
    lp::DriveHolds holds(t.run_fd, t.tree);
    std::string why;
    EXPECT_TRUE(holds.take(kHctl, &why));
    EXPECT_TRUE(t.writes.empty());
  }
}

TEST(HeldTransport, TheFirstDownloadBlockTakesTheDriveAndAFailedBlockGivesItBack) {
  Tree t;
  auto drive = std::make_shared<Drive>();
  lp::DriveHolds holds(t.run_fd, t.tree);
  lp::HeldTransport held(drive, holds, kHctl, "/dev/sg1");
  // The scan's commands leave sr alone.
  EXPECT_EQ(held.execute(command(ide::OP_INQUIRY)).outcome, ide::ScsiReply::Outcome::completed);
  EXPECT_TRUE(t.bound());
  held.execute(command(ide::OP_DOWNLOAD));
  EXPECT_FALSE(t.bound());
  EXPECT_EQ(drive->commands, 2);
  drive->fail = true;
  held.execute(command(ide::OP_DOWNLOAD));
  EXPECT_TRUE(t.bound()) << "the transfer is over: the drive is sr's again";
  EXPECT_TRUE(held.refusal().empty());
}

TEST(HeldTransport, ADriveThatCannotBeTakenGetsNoByteOfTheImage) {
  Tree t;
  t.kernel_keeps = true;
  auto drive = std::make_shared<Drive>();
  lp::DriveHolds holds(t.run_fd, t.tree);
  lp::HeldTransport held(drive, holds, kHctl, "/dev/sg1");
  EXPECT_EQ(held.execute(command(ide::OP_DOWNLOAD)).outcome, ide::ScsiReply::Outcome::failed);
  EXPECT_EQ(drive->commands, 0);
  EXPECT_EQ(held.refusal(),
            "kestrivo: no byte of the image went to /dev/sg1 [2:0:1:0]: it could not be taken from "
            "the sr driver (the sr driver kept it)");
}

TEST(MendLeftBehind, TheNextStartGivesBackWhatAKilledKestrivoTook) {
  Tree t;
  // No destructor, no restore: the record is all there is.
  ASSERT_EQ(killed_while_held(t, SIGKILL), SIGKILL);
  ASSERT_FALSE(t.bound());
  t.writes.clear();
  const std::vector<std::string> said = lp::mend_left_behind(t.run_fd, t.tree);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "kestrivo: gave 2:0:1:0 back to the sr driver (/dev/sr0): a kestrivo before "
                      "this one had taken it for a flash and was killed",
                      "kestrivo: media polling of 2:0:1:0 back to 2000 ms, as before a kestrivo "
                      "that was killed"}));
  EXPECT_TRUE(t.bound());
  EXPECT_EQ(slurp(t.polling()), "2000\n");
  EXPECT_FALSE(fs::exists(t.run / "drives"));
  // Nothing is left to mend at the start after.
  EXPECT_TRUE(lp::mend_left_behind(t.run_fd, t.tree).empty());
}

TEST(MendLeftBehind, ARecordThatIsNotOursIsNotActedOn) {
  struct Case {
    const char *what;
    std::function<void(const Tree &)> plant;
    std::string said;
  };
  const std::vector<Case> cases = {
      {"a symbolic link",
       [](const Tree &t) {
         put(t.root / "elsewhere", "unbound 2:0:1:0\n");
         fs::create_symlink(t.root / "elsewhere", t.run / "drives");
       },
       "it is a symbolic link"},
      {"a line of something else",
       [](const Tree &t) { put(t.run / "drives", "unbound 2:0:1:0\nunbound 2:0:1:0 > /etc/x\n"); },
       "a line that is not kestrivo's: unbound 2:0:1:0 > /etc/x"},
      {"no H:C:T:L", [](const Tree &t) { put(t.run / "drives", "unbound ../../x\n"); },
       "a line that is not kestrivo's: unbound ../../x"},
      {"a line that would move a terminal's cursor and retitle its window",
       [](const Tree &t) { put(t.run / "drives", "unbound 2:0:1:0\x1b[2J\x1b]0;x\x07\\\xc2\x9b\n"); },
       "a line that is not kestrivo's: unbound 2:0:1:0\\x1B[2J\\x1B]0;x\\x07\\x5C\\xC2\\x9B"},
      {"a line longer than can be shown",
       [](const Tree &t) { put(t.run / "drives", "unbound " + std::string(70, 'x') + "\n"); },
       "a line that is not kestrivo's: unbound " + std::string(52, 'x') + "..."},
      {"20 MB", [](const Tree &t) {
         put(t.run / "drives", "unbound 2:0:1:0\n");
         fs::resize_file(t.run / "drives", 20u << 20);
       },
       "it holds 20971520 bytes, more than kestrivo ever writes (4096)"},
      {"hard links", [](const Tree &t) {
         put(t.run / "drives", "unbound 2:0:1:0\n");
         fs::create_hard_link(t.run / "drives", t.root / "other-name");
       },
       "it is not a regular file of ours with one name"},
  };
  for (const Case &c : cases) {
    Tree t;
    t.unbound();
    c.plant(t);
    EXPECT_EQ(lp::mend_left_behind(t.run_fd, t.tree),
              std::vector<std::string>{"kestrivo: ignored the record drives in kestrivo's folder (" +
                                       c.said + ")"})
        << c.what;
    EXPECT_TRUE(t.writes.empty()) << c.what;
  }
}

TEST(DriveHolds, ASignalThatEndsTheProcessOtherwiseStillGivesTheDriveBack) {
  // None of the signals the terminal holds: they end the process by default,
  // in the middle of a flash too. A crash as well.
  for (int sig : {SIGUSR1, SIGPIPE, SIGRTMIN + 3, SIGABRT, SIGSEGV}) {
    SCOPED_TRACE(strsignal(sig));
    Tree t;
    ASSERT_EQ(killed_while_held(t, sig), sig);
    // Written straight to sr's bind file (the fake one holds what was written).
    EXPECT_EQ(slurp(t.sr() / "bind"), kHctl);
    EXPECT_NE(t.record().find("unbound 2:0:1:0"), std::string::npos);
  }
}

TEST(DriveHolds, WorkersOfSeveralDrivesShareTheRecord) {
  const std::string other = "3:0:0:0";
  auto take_in_thread = [](lp::DriveHolds &holds, const std::string &hctl) {
    return std::thread([&holds, hctl] {
      holds.quiet_polling(hctl);
      std::string why;
      EXPECT_TRUE(holds.take(hctl, &why)) << why;
    });
  };
  const std::string both =
      "unbound 2:0:1:0\npolling 2:0:1:0 2000\nunbound 3:0:0:0\npolling 3:0:0:0 500\n";
  auto lines = [](const std::string &record) {
    std::multiset<std::string> s;
    std::istringstream in(record);
    for (std::string l; std::getline(in, l);)
      if (!l.empty() && l[0] != '#') s.insert(l);
    return s;
  };
  {
    // A hold for each worker: each keeps its own drive's lines, and leaves
    // the other's.
    Tree t;
    t.add("sg2", other, 5, "sr1", "500");
    lp::DriveHolds mine(t.run_fd, t.tree), theirs(t.run_fd, t.tree);
    std::thread a = take_in_thread(mine, kHctl), b = take_in_thread(theirs, other);
    a.join();
    b.join();
    EXPECT_EQ(lines(t.record()), lines(both));
    mine.restore();
    EXPECT_EQ(lines(t.record()), lines("unbound 3:0:0:0\npolling 3:0:0:0 500\n"));
    EXPECT_TRUE(t.bound());
    theirs.restore();
    EXPECT_FALSE(fs::exists(t.run / "drives"));
    EXPECT_TRUE(t.FakeKernel::bound(other));
  }
  {
    // One hold for every worker.
    Tree t;
    t.add("sg2", other, 5, "sr1", "500");
    lp::DriveHolds holds(t.run_fd, t.tree);
    std::thread a = take_in_thread(holds, kHctl), b = take_in_thread(holds, other);
    a.join();
    b.join();
    EXPECT_EQ(lines(t.record()), lines(both));
    EXPECT_TRUE(holds.taken(kHctl) && holds.taken(other));
    holds.restore();
    EXPECT_EQ(holds.lines().size(), 2u);
    EXPECT_FALSE(fs::exists(t.run / "drives"));
    EXPECT_EQ(slurp(t.polling()), "2000\n");
    EXPECT_EQ(slurp(t.FakeKernel::polling("sr1")), "500\n");
  }
}
