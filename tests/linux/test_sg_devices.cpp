// SPDX-License-Identifier: GPL-2.0-or-later
// The kernel path's choices on the Linux PC: the CD/DVD devices read from a
// sysfs tree, their order and positions, kestrivo's own options, and what
// SG_IO's status fields mean.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "linux/drive_hold.h"
#include "linux/fake_kernel.h"
#include "linux/host_run.h"
#include "linux/kernel_path.h"
#include "linux/kernel_rights.h"
#include "linux/preflight.h"
#include "linux/sg_devices.h"
#include "linux/sg_transport.h"

namespace fs = std::filesystem;
namespace lp = kestrivo::machine::linuxpc;
using Outcome = kestrivo::machine::ide::ScsiReply::Outcome;

namespace {

std::vector<std::string> names(const std::vector<lp::SgDevice> &d) {
  std::vector<std::string> n;
  for (const auto &x : d) n.push_back(x.name);
  return n;
}

// A command line that can be changed, as main receives it, with a null after the last argument.
// ptrs points into the strings of args, so a copied Argv would still point into the original's
// strings.
struct Argv {
  explicit Argv(std::vector<std::string> a) : args(std::move(a)) {
    for (auto &s : args) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    argc = int(args.size());
  }
  // Reads through ptrs and argc, not args, and so shows what is left after options were taken out.
  std::vector<std::string> rest() const { return {ptrs.begin(), ptrs.begin() + argc}; }
  std::vector<std::string> args;
  std::vector<char *> ptrs;
  int argc;
};

}  // namespace

TEST(SgDevices, ListedInHostChannelTargetLunOrderWithTheirKind) {
  kestrivo::test::FakeKernel s;
  // sg numbers follow discovery; the order is the devices' addresses, with
  // numbers compared as numbers (10 after 2).
  s.add("sg0", "10:0:0:0", 5, "sr2", "2000", "pci0000:00/usb1/host10/target10:0:0");
  s.add("sg1", "1:0:0:0", 5, "sr0", "2000", "pci0000:00/ata2/host1/target1:0:0");
  s.add("sg2", "2:0:0:0", 0, "", "", "pci0000:00/ata3/host2/target2:0:0");
  s.add("sg3", "2:0:1:0", 5, "", "", "pci0000:00/virtio1/host2/target2:0:1");
  s.add("sg4", "2:0:0:1", 5, "", "", "pci0000:00/ata3/host2/target2:0:0");
  std::vector<lp::SgDevice> d = lp::list_sg_devices(s.tree);
  EXPECT_EQ(names(d), std::vector<std::string>({"sg1", "sg2", "sg4", "sg3", "sg0"}));
  EXPECT_EQ(d[0].hctl(), "1:0:0:0");
  EXPECT_EQ(d[0].node, "/dev/sg1");
  EXPECT_EQ(d[0].block, "sr0");
  EXPECT_EQ(d[0].vendor, "QEMU");
  EXPECT_EQ(d[0].model, "QEMU DVD-ROM");
  EXPECT_TRUE(d[0].libata);
  EXPECT_FALSE(d[3].libata) << "virtio";
  EXPECT_FALSE(d[4].libata) << "usb";
  EXPECT_EQ(d[1].type, 0);
  lp::KernelTree nothing;
  nothing.sys = (s.root / "nothing").string();
  EXPECT_TRUE(lp::list_sg_devices(nothing).empty());
}

TEST(SgDevices, PlacementByDefaultAndByHand) {
  kestrivo::test::FakeKernel s;
  for (int i = 0; i < 8; ++i) s.add("sg" + std::to_string(i), std::to_string(i) + ":0:0:0", i == 1 ? 0 : 5);
  std::vector<lp::SgDevice> d = lp::list_sg_devices(s.tree);

  // Default: the CD/DVD devices fill 0, 1, 2, ...; the disk (sg1) is skipped;
  // the seventh CD has no position left.
  lp::Placement p = lp::place_devices(d, {});
  EXPECT_EQ(p.error, "");
  std::vector<std::string> at;
  for (int i : p.at) at.push_back(i < 0 ? "-" : d[size_t(i)].name);
  EXPECT_EQ(at, std::vector<std::string>({"sg0", "sg2", "sg3", "sg4", "sg5", "sg6"}));
  EXPECT_EQ(p.left_out, std::vector<std::string>({"/dev/sg7"}));

  lp::PathOptions o;
  o.placed = {{5, "/dev/sg3"}, {2, "sg0"}};
  p = lp::place_devices(d, o);
  EXPECT_EQ(p.error, "");
  EXPECT_EQ(p.at, (std::array<int, 6>{-1, -1, 0, -1, -1, 3}));

  const struct {
    std::vector<std::pair<int, std::string>> placed;
    const char *error;
  } refused[] = {
      {{{0, "/dev/sg9"}}, "kestrivo: /dev/sg9 is no SCSI generic device of this kernel"},
      {{{0, "/dev/sg1"}}, "kestrivo: /dev/sg1 is no CD/DVD device (SCSI type 0, not 5)"},
      {{{0, "/dev/sg2"}, {1, "/dev/sg2"}}, "kestrivo: /dev/sg2 is given for two positions"},
  };
  for (const auto &r : refused) {
    SCOPED_TRACE(r.error);
    o.placed = r.placed;
    p = lp::place_devices(d, o);
    EXPECT_EQ(p.error.rfind(r.error, 0), 0u) << p.error;
  }
}

