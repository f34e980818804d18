// SPDX-License-Identifier: GPL-2.0-or-later
// The checks kestrivo makes on a real PC before it touches a port: the
// command line's tertiary base, who holds the channels in /proc/ioports,
// the one-instance lock, and their order and exit statuses.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <cerrno>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "linux/channels.h"
#include "linux/ioports.h"
#include "linux/lock.h"
#include "linux/ports.h"
#include "linux/preflight.h"

namespace lp = kestrivo::machine::linuxpc;

namespace {

// /proc/ioports of a qemu PC (PIIX IDE, third channel at 168h/36Eh), as the
// guest kernel shows it: without ATA drivers, with ata_piix, and with
// pata_legacy added.
const char kNoDrivers[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0020-0021 : pic1\n"
    "  0060-0060 : keyboard\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  0376-0376 : 0000:00:01.1\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "  03f8-03ff : serial\n"
    "0cf8-0cff : PCI conf1\n"
    "0d00-ffff : PCI Bus 0000:00\n"
    "  c000-c00f : 0000:00:01.1\n";

// The driver's regions sit one level below the PCI function's and have the same ranges, so a
// search that stopped at the parent would see only 0000:00:01.1. The secondary's lines come before
// the primary's, yet the tests expect channel 0 as the answer: the claim goes by channel, not by
// place in the list.
const char kPiix[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0000-001f : dma1\n"
    "  0170-0177 : 0000:00:01.1\n"
    "    0170-0177 : ata_piix\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "    01f0-01f7 : ata_piix\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ata_piix\n"
    "  03f6-03f6 : 0000:00:01.1\n"
    "    03f6-03f6 : ata_piix\n";

// Here the driver's regions hang directly below the bus window, with no PCI function between. 36Eh
// is the control port that goes with base 168h (168h + 206h).
const char kLegacyOnly[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0168-016f : pata_legacy\n"
    "  0170-0177 : 0000:00:01.1\n"
    "  01f0-01f7 : 0000:00:01.1\n"
    "  036e-036e : pata_legacy\n";

// Only the one control port at 376h is listed and nothing at 170h-177h, so a search that looked at
// the eight data ports alone would miss the holder.
const char kControlOnly[] =
    "0000-0cf7 : PCI Bus 0000:00\n"
    "  0376-0376 : 0000:00:01.1\n"
    "    0376-0376 : ide1\n";

// value() throws on a list that does not parse, so a broken sample fails its test instead of
// passing as "nobody holds the ports".
std::optional<lp::PortClaim> claim_in(const char *text, uint16_t tertiary = 0x168) {
  return lp::find_claim(lp::parse_ioports(text).value(), lp::channel_table(tertiary));
}

// mkdtemp makes the folder with mode 0700 and the caller as owner, which the lock accepts as a
// folder nobody else may change. Tests that need other rights chmod it themselves.
struct TempDir {
  std::filesystem::path path;
  TempDir() {
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char name[] = "/tmp/kestrivo-linux-XXXXXX";
    path = mkdtemp(name);
  }
  // remove_all removes a symbolic link itself and does not follow it, so the links some tests
  // leave here take nothing outside the folder with them.
  ~TempDir() { std::filesystem::remove_all(path); }
  // A /proc whose ioports holds `text`.
  lp::KernelTree proc(const std::string &name, const std::string &text) const {
    // A folder that already exists is no error, so a test may call this again with the same name;
    // the ioports file is then written anew.
    std::filesystem::create_directories(path / name);
    std::ofstream(path / name / "ioports") << text;
    lp::KernelTree tree;
    // Only the proc root is moved; the tree's other members keep their defaults.
    tree.proc = (path / name).string();
    return tree;
  }
};

}  // namespace

// The first argument is read as hexadecimal after its letter, and only the low 16 bits stay:
// p12345 gives 12345h, cut to 2345h, and the very long one keeps its last four digits, ABCDh. A
// character that is no hex digit counts as a zero digit and does not end the number: p16g gives
// 160h, not 16h, and pxyz gives 0. None of this makes the line invalid; the number of arguments,
// their first letters and their order do.
TEST(LinuxCommandLine, TertiaryBaseAsTheProgramReadsIt) {
  struct Case {
    std::vector<const char *> args;
    bool valid;
    // Compared only where the line is valid, so the 168h in the invalid rows is not checked.
    uint16_t base;
  } cases[] = {
      {{}, true, 0x168},
      {{"p1F0", "i14"}, true, 0x1F0},
      {{"P1f0", "I14"}, true, 0x1F0},
      {{"p01F0", "i14"}, true, 0x1F0},
      {{"p12345", "i10"}, true, 0x2345},
      {{"pxyz", "i10"}, true, 0},
      {{"p", "i10"}, true, 0},
      {{"p16g", "i10"}, true, 0x160},
      {{"p1234567890123456789012345678901234567890abcd", "i10"}, true, 0xABCD},
      {{"p168"}, false, 0x168},
      {{"p168", "i10", "x"}, false, 0x168},
      {{"q168", "i10"}, false, 0x168},
      {{"i10", "p168"}, false, 0x168},
  };
  for (const Case &c : cases) {
    std::vector<char *> argv{const_cast<char *>("kestrivo")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    // The vector has no null pointer after its last argument, unlike main's argv, so the reader
    // must go by the count.
    lp::CommandLine line = lp::read_command_line(int(argv.size()), argv.data());
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(line.valid, c.valid) << shown;
    if (c.valid) {
      EXPECT_EQ(line.tertiary_base, c.base) << shown;
    }
  }
}

// A channel is eight ports from its base and one control port 206h above it: 1F0h-1F7h with 3F6h,
// 170h-177h with 376h, 168h-16Fh with 36Eh. The ports just past each end must not count.
TEST(LinuxChannels, PortsOfAChannel) {
  lp::ChannelTable t = lp::channel_table(0x168);
  EXPECT_TRUE(t.holds(0x1F0));
  EXPECT_TRUE(t.holds(0x1F7));
  EXPECT_TRUE(t.holds(0x3F6));
  EXPECT_FALSE(t.holds(0x3F7));  // the floppy controller's, not ours
  EXPECT_FALSE(t.holds(0x1F8));
  EXPECT_TRUE(t.holds(0x36E));
  EXPECT_FALSE(t.holds(0x60));
  EXPECT_FALSE(t.holds(0x20));
  EXPECT_EQ(t.channel[1].ports_text(), "170h-177h, 376h");
}

// The accepted rows lie at the limits: 100h is the lowest base, 1E8h ends at 1EFh, just below the
// primary, and FDF9h has its control port at FFFFh exactly. One more, FDFAh, puts it at 10000h.
// The sums must be kept wider than 16 bits: FFEAh + 206h is 101F0h, which cut to 16 bits would be
// 1F0h, the primary's own base. An overlap of one port is enough, as with 36Fh, whose eighth port
// is 376h.
TEST(LinuxChannels, TertiaryBasesThatWouldTouchPortsNotMeant) {
  struct Case {
    uint16_t base;
    const char *refusal;  // the start of the line after "kestrivo: the tertiary IDE channel at ", or null
  } cases[] = {
      {0x168, nullptr}, {0x160, nullptr}, {0x1E8, nullptr}, {0x100, nullptr}, {0xFDF9, nullptr},
      {0x0, "0h (ports 0h-7h, 206h) would reach ports outside 100h-FFFFh"},
      {0xFF, "FFh (ports FFh-106h, 305h) would reach ports outside"},
      // The control port would wrap past FFFFh onto the low ports.
      {0xFDFA, "FDFAh (ports FDFAh-FE01h, 10000h) would reach ports outside"},
      {0xFFEA, "FFEAh (ports FFEAh-FFF1h, 101F0h) would reach ports outside"},
      {0xFFFF, "FFFFh (ports FFFFh-10006h, 10205h) would reach ports outside"},
      {0x170, "170h (ports 170h-177h, 376h) overlaps the secondary channel (ports 170h-177h, 376h)"},
      {0x16A, "16Ah (ports 16Ah-171h, 370h) overlaps the secondary channel"},
      {0x36F, "36Fh (ports 36Fh-376h, 575h) overlaps the secondary channel"},
      {0x1F0, "1F0h (ports 1F0h-1F7h, 3F6h) overlaps the primary channel (ports 1F0h-1F7h, 3F6h)"},
      {0x3EF, "3EFh (ports 3EFh-3F6h, 5F5h) overlaps the primary channel"},
  };
  for (const Case &c : cases) {
    std::optional<std::string> refusal = lp::tertiary_refusal(lp::channel_table(c.base));
    // The message after EXPECT_FALSE is evaluated only when the check fails, that is when there is
    // a refusal to dereference.
    if (!c.refusal) {
      EXPECT_FALSE(refusal) << std::hex << c.base << ": " << *refusal;
      continue;
    }
    ASSERT_TRUE(refusal) << std::hex << c.base;
    // Only the start is compared, since some rows give a shortened text; the hint about the
    // command line is looked for separately.
    const std::string start = std::string("kestrivo: the tertiary IDE channel at ") + c.refusal;
    EXPECT_EQ(refusal->substr(0, start.size()), start);
    EXPECT_NE(refusal->find("pXXX iXX"), std::string::npos) << *refusal;
  }
}

// ioperm(2) as the tests see it: which ports were asked for.
std::vector<std::pair<unsigned long, unsigned long>> g_asked, g_given_back;
// Has the signature of ioperm(2), which leaves no room for a context argument, so the calls are
// noted in globals: those that turn ports on in one list, those that turn them off in the other.
int fake_ioperm(unsigned long from, unsigned long num, int turn_on) {
  (turn_on ? g_asked : g_given_back).emplace_back(from, num);
  // Zero is success, as with the real call, so the grant goes on to the next range.
  return 0;
}

TEST(LinuxPorts, AsksForExactlyEachChannelsPortsAndGivesThemBack) {
  // The lists are globals and keep what an earlier run in the same process left in them.
  g_asked.clear();
  g_given_back.clear();
  // An empty result means the right was granted; a refusal would come back as text.
  EXPECT_FALSE(lp::grant_port_access(lp::channel_table(0x8000), fake_ioperm));
  // The order counts too: primary, secondary, tertiary, each with its eight data ports and then
  // its single control port. For base 8000h that port is 8206h. The neighbours, such as 3F7h, must
  // not be asked for.
  const std::vector<std::pair<unsigned long, unsigned long>> want = {
      {0x1F0, 8}, {0x3F6, 1}, {0x170, 8}, {0x376, 1}, {0x8000, 8}, {0x8206, 1}};
  EXPECT_EQ(g_asked, want);
  EXPECT_TRUE(g_given_back.empty());
  lp::revoke_port_access(lp::channel_table(0x8000), fake_ioperm);
  EXPECT_EQ(g_given_back, want);
}

// A refused ioperm says what would help: root for a normal user; for root,
// only the kernel's lockdown refuses, and "run it as root" would be no help.
TEST(LinuxPorts, ARefusalSaysWhatWouldHelp) {
  // Sets errno and returns -1 as a failing ioperm(2) does. It captures nothing, so it can be
  // passed where a plain function is expected.
  const auto refused = [](unsigned long, unsigned long, int) -> int {
    errno = EPERM;
    return -1;
  };
  std::optional<std::string> why = lp::grant_port_access(lp::channel_table(0x168), refused);
  ASSERT_TRUE(why);
  // The wording depends on who runs the test, so the expectation does too: exactly one of the two
  // hints must appear, and the checks hold for root and for a normal user.
  const bool root = geteuid() == 0;
  EXPECT_EQ(why->find("run it as root") != std::string::npos, !root) << *why;
  EXPECT_EQ(why->find("lockdown") != std::string::npos, root) << *why;
}

TEST(LinuxIoports, ParsesTheKernelsListAndNothingElse) {
  std::optional<std::vector<lp::IoRegion>> r = lp::parse_ioports(
      "0000-0cf7 : PCI Bus 0000:00\n  01f0-01f7 : 0000:00:01.1\n    01f0-01f7 : ata_piix\n"
      "0d00-ffff : PCI Bus 0000:00\n");
  ASSERT_TRUE(r);
  ASSERT_EQ(r->size(), 4u);
  // Entry 2 is the third line of the text: regions keep the list's order, and the depth is the
  // indent in steps of two spaces, here four spaces for depth 2.
  EXPECT_EQ((*r)[2].first, 0x1F0u);
  EXPECT_EQ((*r)[2].last, 0x1F7u);
  EXPECT_EQ((*r)[2].depth, 2);
  EXPECT_EQ((*r)[2].name, "ata_piix");
  // The samples must parse, because the tests below take their parsed value without asking.
  for (const char *text : {kNoDrivers, kPiix, kLegacyOnly, kControlOnly})
    EXPECT_TRUE(lp::parse_ioports(text)) << text;

  // What a list that fails open would take as "nobody holds the ports".
  struct Case {
    const char *what;
    // A std::string and not a char pointer, because the row of random bytes holds NULs and is
    // built with its length of 10.
    std::string text;
    const char *problem;
  } cases[] = {
      {"empty", "", "line 1 is missing: the list is empty"},
      {"random text", "garbage line\n", "line 1 is not a port range"},
      {"random bytes", std::string("\x89PNG\r\n\x1a\n\0\0", 10), "line 1 is not a port range"},
      {"a blank line", "0000-0cf7 : PCI Bus 0000:00\n\n", "line 2 is not a port range"},
      {"odd indent", "0000-0cf7 : PCI Bus 0000:00\n   0170-0177 : ata_piix\n",
       "line 2 is not a port range"},
      {"a child with no parent", "  0170-0177 : ata_piix\n", "line 1 is indented below no region"},
      {"a child outside its parent", "0000-00ff : bus\n  0170-0177 : ata_piix\n",
       "line 2 lies outside its parent"},
      {"reversed", "0200-0100 : reversed\n", "line 1 is not a port range"},
      {"not hexadecimal", "zz-01 : bad\n", "line 1 is not a port range"},
      {"past the port space", "10000-10007 : far\n", "line 1 is not a port range"},
      {"no name", "0000-001f : \n", "line 1 names nothing"},
      {"control bytes in the name", "0000-001f : dma\x1b[2J\n", "line 1 is not a port range"},
  };
  // One bad line spoils the whole list, even after good ones: nothing is returned, and the problem
  // names the line, counted from 1. An indent of three spaces is no depth, and a child must lie
  // within its parent: 170h-177h does not fit in 0h-FFh.
  for (const Case &c : cases) {
    std::string problem;
    EXPECT_FALSE(lp::parse_ioports(c.text, &problem)) << c.what;
    EXPECT_EQ(problem, c.problem) << c.what;
  }
}

// On the two fixed channels the PCI function's own region is no claim, for it is there without any
// driver. On the tertiary it is one: base C000h falls into c000-c00f of the same function. Moving
// the tertiary to 160h (160h-167h, 366h) clears pata_legacy's 168h-16Fh and 36Eh. When two
// channels meet the same region, the lower one is named: with the tertiary at 1F0h the answer is
// channel 0.
TEST(LinuxIoports, WhoHoldsTheChannels) {
  struct Case {
    const char *what;
    const char *text;
    uint16_t tertiary;
    int channel;  // -1: nobody
    const char *claimant;
  } cases[] = {
      {"no ATA driver: only the PCI function and bus windows", kNoDrivers, 0x168, -1, ""},
      {"ata_piix nested under the PCI function", kPiix, 0x168, 0, "ata_piix"},
      {"pata_legacy on the third channel", kLegacyOnly, 0x168, 2, "pata_legacy"},
      {"third channel moved away from pata_legacy", kLegacyOnly, 0x160, -1, ""},
      {"only the control port held", kControlOnly, 0x168, 1, "ide1"},
      {"a mistyped tertiary base on the DMA controller", kNoDrivers, 0x0, 2, "dma1"},
      {"tertiary moved onto the primary's ports", kPiix, 0x1F0, 0, "ata_piix"},
      {"tertiary on another PCI function's ports", kNoDrivers, 0xC000, 2, "0000:00:01.1"},
  };
  for (const Case &c : cases) {
    std::optional<lp::PortClaim> claim = claim_in(c.text, c.tertiary);
    // Rows with nobody expected stop here, as there is no claim to read from.
    if (c.channel < 0) {
      EXPECT_FALSE(claim) << c.what << ": " << claim->claimant;
      continue;
    }
    ASSERT_TRUE(claim) << c.what;
    EXPECT_EQ(claim->channel, c.channel) << c.what;
    EXPECT_EQ(claim->claimant, c.claimant) << c.what;
  }
}

TEST(LinuxIoports, RefusalSaysChannelDriverAndRemedy) {
  lp::ChannelTable t = lp::channel_table(0x168);
  // The dereference relies on the sample having a claim, which the test above checks.
  std::string piix = lp::claim_message(*claim_in(kPiix), t);
  EXPECT_EQ(piix,
            "kestrivo: the primary IDE channel (ports 1F0h-1F7h, 3F6h) is held by the kernel "
            "driver ata_piix: unload it (modprobe -r ata_piix) or boot a system without it");
  // dma1 is no driver that could be unloaded, so the message must point to the tertiary base on
  // the command line instead. Base 0 covers 0h-7h, inside dma1's 0h-1Fh.
  std::string dma = lp::claim_message(*claim_in(kNoDrivers, 0), lp::channel_table(0));
  EXPECT_NE(dma.find("tertiary IDE channel (ports 0h-7h, 206h) lies on ports of dma1"),
            std::string::npos)
      << dma;
  EXPECT_NE(dma.find("pXXX iXX"), std::string::npos) << dma;
  // The refusal is a single line without its newline.
  EXPECT_EQ(piix.find('\n'), std::string::npos);
}

TEST(LinuxLock, OneInstanceAtATime) {
  TempDir dir;
  // Two levels are missing below the temporary folder, run and lock, so making only the last one
  // would not do.
  std::string path = (dir.path / "run" / "lock" / "kestrivo.lock").string();
  std::string error;
  {
    // The folder is missing on a bare rescue system: it is made.
    lp::InstanceLock first = lp::InstanceLock::acquire(path, &error);
    ASSERT_TRUE(first.held()) << error;
    // Refused although both are in one process: the lock must belong to the open file, as flock's
    // does. A lock owned by the process, as fcntl's classic ones are, would be granted twice.
    lp::InstanceLock second = lp::InstanceLock::acquire(path, &error);
    EXPECT_FALSE(second.held());
    // The number is this process's own, since the first lock was taken here.
    EXPECT_EQ(error, "kestrivo: another kestrivo is running (process " + std::to_string(getpid()) +
                         "): wait for it to end (lock " + path + ")");
  }
  // Released with its holder.
  lp::InstanceLock again = lp::InstanceLock::acquire(path, &error);
  EXPECT_TRUE(again.held());
}

std::string contents(const std::filesystem::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// What a hostile local user may have put at the lock's path: each refused
// with its one line, the lock not held, and what is there left as it was.
TEST(LinuxLock, RefusesWhatIsNoLockFileOfOurs) {
  struct Case {
    const char *what;
    // Puts the obstacle at the lock's path and returns false where that cannot be done, as chown
    // to another user without root.
    std::function<bool(const std::filesystem::path &lock, const std::filesystem::path &target)> make;
    const char *why;
  } cases[] = {
      {"a symbolic link to another file",
       [](auto &lock, auto &target) { return symlink(target.c_str(), lock.c_str()) == 0; },
       "it is a symbolic link"},
      {"a symbolic link to nothing yet",
       [](auto &lock, auto &target) {
         return symlink((target.string() + ".new").c_str(), lock.c_str()) == 0;
       },
       "it is a symbolic link"},
      {"a FIFO", [](auto &lock, auto &) { return mkfifo(lock.c_str(), 0666) == 0; },
       "it is not a regular file"},
      {"a hard link to another file",
       [](auto &lock, auto &target) { return link(target.c_str(), lock.c_str()) == 0; },
       "it has other names (hard links)"},
      {"someone else's file",
       [](auto &lock, auto &) {
         std::ofstream(lock) << "4242\n";
         return chown(lock.c_str(), 65534, 65534) == 0;
       },
       "it belongs to user 65534"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::filesystem::path lock = dir.path / "kestrivo.lock", target = dir.path / "shadow";
    std::ofstream(target) << "root:secret:19000::::::\n";
    chmod(target.c_str(), 0600);
    // GTEST_SKIP leaves the whole test, not just this round. The row that needs root is the last
    // one, so the others have been checked by then; a new row belongs above it.
    if (!c.make(lock, target)) {
      GTEST_SKIP() << "cannot make " << c.what << " here (needs root)";
    }
    struct stat before_lock, before_target;
    // lstat looks at the link itself; stat would describe the file it points to and fail on the
    // link to nothing.
    lstat(lock.c_str(), &before_lock);
    stat(target.c_str(), &before_target);
    // Only a regular file is read: opening a FIFO for reading would wait for a writer that never
    // comes.
    const std::string lock_bytes = S_ISREG(before_lock.st_mode) ? contents(lock) : "";

    std::string error;
    // Starts as true, so that false afterwards shows acquire set it: a path that is refused is not
    // the same as another kestrivo running.
    bool running = true;
    lp::InstanceLock l = lp::InstanceLock::acquire(lock.string(), &error, &running);
    EXPECT_FALSE(l.held());
    EXPECT_FALSE(running);
    EXPECT_EQ(error, "kestrivo: cannot take the lock " + lock.string() + ": " + c.why +
                         ": remove it if no kestrivo runs");

    struct stat after_lock, after_target;
    lstat(lock.c_str(), &after_lock);
    // The mode includes the file's type, so a link or FIFO replaced by a regular file would show
    // here.
    EXPECT_EQ(after_lock.st_mode, before_lock.st_mode);
    if (S_ISREG(after_lock.st_mode)) {
      EXPECT_EQ(contents(lock), lock_bytes);
    }
    stat(target.c_str(), &after_target);
    EXPECT_EQ(contents(target), "root:secret:19000::::::\n");
    EXPECT_EQ(after_target.st_mode, before_target.st_mode);
    // The time of change betrays a write that left the same bytes behind.
    EXPECT_EQ(after_target.st_mtim.tv_nsec, before_target.st_mtim.tv_nsec);
    // Opening the dangling link with creation allowed would have made this file.
    EXPECT_FALSE(std::filesystem::exists(target.string() + ".new"));
  }
}

// The old way in: a normal user's run before root's, with the folder missing
// or made. The user cannot make the folder nor a file in it, and root's run
// that follows takes the lock.
TEST(LinuxLock, ANormalUsersRunDoesNotStandInRootsWay) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to be root after another user";
  for (bool made : {false, true}) {
    SCOPED_TRACE(made ? "folder made" : "folder missing");
    // mkdtemp's 0700 is widened to 0755 next: otherwise user 65534 could not even enter the
    // folder, and the refusal would come from there and not from the step under test.
    TempDir dir;
    ::chmod(dir.path.c_str(), 0755);
    const std::filesystem::path folder = dir.path / "kestrivo", path = folder / "kestrivo.lock";
    if (made) ::mkdir(folder.c_str(), 0755);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A child, because giving up the real, effective and saved ids cannot be undone. The group
    // goes first, as the right to change it goes with the user. The child leaves by _exit, so its
    // copy of the TempDir does not remove the folder the parent still uses.
    const pid_t pid = ::fork();
    if (pid == 0) {
      std::string error;
      if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
        error = "cannot become user 65534";
      else if (lp::InstanceLock::acquire(path.string(), &error).held())
        error = "held";
      (void)!::write(fds[1], error.data(), error.size());
      ::_exit(0);
    }
    ::close(fds[1]);
    // Zeroed, and read one byte short of its size, so the text ends in a NUL however much arrives.
    char text[512] = {0};
    (void)!::read(fds[0], text, sizeof text - 1);
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    // If the child took the lock or could not change its user, it sends other words, and the
    // comparison fails.
    EXPECT_EQ(std::string(text),
              "kestrivo: cannot take the lock " + path.string() + ": " +
                  (made ? std::string("Permission denied")
                        : "cannot make the folder " + folder.string() + ": Permission denied"));
    EXPECT_EQ(std::filesystem::exists(folder), made);
    if (made) {
      // The refused run must leave no lock file of its user behind, which root would then refuse
      // as someone else's.
      EXPECT_TRUE(std::filesystem::is_empty(folder));
    }

    std::string error;
    lp::InstanceLock root = lp::InstanceLock::acquire(path.string(), &error);
    EXPECT_TRUE(root.held()) << error;
    struct stat st;
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u);
    // The mask drops the file type and keeps the permission and special bits. In the round with
    // the folder missing, it is acquire that made it with this mode.
    EXPECT_EQ(st.st_mode & 07777, 0755u);
  }
}

// Not even in a sticky folder such as /run/lock: another user could make the
// lock file there first and keep root out.
TEST(LinuxLock, OnlyInAFolderNobodyElseMayChange) {
  // Write permission for the group (0775) is as much a reason to refuse as for all, and the sticky
  // bit (01777) does not help.
  struct Case {
    mode_t mode;
    bool taken;
  } cases[] = {{0755, true}, {0700, true}, {01777, false}, {0777, false}, {0775, false}};
  for (const Case &c : cases) {
    TempDir dir;
    // chmod sets the bits exactly; a mode given to mkdir would be cut by the umask.
    chmod(dir.path.c_str(), c.mode);
    std::string error;
    lp::InstanceLock l = lp::InstanceLock::acquire((dir.path / "k.lock").string(), &error);
    EXPECT_EQ(l.held(), c.taken) << std::oct << c.mode << ": " << error;
    if (!c.taken) {
      EXPECT_EQ(error, "kestrivo: cannot take the lock " + (dir.path / "k.lock").string() +
                           ": other users may change the folder " + dir.path.string());
      // The folder is judged before the lock file is created, so a refusal leaves nothing in it.
      EXPECT_FALSE(std::filesystem::exists(dir.path / "k.lock"));
    }
  }
}

// The holder's number is shown only as a number: a lock file with anything
// else in it (escape bytes written by someone) shows nothing of it.
TEST(LinuxLock, TheOtherProcessIsANumberOrNothing) {
  // A number counts only if it is the whole content, with or without one newline at its end. Zero,
  // a sign, a second line and nine digits all give nothing, and 12 followed by escape bytes is not
  // shortened to 12.
  struct Case {
    std::string held;
    std::string shown;
  } cases[] = {
      {"12345\n", " (process 12345)"}, {"77", " (process 77)"},     {"", ""},
      {"\x1b]0;owned\x07\n", ""},    {"12\x1b[2J\n", ""},       {"0\n", ""},
      {"123456789\n", ""},              {"-5\n", ""},              {"12\n34\n", ""},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const std::string path = (dir.path / "k.lock").string();
    std::ofstream(path, std::ios::binary) << c.held;
    // Opened apart from acquire's own descriptor, so the two flocks conflict even within this
    // process. Reading rights are enough for an exclusive flock.
    const int holder = open(path.c_str(), O_RDONLY);
    ASSERT_EQ(flock(holder, LOCK_EX), 0);
    std::string error;
    // Starts as false, the opposite of what acquire must report here.
    bool running = false;
    lp::InstanceLock l = lp::InstanceLock::acquire(path, &error, &running);
    EXPECT_FALSE(l.held());
    EXPECT_TRUE(running);
    EXPECT_EQ(error, "kestrivo: another kestrivo is running" + c.shown +
                         ": wait for it to end (lock " + path + ")");
    EXPECT_EQ(contents(path), c.held);  // not truncated by the one that was refused
    close(holder);
  }
}

// The first row shows the order: the ports' right is denied and a driver is loaded as well, and
// the status is that of the right, which is therefore asked for before the list is judged. A list
// that is missing or cannot be parsed counts as claimed ports, never as free ones.
TEST(LinuxPreflight, OrderAndStatusOfTheRefusals) {
  TempDir dir;
  lp::ChannelTable t = lp::channel_table(0x168);
  // An empty optional means no refusal, as from grant_port_access.
  auto granted = [](const lp::ChannelTable &) { return std::optional<std::string>(); };
  auto denied = [](const lp::ChannelTable &) {
    return std::optional<std::string>("Operation not permitted (run it as root)");
  };
  const lp::KernelTree clean = dir.proc("clean", kNoDrivers), piix = dir.proc("piix", kPiix);
  lp::KernelTree missing;
  missing.proc = (dir.path / "missing").string();
  std::string lock_path = (dir.path / "k.lock").string();

  struct Case {
    const char *what;
    std::function<std::optional<std::string>(const lp::ChannelTable &)> grant;
    lp::KernelTree proc;
    int status;
    std::string message_start;
  } cases[] = {
      {"no right to the ports, even with a driver loaded", denied, piix, lp::kExitNoPortAccess,
       "kestrivo: cannot access the IDE ports: Operation not permitted"},
      {"a driver holds a channel", granted, piix, lp::kExitPortsClaimed,
       "kestrivo: the primary IDE channel"},
      {"no /proc", granted, missing, lp::kExitPortsClaimed, "kestrivo: cannot read " + (dir.path / "missing/ioports").string() + " ("},
      {"a list that is not the kernel's", granted, dir.proc("garbage", "garbage\n"),
       lp::kExitPortsClaimed,
       "kestrivo: cannot read " + (dir.path / "garbage/ioports").string() + " (line 1 is not a port range)"},
      {"all clear", granted, clean, 0, ""},
  };
  // A refusal gives the ports' right back (the kernel path may follow);
  // only a run that goes on on the ports keeps it.
  int given_back = 0;
  auto revoke = [&](const lp::ChannelTable &) { ++given_back; };
  for (const Case &c : cases) {
    // Declared inside the loop, so that a lock taken in one round is let go before the next uses
    // the same path.
    lp::InstanceLock lock;
    std::string message;
    given_back = 0;
    int status = lp::preflight(t, {c.grant, c.proc, lock_path, revoke}, &lock, &message);
    EXPECT_EQ(status, c.status) << c.what;
    // Only the start is compared, as the rows leave out the rest of the message, such as the
    // system's reason for an unreadable file.
    EXPECT_EQ(message.substr(0, c.message_start.size()), c.message_start) << c.what;
    EXPECT_EQ(lock.held(), status == 0) << c.what;
    EXPECT_EQ(given_back, status == 0 ? 0 : 1) << c.what;
  }

  // Stays in scope to the end of the test, so the second run below meets a lock that is really
  // held.
  lp::InstanceLock running;
  std::string message;
  ASSERT_EQ(lp::preflight(t, {granted, clean, lock_path, revoke}, &running, &message), 0);
  lp::InstanceLock second;
  given_back = 0;
  EXPECT_EQ(lp::preflight(t, {granted, clean, lock_path, revoke}, &second, &message),
            lp::kExitAlreadyRunning);
  // 37 is the length of the expected text; the process number and path follow it.
  EXPECT_EQ(message.substr(0, 37), "kestrivo: another kestrivo is running");
  EXPECT_EQ(given_back, 1);

  // A lock path that is not ours has its own status.
  TempDir other;
  const std::string link = (other.path / "k.lock").string();
  // The link leads to the sample ioports file, so a lock that followed it would write into that
  // file; its contents are compared below.
  ASSERT_EQ(symlink(clean.ioports().c_str(), link.c_str()), 0);
  lp::InstanceLock none;
  given_back = 0;
  EXPECT_EQ(lp::preflight(t, {granted, clean, link, revoke}, &none, &message), lp::kExitLockUnsafe);
  EXPECT_EQ(contents(clean.ioports()), kNoDrivers);
  EXPECT_EQ(given_back, 1);
}

// A tertiary base that would touch ports not meant is refused before
// anything else: no port right asked for, no file read, no lock.
TEST(LinuxPreflight, ABadTertiaryBaseBeforeAnythingIsTouched) {
  TempDir dir;
  const std::string lock_path = (dir.path / "k.lock").string();
  // Two bases that overlap a fixed channel, one below 100h and one that runs past FFFFh.
  for (uint16_t base : {0x170, 0x1F0, 0x0, 0xFFFF}) {
    int asked = 0;
    auto grant = [&](const lp::ChannelTable &) {
      ++asked;
      return std::optional<std::string>();
    };
    lp::InstanceLock lock;
    std::string message;
    // No function to give the ports back is passed, and none is needed, since nothing is asked
    // for. With base 0 the list would also yield a claim by dma1, so the status shows that the
    // base is judged first.
    EXPECT_EQ(lp::preflight(lp::channel_table(base), {grant, dir.proc("io", kNoDrivers), lock_path},
                            &lock, &message),
              lp::kExitBadTertiary)
        << base;
    EXPECT_EQ(message.substr(0, 37), "kestrivo: the tertiary IDE channel at") << base;
    EXPECT_EQ(asked, 0);
    EXPECT_FALSE(lock.held());
    // Not only is the lock not held, its file was never made.
    EXPECT_FALSE(std::filesystem::exists(lock_path));
  }
}
