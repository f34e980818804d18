// SPDX-License-Identifier: GPL-2.0-or-later
// The machine file's keys for the drives' protocol and the channels' buses:
// DRQ type, latencies, flash size, bus value and the absent slave.
#include <gtest/gtest.h>

#include <string>

#include "app/machine_file.h"

namespace kestrivo::app {
namespace {

namespace ide = machine::ide;

// Feeds small machine files as text to the parser and checks the configuration or the error that
// comes back. One test reads the values of a single file that sets some keys and leaves others
// out. The other runs a table of files, each refused for one reason, and looks for a phrase in the
// exception's message.
SimPc parse(const std::string &text) { return parse_machine_file(text, "m.toml", "/pcs"); }

TEST(MachineFileBus, ReadsTheDriveAndChannelKeys) {
  // The [tertiary] table has to be here because channel 2 is refused without it.
  const SimPc pc = parse(R"(
[tertiary]
[[channel]]
channel = 0
bus = 0x7F
absent_slave = "device0"
[[channel]]
channel = 2
bus = 0x00
absent_slave = "floats"
[[drive]]
position = 0
type = "cdrw"
drq = "interrupt"
flash_size = 65536
power_on_ms = 1500
reset_ms = 40
command_us = 300
packet_us = 7000
block_us = 25
[[drive]]
position = 5
type = "disk"
reset_ms = 3
)");
  const auto &c0 = pc.ide.channels[0];
  EXPECT_EQ(c0.bus_value, 0x7F);
  EXPECT_EQ(c0.absent_slave, ide::AbsentSlave::device0);
  EXPECT_EQ(pc.ide.channels[1].bus_value, 0xFF);  // the defaults
  EXPECT_EQ(pc.ide.channels[1].absent_slave, ide::AbsentSlave::shadow);
  EXPECT_EQ(pc.ide.channels[2].bus_value, 0x00);
  EXPECT_EQ(pc.ide.channels[2].absent_slave, ide::AbsentSlave::floats);
  const ide::DriveConfig &d = c0.device[0];
  EXPECT_EQ(d.drq, ide::DrqType::interrupt);
  EXPECT_EQ(d.flash_size, 65536u);
  // The _ms keys are stored in microseconds, so 1500 becomes 1,500,000; the _us keys below are
  // kept as written.
  EXPECT_EQ(d.timing.power_on_us, 1'500'000u);
  EXPECT_EQ(d.timing.reset_us, 40'000u);
  EXPECT_EQ(d.timing.command_us, 300u);
  EXPECT_EQ(d.timing.packet_us, 7000u);
  EXPECT_EQ(d.timing.block_us, 25u);
  // Positions count two drives to a channel: 5 / 2 gives channel 2, and the remainder 1 its second
  // device.
  EXPECT_EQ(pc.ide.channels[2].device[1].timing.reset_us, 3000u);
  // Unset: the packet's DRQ comes as the drive's DRQ type says.
  EXPECT_EQ(pc.ide.channels[2].device[1].timing.packet_us, ide::Timing::kPacketByType);
}

TEST(MachineFileBus, RefusesWhatNoBusOrDriveIs) {
  struct Case {
    const char *text;
    // Only a part of the message, found anywhere in it, so the text around it may change freely.
    const char *says;
  } cases[] = {
      {"[[channel]]\nchannel = 0\nbus = 0x80\n", "channel.bus: must be 0xFF, 0x7F or 0x00"},
      {"[[channel]]\nchannel = 0\nabsent_slave = \"ghost\"\n", "channel.absent_slave: must be"},
      {"[[channel]]\nchannel = 2\n", "channel 2 needs a [tertiary] table"},
      {"[[channel]]\nbus = 0xFF\n", "needs a channel"},
      {"[[channel]]\nchannel = 1\n[[channel]]\nchannel = 1\n", "channel 1 is given twice"},
      {"[[drive]]\nposition = 0\ntype = \"cdrw\"\nflash_size = 20000\n",
       "drive.flash_size: must be a multiple of 16384"},
      {"[[drive]]\nposition = 0\ntype = \"cdrw\"\ndrq = \"slow\"\n", "drive.drq: must be"},
      {"[[drive]]\nposition = 0\ntype = \"disk\"\ndrq = \"interrupt\"\n",
       "applies to a \"cdrw\" drive only"},
      {"[[drive]]\nposition = 0\ntype = \"cdrw\"\nreset_ms = 40000\n", "drive.reset_ms: 40000 is outside"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    try {
      parse(c.text);
      // Reached only when parse() returns without throwing. It records the failure and lets the
      // remaining cases run.
      ADD_FAILURE() << "accepted";
    } catch (const MachineFileError &e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace kestrivo::app