// A PCI IDE controller's channel at the compatibility ports is the
// primary or secondary channel of the ports; any other is none of them.
TEST(SgDevices, LegacyChannelFromTheControllersClassAndPort) {
  const struct {
    const char *cls, *port_no, *hctl;
    int position;
  } cases[] = {
      {"0x01018a", "2", "1:0:0:0", 2},   // PIIX, both channels legacy: secondary master
      {"0x01018a", "1", "0:0:1:0", 1},   // primary slave
      {"0x01018a", "1", "0:0:0:0", 0},
      {"0x010180", "2", "1:0:1:0", 3},
      {"0x01018f", "1", "0:0:0:0", -1},  // both channels in PCI native mode
      {"0x01018e", "1", "0:0:0:0", 0},   // the primary legacy, the secondary native
      {"0x01018e", "2", "1:0:0:0", -1},
      {"0x01018b", "2", "1:0:0:0", 2},
      {"0x010601", "1", "0:0:0:0", -1},  // AHCI
      {"0x01018a", "", "1:0:0:0", -1},   // a kernel that does not say the port's number
      {"0x01018a", "3", "2:0:0:0", -1},
      {"0x01018a", "1", "0:0:0:1", -1},  // a LUN of its own is no IDE device
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.cls) + " port " + c.port_no + " " + c.hctl);
    kestrivo::test::FakeKernel s;
    const std::string host = std::string(c.hctl).substr(0, 1);
    const std::string parent = s.ata_port("pci0000:00/0000:00:01.1", c.cls, "ata" + std::string(*c.port_no ? c.port_no : "4"),
                                          c.port_no) + "/host" + host + "/target";
    s.add("sg0", c.hctl, 5, "", "", parent);
    std::vector<lp::SgDevice> d = lp::list_sg_devices(s.tree);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_TRUE(d[0].libata);
    EXPECT_EQ(d[0].legacy_position(), c.position);
  }
}

// The legacy channels' drives at their own positions; AHCI, USB and the
// others in the positions left, in their order; a seventh left out.
TEST(SgDevices, LegacyDrivesKeepTheirPositionsTheOthersTakeTheRest) {
  kestrivo::test::FakeKernel s;
  const std::string piix = "pci0000:00/0000:00:01.1", ahci = "pci0000:00/0000:00:1f.2";
  s.add("sg0", "0:0:0:0", 5, "", "", s.ata_port(ahci, "0x010601", "ata1", "1") + "/host0/target");
  s.add("sg1", "6:0:1:0", 5, "", "", s.ata_port(piix, "0x01018a", "ata7", "1") + "/host6/target");
  s.add("sg2", "7:0:0:0", 5, "", "", s.ata_port(piix, "0x01018a", "ata8", "2") + "/host7/target");
  s.add("sg3", "7:0:1:0", 0, "", "", s.ata_port(piix, "0x01018a", "ata8", "2") + "/host7/target");  // a disk
  for (int h = 8; h < 12; ++h)
    s.add("sg" + std::to_string(h - 4), std::to_string(h) + ":0:0:0", 5, "", "",
          "pci0000:00/usb1/host" + std::to_string(h) + "/target");
  std::vector<lp::SgDevice> d = lp::list_sg_devices(s.tree);
  lp::Placement p = lp::place_devices(d, {});
  std::vector<std::string> at;
  for (int i : p.at) at.push_back(i < 0 ? "-" : d[size_t(i)].name);
  EXPECT_EQ(at, std::vector<std::string>({"sg0", "sg1", "sg2", "sg4", "sg5", "sg6"}));
  EXPECT_EQ(p.left_out, std::vector<std::string>({"/dev/sg7"}));

  // The secondary master alone on the legacy channels: 0 and 1 for the
  // others, 2 its own.
  std::vector<lp::SgDevice> some = {d[0], d[2], d[4]};
  p = lp::place_devices(some, {});
  EXPECT_EQ(p.at, (std::array<int, 6>{0, 2, 1, -1, -1, -1}));
}

TEST(SgDevices, OwnOptionsLeaveTheProgramsCommandLine) {
  // Positions run from 0 to 5, so 6 is refused. A --drive option selects the kernel path without
  // --kernel, and own options may stand anywhere among the program's arguments.
  const struct {
    std::vector<std::string> argv;
    lp::Path path;
    std::vector<std::string> rest;
    size_t placed;
    bool error;
  } cases[] = {
      {{"kestrivo"}, lp::Path::automatic, {"kestrivo"}, 0, false},
      {{"kestrivo", "p160", "i12"}, lp::Path::automatic, {"kestrivo", "p160", "i12"}, 0, false},
      {{"kestrivo", "--ports", "p160", "i12"}, lp::Path::ports, {"kestrivo", "p160", "i12"}, 0, false},
      {{"kestrivo", "p160", "--kernel", "i12"}, lp::Path::kernel, {"kestrivo", "p160", "i12"}, 0, false},
      {{"kestrivo", "--drive=2:/dev/sg1", "--drive=0:/dev/sg3"}, lp::Path::kernel, {"kestrivo"}, 2, false},
      {{"kestrivo", "--drive=6:/dev/sg1"}, lp::Path::automatic, {"kestrivo"}, 0, true},
      {{"kestrivo", "--drive=/dev/sg1"}, lp::Path::automatic, {"kestrivo"}, 0, true},
      {{"kestrivo", "--drive=1:"}, lp::Path::automatic, {"kestrivo"}, 0, true},
      {{"kestrivo", "--drive=1:/dev/sg1", "--drive=1:/dev/sg2"}, lp::Path::kernel, {"kestrivo"}, 2, true},
      {{"kestrivo", "--ports", "--drive=1:/dev/sg1"}, lp::Path::kernel, {"kestrivo"}, 1, true},
      {{"kestrivo", "--ports", "--kernel"}, lp::Path::kernel, {"kestrivo"}, 0, true},
      {{"kestrivo", "--kernel", "p160", "--ports"}, lp::Path::kernel, {"kestrivo", "p160"}, 0, true},
      {{"kestrivo", "--sg"}, lp::Path::automatic, {"kestrivo"}, 0, true},
  };
  for (const auto &c : cases) {
    Argv a(c.argv);
    SCOPED_TRACE(a.args.back());
    // Rewrites argc and the pointer array in place, so the checks below look at the same Argv
    // again.
    lp::PathOptions o = lp::take_path_options(&a.argc, a.ptrs.data());
    EXPECT_EQ(!o.error.empty(), c.error) << o.error;
    // For a refused command line only the presence of an error is checked; the path, rest and
    // count in such rows are not compared.
    if (c.error) continue;
    EXPECT_EQ(o.path, c.path);
    EXPECT_EQ(a.rest(), c.rest);
    // The null has to move up with the arguments: with --ports taken out of four, argc is 3 and
    // ptrs[3] must be null.
    EXPECT_EQ(a.ptrs[size_t(a.argc)], nullptr);
    EXPECT_EQ(o.placed.size(), c.placed);
  }
}

TEST(SgDevices, EveryRefusalHasAStatusOfItsOwn) {
  // A script tells the refusals apart by their status: none may be another
  // one's, nor the program's own 0-3 and 255, nor 128 + N of a signal.
  const int statuses[] = {lp::kExitNoPortAccess,  lp::kExitPortsClaimed, lp::kExitAlreadyRunning,
                          lp::kExitNoTerminal,    lp::kExitFault,        lp::kExitLockUnsafe,
                          lp::kExitBadTertiary,   lp::kExitNoKernelDrive, lp::kExitBadOption,
                          lp::kExitNoKernelRight, lp::kExitDriveInUse};
  for (size_t i = 0; i < std::size(statuses); ++i) {
    EXPECT_TRUE(statuses[i] > 3 && statuses[i] < 128) << statuses[i];
    // Comparing with the earlier entries only meets each pair once and never an entry with itself.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(statuses[i], statuses[j]);
  }
  // Scripts may rely on the numbers themselves, so these are pinned: renumbering fails here even
  // if all statuses stay distinct and in range.
  EXPECT_EQ(lp::kExitNoKernelDrive, 17);
  EXPECT_EQ(lp::kExitBadOption, 18);
  EXPECT_EQ(lp::kExitNoKernelRight, 19);
  EXPECT_EQ(lp::kExitDriveInUse, 21);
}

TEST(SgDevices, WhatTheKernelsAnswerMeans) {
  // err is the errno of a failed call, 0 if the call went through; host and driver are the status
  // fields SG_IO fills in. No row sets more than one of the three, so the table does not settle
  // which wins when several are set.
  const struct {
    int err, host, driver;
    Outcome want;
  } cases[] = {
      {0, 0, 0, Outcome::completed},
      {0, 0, 0x08, Outcome::completed},          // DRIVER_SENSE: sense data with the status
      {0, 0x03, 0, Outcome::timed_out},          // DID_TIME_OUT
      {0, 0, 0x06, Outcome::timed_out},          // DRIVER_TIMEOUT
      {0, 0x01, 0, Outcome::gone},               // DID_NO_CONNECT
      {0, 0x04, 0, Outcome::gone},               // DID_BAD_TARGET
      {ENODEV, 0, 0, Outcome::gone},
      {ENXIO, 0, 0, Outcome::gone},
      {0, 0x07, 0, Outcome::failed},             // DID_ERROR
      {0, 0x08, 0, Outcome::failed},             // DID_RESET
      {0, 0, 0x04, Outcome::failed},             // DRIVER_ERROR
      {EINTR, 0, 0, Outcome::failed},
      {EPERM, 0, 0, Outcome::failed},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.err) + "/" + std::to_string(c.host) + "/" + std::to_string(c.driver));
    EXPECT_EQ(lp::sg_outcome(c.err, c.host, c.driver), c.want);
  }
}
