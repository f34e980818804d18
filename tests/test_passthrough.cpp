// SPDX-License-Identifier: GPL-2.0-or-later
// The passthrough drive on the software PC: the program's driver on one
// side, a scripted SCSI transport (or the CD-RW model as a SCSI target) on
// the other. What reaches the transport, and how every outcome of it comes
// back through the registers.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <functional>

#include "ata/ataio.h"
#include "machine/ide/cdrw_target.h"
#include "machine/ide/ide.h"
#include "machine/ide/passthrough.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/screen_text.h"
#include "support/sim_drives.h"
#include "support/whole_run.h"

using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;
using kestrivo::test::choose;
using kestrivo::test::flash_file;
using kestrivo::test::has_text;
using kestrivo::test::image_sums;
using kestrivo::test::kTestSettings;
using kestrivo::test::random_image;
using kestrivo::test::WholeRun;
using kestrivo::test::with_drives;

namespace {

using Reply = ScsiReply::Outcome;

// Makes a standard 36-byte INQUIRY answer. The identity must hold at least 28 characters, since
// that many are copied unchecked: 8 for the vendor, 16 for the product, 4 for the revision, each
// padded with blanks. Byte 4 counts the bytes after itself, 36 - 5 = 31.
std::vector<uint8_t> inquiry_of(const std::string &id24_rev4) {
  std::vector<uint8_t> d(36, 0);
  d[0] = 0x05;
  d[1] = 0x80;
  d[3] = 0x32;
  d[4] = 31;
  std::memcpy(d.data() + 8, id24_rev4.data(), 28);
  return d;
}
const char kQemu[] = "QEMU    QEMU DVD-ROM    2.5+";

// Relies on the defaults of ScsiReply meaning a command that ended well; the other helpers start
// from the same defaults and change only what their case needs.
ScsiReply good() { return ScsiReply{}; }
// An empty `sense` stands for a check condition that came back without any sense data.
ScsiReply check(std::vector<uint8_t> sense) {
  ScsiReply r;
  r.status = SCSI_CHECK_CONDITION;
  r.sense = std::move(sense);
  return r;
}
// Fixed-format sense: the key in byte 2, the additional sense code in byte 12. Byte 7 counts the
// bytes after itself, so 8 + 10 gives the 18 bytes.
std::vector<uint8_t> valid_sense(uint8_t key, uint8_t asc) {
  std::vector<uint8_t> s(18, 0);
  s[0] = 0xF0;  // valid bit set
  s[2] = key;
  s[7] = 10;
  s[12] = asc;
  return s;
}
// Descriptor format has the key in byte 1 and the code in byte 2. Code that read it as fixed
// format would take the additional sense code for the key: for (0x03, 0x0C) it would find 0x0C in
// byte 2.
std::vector<uint8_t> descriptor_sense(uint8_t key, uint8_t asc) { return {0x72, key, asc, 0, 0, 0, 0, 0}; }
ScsiReply outcome(Reply o) {
  ScsiReply r;
  r.outcome = o;
  return r;
}

// A drive behind the kernel as the test scripts it: INQUIRY answered from
// its data, everything else from `answers` in turn (GOOD when none is left).
struct Script : ScsiTransport {
  std::vector<uint8_t> inquiry = inquiry_of(kQemu);
  std::vector<uint8_t> identify;
  std::deque<ScsiReply> answers;
  std::vector<ScsiRequest> seen;

  // Every request is recorded before it is answered, so `seen` also counts those that fail.
  ScsiReply execute(const ScsiRequest &r) override {
    seen.push_back(r);
    // The inquiry data serves only while nothing is queued; with answers waiting, an INQUIRY takes
    // the next one like any other command.
    if (r.cdb[0] == 0x12 && answers.empty()) {
      ScsiReply reply;
      // Sends no more than was asked for and reports the rest as residue: 0x60 = 96 bytes allowed
      // and 36 held give 36 bytes of data and a residue of 60.
      reply.data_in.assign(inquiry.begin(), inquiry.begin() + long(std::min<size_t>(r.length, inquiry.size())));
      reply.residue = r.length - uint32_t(reply.data_in.size());
      return reply;
    }
    if (answers.empty()) return good();
    ScsiReply reply = answers.front();
    answers.pop_front();
    return reply;
  }
  // These two hand out data without an entry in `seen`, so a test can still demand that no command
  // reached the drive after the identify data was made.
  std::vector<uint8_t> inquiry_data() override { return inquiry; }
  std::vector<uint8_t> identify_packet() override { return identify; }
};

DriveConfig passthrough(std::shared_ptr<ScsiTransport> t, DrqType drq = DrqType::microprocessor) {
  DriveConfig d;
  d.kind = Kind::passthrough;
  d.transport = std::move(t);
  d.drq = drq;
  return d;
}

MachineOptions polling() {
  MachineOptions o;
  o.device_irqs = false;  // as on the Linux PC
  return o;
}

// The secondary master holds the passthrough drive, the primary a CD-RW
// model, so that a slip towards the wrong channel shows. The drives must
// see no protocol slip of the driver but those `allowed`.
struct Pc {
  explicit Pc(std::shared_ptr<ScsiTransport> t, DrqType drq = DrqType::microprocessor)
      : m(polling()),
        ide(attach_ide(m, with_drives({{0, kestrivo::test::cdrw()}, {2, passthrough(t, drq)}}))),
        scope(m) {
    // Points the driver at the secondary channel's ports, where position 2 sits. The tests'
    // register calls carry only a device number, 0 for the master, so the channel is settled here.
    pio_set_iobase_addr(0x170, 0x370);
  }
  // Runs before any member is destroyed, so `ide` and `allowed` are still whole. A test that
  // expects slips has to fill `allowed` before its Pc goes out of scope.
  ~Pc() { EXPECT_TRUE(kestrivo::test::no_slips(ide, allowed)); }
  // The cast is unchecked and holds because the constructor puts a passthrough drive at position
  // 2: channel 2 / 2 = 1, drive 2 % 2 = 0.
  PassthroughDrive &drive() { return *static_cast<PassthroughDrive *>(ide.channel(1).drive(0)); }
  // The order of these members matters: they are built top to bottom, and both `ide` and `scope`
  // need a finished `m`. They are destroyed in reverse, so the machine goes last.
  Machine m;
  Ide ide;
  MachineScope scope;
  std::vector<Slip> allowed;
};

// The 0xEE fill marks bytes that no transfer has touched, which lets a test see where the data
// ended. The far address is that of the vector's storage, so `bytes` must not be resized while a
// command uses it.
struct Buffer {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(65536, 0xEE);
  uint16_t seg() { return pc_far_seg(bytes.data()); }
  uint16_t off() { return pc_far_off(bytes.data()); }
};

// The scan's steps on position 2: config, reset, identify.
void ready(Pc &pc, Buffer &buf) {
  // A failed ASSERT leaves only this function, not the test that called it; the test then goes on
  // with a drive that was not made ready.
  ASSERT_EQ(reg_config(), 1);
  ASSERT_EQ(reg_config_info[0], DEVICE_ATAPI);
  reg_atapi_delay_flag = 1;
  ASSERT_EQ(reg_reset(0, 0), 0);
  ASSERT_EQ(reg_pio_data_in_lba(0, 0xA1, 0, 0, 0, buf.seg(), buf.off(), 1, 0), 0);
  reg_atapi_delay_flag = 0;
  (void)pc;
}

// Sends a packet given by its leading bytes only. Padding with zeros to 16 wipes what an earlier,
// longer command left in the static array; the driver is told to send 12 of them. `dir` is 0 for
// data in and 1 for data out, `limit` is the most bytes per DRQ block, and the result is 0 on
// success.
int16_t packet(std::vector<uint8_t> cdb, int16_t dir, int32_t limit, Buffer &buf) {
  cdb.resize(16, 0);
  static uint8_t c[16];
  std::memcpy(c, cdb.data(), 16);
  return reg_packet(0, 12, pc_far_seg(c), pc_far_off(c), dir, limit, buf.seg(), buf.off());
}

// Both sums go high byte first: 0x1234, 0x5678 and block 9 give FA 12 34 56 78 09, then six zeros.
std::vector<uint8_t> download_cdb(uint16_t lin, uint16_t rot, uint8_t block) {
  return {0xFA, uint8_t(lin >> 8), uint8_t(lin), uint8_t(rot >> 8), uint8_t(rot), block, 0, 0, 0, 0, 0, 0};
}

// Identify strings hold each pair of characters swapped within its word, and i ^ 1 swaps them
// back: for word 27, at byte 54, byte 55 is read first and then byte 54.
std::string word_string(const std::vector<uint8_t> &id, int word, int words) {
  std::string s;
  for (int i = 0; i < words * 2; ++i) s += char(id[size_t(word * 2 + (i ^ 1))]);
  return s;
}

}  // namespace

TEST(Passthrough, ScanAnswersResetAndIdentifyHereAndPassesTheInquiry) {
  auto t = std::make_shared<Script>();
  Pc pc(t);
  Buffer buf;
  ready(pc, buf);
  EXPECT_TRUE(t->seen.empty()) << "reset and identify never reach the drive";
  std::vector<uint8_t> id(buf.bytes.begin(), buf.bytes.begin() + 512);
  EXPECT_EQ(id, minimal_identify(t->inquiry));
  // Follows from the inquiry data: device type 5 in bits 8 to 12 and the removable bit in bit 7.
  // Bits 5 and 6 are zero, the microprocessor DRQ type, and bits 0 and 1 are zero, a 12-byte
  // packet.
  EXPECT_EQ(id[0] | id[1] << 8, 0x8580);
  // The vendor's trailing blanks are dropped and one blank joins it to the product; the result is
  // padded to 40 characters.
  EXPECT_EQ(word_string(id, 27, 20), "QEMU QEMU DVD-ROM                       ");
  EXPECT_EQ(word_string(id, 23, 4), "2.5+    ");
  EXPECT_EQ(buf.bytes[512], 0xEE) << "one 512-byte block";

  // Wipes the 512 identify bytes, since the check of byte 36 below would otherwise find old data
  // there.
  std::fill(buf.bytes.begin(), buf.bytes.end(), 0xEE);
  ASSERT_EQ(packet({0x12, 0, 0, 0, 0x60}, 0, 64, buf), 0);
  ASSERT_EQ(t->seen.size(), 1u);
  EXPECT_EQ(t->seen[0].cdb, std::vector<uint8_t>({0x12, 0, 0, 0, 0x60, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(t->seen[0].direction, ScsiDirection::in);
  EXPECT_EQ(t->seen[0].length, 0x60u);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 36u) << "what the drive sent, not what was allowed";
  EXPECT_EQ(std::string(buf.bytes.begin() + 8, buf.bytes.begin() + 36), kQemu);
  EXPECT_EQ(buf.bytes[36], 0xEE);
  // The CD-RW model on the other channel saw nothing of it.
  EXPECT_TRUE(pc.ide.channel(0).cdrw(0)->packets().empty());
  EXPECT_EQ(pc.drive().stray_data_accesses(), 0u);
}

TEST(Passthrough, IdentifyFromTheTransportWhenItHasOne) {
  auto t = std::make_shared<Script>();
  t->identify.assign(512, 0);
  // Multiplying by an odd number makes any 256 bytes in a row all different, so swapped or shifted
  // bytes show.
  for (size_t i = 0; i < 512; ++i) t->identify[i] = uint8_t(i * 7 + 3);
  Pc pc(t);
  Buffer buf;
  ready(pc, buf);
  EXPECT_EQ(std::vector<uint8_t>(buf.bytes.begin(), buf.bytes.begin() + 512), t->identify);
}

TEST(Passthrough, KeepsToTheDrqTypeItsIdentifyGives) {
  // The made identify shows the configured type; the drive's own identify
  // overrides it. Either way the driver's packets pass without a slip.
  const struct {
    const char *name;
    DrqType configured;
    int own;  // DRQ bits of the transport's identify word 0, -1: none
    DrqType expected;
  } cases[] = {
      {"microprocessor", DrqType::microprocessor, -1, DrqType::microprocessor},
      {"interrupt", DrqType::interrupt, -1, DrqType::interrupt},
      {"accelerated", DrqType::accelerated, -1, DrqType::accelerated},
      {"the drive's own: interrupt", DrqType::microprocessor, 1, DrqType::interrupt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<Script>();
    if (c.own >= 0) {
      t->identify = minimal_identify(t->inquiry);
      // The made identify has zero DRQ bits, so OR is enough: 0x80 | 1 << 5 = 0xA0, and the check
      // below reads (0xA0 >> 5) & 3 = 1.
      t->identify[0] = uint8_t(t->identify[0] | c.own << 5);
    }
    Pc pc(t, c.configured);
    EXPECT_EQ(pc.drive().drq_type(), c.expected);
    Buffer buf;
    ready(pc, buf);
    EXPECT_EQ((buf.bytes[0] >> 5) & 3, int(c.expected));
    // One packet without data and one with data in, so both courses of the protocol run under each
    // DRQ type. Pc's destructor looks for slips at the end of every round.
    ASSERT_EQ(packet({0x00}, 0, 0, buf), 0);
    ASSERT_EQ(packet({0x12, 0, 0, 0, 36}, 0, 64, buf), 0);
    EXPECT_EQ(reg_cmd_info.totalBytesXfer, 36u);
  }
}

TEST(Passthrough, EachCommandGoesOnWithTheLengthItsPacketGives) {
  // The bytes beside each length field are set, so that a recipe that
  // reads the wrong bytes shows.
  using D = ScsiDirection;
  const struct {
    const char *name;
    std::vector<uint8_t> cdb;
    D direction;
    // Worked from the rows: INQUIRY has bytes 3 and 4 as 01 02, 258; WRITE BUFFER has bytes 6 to 8
    // as 00 02 04, 516; READ (10) counts sectors, 2 * 2048 = 4096. READ CAPACITY and the download
    // carry no length, so theirs is fixed. A length of zero turns the direction to none.
    uint32_t length;
  } cases[] = {
      {"TEST UNIT READY", {0x00, 0, 0, 0, 0x09}, D::none, 0},
      {"REQUEST SENSE, none kept", {0x03, 0, 0, 0x07, 0x12, 0x09}, D::in, 18},
      {"INQUIRY", {0x12, 0, 0, 0x01, 0x02, 0x09}, D::in, 258},
      {"MODE SENSE (6)", {0x1A, 0, 0x2A, 0x07, 0xFC, 0x09}, D::in, 252},
      {"START STOP UNIT", {0x1B, 0, 0, 0, 0x01}, D::none, 0},
      {"PREVENT ALLOW MEDIUM REMOVAL", {0x1E, 0, 0, 0, 0x01}, D::none, 0},
      {"READ CAPACITY", {0x25, 0, 0, 0, 0, 0, 0, 0x05, 0x05, 0x09}, D::in, 8},
      {"READ (10) of two sectors", {0x28, 0, 0, 0, 0, 0, 0x05, 0, 2, 0x09}, D::in, 4096},
      {"WRITE BUFFER", {0x3B, 0x02, 0, 0, 0, 0x05, 0, 0x02, 0x04, 0x09}, D::out, 516},
      {"READ BUFFER", {0x3C, 0x02, 0, 0, 0, 0x05, 0, 0x01, 0x08, 0x09}, D::in, 264},
      {"READ TOC", {0x43, 0x02, 0, 0, 0, 0, 0x05, 0x03, 0x24, 0x09}, D::in, 804},
      {"GET CONFIGURATION", {0x46, 0x02, 0, 0, 0, 0, 0x05, 0, 0x20, 0x09}, D::in, 32},
      {"GET EVENT STATUS NOTIFICATION", {0x4A, 0x01, 0, 0, 0x10, 0, 0x05, 0, 0x08, 0x09}, D::in, 8},
      {"MODE SENSE (10)", {0x5A, 0, 0x2A, 0, 0, 0, 0x05, 0, 0xFC, 0x09}, D::in, 252},
      {"MECHANISM STATUS", {0xBD, 0, 0, 0, 0, 0, 0, 0x05, 0, 0x08, 0x09}, D::in, 8},
      {"the vendor's download", download_cdb(0x1234, 0x5678, 0x09), D::out, 16384},
      {"no data asked for", {0x43, 0x02, 0, 0, 0, 0, 0x05, 0, 0, 0x09}, D::none, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<Script>();
    Pc pc(t);
    Buffer buf;
    ready(pc, buf);
    reg_atapi_max_bytes = 65536;
    // Apart from INQUIRY, the script answers GOOD with no data, so a data-in command succeeds with
    // nothing moved. What counts here is the request, not the transfer.
    EXPECT_EQ(packet(c.cdb, c.direction == D::out ? 1 : 0, 16384, buf), 0);
    ASSERT_EQ(t->seen.size(), 1u);
    std::vector<uint8_t> cdb = c.cdb;
    // Six- and ten-byte commands also reach the transport as the 12 bytes of the ATAPI packet.
    cdb.resize(12, 0);
    EXPECT_EQ(t->seen[0].cdb, cdb);
    EXPECT_EQ(t->seen[0].direction, c.direction);
    EXPECT_EQ(t->seen[0].length, c.length);
    EXPECT_EQ(t->seen[0].data_out.size(), c.direction == D::out ? c.length : 0u);
  }
}

TEST(Passthrough, DataInCutIntoTheHostsBlocks) {
  // 16 KiB of READ (10) under a 2048-byte limit: eight DRQ blocks, the data
  // as the drive gave it; a short answer moves only what came.
  auto t = std::make_shared<Script>();
  ScsiReply read;
  // The i / 256 term makes each 256-byte stretch differ from the others; without it the pattern
  // would repeat, and a DRQ block put in the wrong place would go unnoticed.
  for (int i = 0; i < 16384; ++i) read.data_in.push_back(uint8_t(i * 13 + i / 256));
  // The buffer comes back whole; the residue says how much of it is data.
  ScsiReply short_read = read;
  // A residue of 11384 leaves 5000 bytes of data: two blocks of 2048 and a last one of 904.
  short_read.residue = 16384 - 5000;
  t->answers = {read, short_read};
  Pc pc(t);
  Buffer buf;
  ready(pc, buf);
  reg_atapi_max_bytes = 65536;
  ASSERT_EQ(packet({0x28, 0, 0, 0, 0, 16, 0, 0, 8}, 0, 2048, buf), 0);
  EXPECT_EQ(t->seen.back().length, 16384u);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 16384u);
  EXPECT_TRUE(std::equal(read.data_in.begin(), read.data_in.end(), buf.bytes.begin()));
  // Set again so that the second packet runs under the same bound, whatever the first left in it.
  reg_atapi_max_bytes = 65536;
  ASSERT_EQ(packet({0x28, 0, 0, 0, 0, 16, 0, 0, 8}, 0, 2048, buf), 0);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 5000u);
  EXPECT_EQ(pc.drive().stray_data_accesses(), 0u);
}

TEST(Passthrough, DownloadBlockGoesAsBuiltAndEveryOutcomeComesBack) {
  const struct Case {
    const char *name;
    ScsiReply reply;
    int16_t ec;      // the driver's error code
    uint8_t error;   // error register; for a check condition, the sense key
  } cases[] = {
      {"accepted", good(), REG_EC_NONE, 0x00},
      {"refused, fixed sense", check(valid_sense(0x05, 0x24)), REG_EC_DEVICE_ERROR, 0x50},
      {"refused, descriptor sense", check(descriptor_sense(0x03, 0x0C)), REG_EC_DEVICE_ERROR, 0x30},
      {"check condition, no sense", check({}), REG_EC_DEVICE_ERROR, 0xB0},
      // CHK with the sense key NO SENSE (a drive may so report a short
      // block): the error register holds 00h, and that is no slip.
      {"check condition, NO SENSE", check(valid_sense(0x00, 0x00)), REG_EC_DEVICE_ERROR, 0x00},
      {"status BUSY", [] { ScsiReply r; r.status = 0x08; return r; }(), REG_EC_DEVICE_ERROR, 0xB0},
      {"drive took half", [] { ScsiReply r; r.residue = 8192; return r; }(), REG_EC_DEVICE_ERROR, 0xB0},
      {"transport lost it", outcome(Reply::failed), REG_EC_DEVICE_ERROR, 0xB0},
      {"timed out", outcome(Reply::timed_out), REG_EC_TIMEOUT, 0},
      {"drive gone", outcome(Reply::gone), REG_EC_BUS_FLOATS, 0},
  };
  std::vector<uint8_t> image = random_image(1, 7);
  auto [lin, rot] = image_sums(image);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<Script>();
    t->answers = {c.reply};
    Pc pc(t);
    // A drive that did not answer stays busy: the driver's way past it is
    // that of any drive that hangs.
    if (c.ec == REG_EC_TIMEOUT) pc.allowed = kestrivo::test::slips_past_a_hang(*parse_faults("busy"));
    Buffer buf;
    ready(pc, buf);
    std::copy(image.begin(), image.end(), buf.bytes.begin());
    reg_atapi_max_bytes = 16384;
    uint64_t t0 = pc.m.now_us();
    int16_t rc = packet(download_cdb(lin, rot, 0), 1, 16384, buf);
    ASSERT_EQ(t->seen.size(), 1u);
    const ScsiRequest &r = t->seen[0];
    EXPECT_EQ(r.cdb, download_cdb(lin, rot, 0));
    EXPECT_EQ(r.direction, ScsiDirection::out);
    EXPECT_EQ(r.length, 16384u);
    EXPECT_EQ(r.data_out, image) << "the block, byte for byte";
    EXPECT_EQ(rc != 0, c.ec != REG_EC_NONE);
    EXPECT_EQ(reg_cmd_info.ec, c.ec);
    if (c.ec == REG_EC_NONE || c.ec == REG_EC_DEVICE_ERROR) {
      EXPECT_EQ(reg_cmd_info.er, c.error);
      // DRDY, with DSC at a good end and CHK at a failed one, never both.
      EXPECT_EQ(reg_cmd_info.st, c.ec == REG_EC_DEVICE_ERROR ? 0x41 : 0x50);
      EXPECT_LT(pc.m.now_us() - t0, 1'000'000u);
    }
    if (c.ec == REG_EC_TIMEOUT) {
      EXPECT_GE(pc.m.now_us() - t0, 19'900'000u) << "the driver's bound";
    }
    EXPECT_EQ(pc.drive().stray_data_accesses(), 0u);

    // Afterwards: a reset brings back a drive that did not answer, never
    // one that has gone.
    reg_config();
    EXPECT_EQ(reg_config_info[0], c.ec == REG_EC_BUS_FLOATS ? DEVICE_NONE : DEVICE_ATAPI);
    if (c.ec != REG_EC_BUS_FLOATS) {
      EXPECT_EQ(reg_reset(0, 0), 0);
      EXPECT_EQ(packet({0x00}, 0, 0, buf), 0) << "the next command passes again";
      EXPECT_EQ(t->seen.size(), 2u);
    } else {
      EXPECT_EQ(t->seen.size(), 1u) << "nothing more reaches a drive that is gone";
    }
  }
}

TEST(Passthrough, RequestSenseAfterACheckConditionIsTheKernelsSense) {
  auto t = std::make_shared<Script>();
  std::vector<uint8_t> sense = valid_sense(0x02, 0x3A);  // NOT READY, medium not present
  t->answers = {check(sense)};
  Pc pc(t);
  Buffer buf;
  ready(pc, buf);
  // The check condition hands its sense over together with the status. The drive keeps it for the
  // next REQUEST SENSE, and key 2 shows as 0x20 in the error register.
  EXPECT_NE(packet({0x00}, 0, 0, buf), 0);
  EXPECT_EQ(reg_cmd_info.er, 0x20);
  ASSERT_EQ(packet({0x03, 0, 0, 0, 18}, 0, 64, buf), 0);
  EXPECT_EQ(reg_cmd_info.totalBytesXfer, 18u);
  EXPECT_EQ(std::vector<uint8_t>(buf.bytes.begin(), buf.bytes.begin() + 18), sense);
  EXPECT_EQ(t->seen.size(), 1u) << "answered here";
  // Only once: the next one is the drive's again.
  ASSERT_EQ(packet({0x03, 0, 0, 0, 18}, 0, 64, buf), 0);
  // The kept sense is used up, so this request goes to the transport.
  EXPECT_EQ(t->seen.size(), 2u);
}

TEST(Passthrough, CommandsWhoseDataCannotBeFramedNeverReachTheDrive) {
  const struct {
    const char *name;
    std::vector<uint8_t> cdb;
    // Both refusals carry key 5, illegal request. Code 20h means an unknown operation code; 24h
    // means a bad field in the packet, here 0x03E8 = 1000 sectors or 2,048,000 bytes.
    uint8_t error, asc;
  } cases[] = {
      {"unknown operation code", {0xE7, 1, 2, 3}, 0x50, 0x20},
      {"READ (10) of 1000 sectors", {0x28, 0, 0, 0, 0, 0, 0, 0x03, 0xE8}, 0x50, 0x24},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    auto t = std::make_shared<Script>();
    Pc pc(t);
    Buffer buf;
    ready(pc, buf);
    EXPECT_NE(packet(c.cdb, 0, 2048, buf), 0);
    EXPECT_EQ(reg_cmd_info.ec, REG_EC_DEVICE_ERROR);
    EXPECT_EQ(reg_cmd_info.er, c.error);
    EXPECT_TRUE(t->seen.empty());
    // Counts packets only: the reset and identify of ready() were answered without the transport
    // too, yet this is the first. The REQUEST SENSE below makes it two.
    EXPECT_EQ(pc.drive().answered_here(), 1u);
    // Its sense is made here too.
    ASSERT_EQ(packet({0x03, 0, 0, 0, 18}, 0, 64, buf), 0);
    EXPECT_EQ(buf.bytes[2], 0x05);
    EXPECT_EQ(buf.bytes[12], c.asc);
    EXPECT_TRUE(t->seen.empty());
    EXPECT_EQ(pc.drive().answered_here(), 2u);
  }
}

TEST(Passthrough, ProgramFlashesTheCdrwModelBehindIt) {
  // The model runs on this clock, apart from the clock of the run's machine. It is declared before
  // the target, which is built on a reference to it, and so outlives it here.
  auto clock = make_virtual_clock();
  DriveConfig model = kestrivo::test::cdrw();
  auto target = std::make_shared<CdrwTarget>(*clock, model);
  const std::string image = kestrivo::test::test_image(3);
  WholeRun run({{"KESTRIVO.INI", kTestSettings}, {"FW.CVT", flash_file(image, int32_t(image.size()))}},
               with_drives({{3, passthrough(target)}}), polling());
  // Position 3 is the secondary slave, so this run also covers the second drive of a channel.
  EXPECT_EQ(run.run(choose(3)), kestrivo::machine::Outcome::idle_forever);
  EXPECT_TRUE(has_text(run.last_screen(), "Firmware update complete."))
      << kestrivo::test::dump(run.last_screen());
  // The run does not move the model's clock. It is put 60 seconds on, and run_due() then carries
  // out what has fallen due; the flash can be judged only after both steps, in this order.
  clock->advance_us(60'000'000);
  target->run_due();
  EXPECT_EQ(target->drive().flash_count(), 1);
  EXPECT_EQ(target->drive().flash(), std::vector<uint8_t>(image.begin(), image.end()));
  EXPECT_EQ(target->drive().download_block_numbers(), std::vector<uint8_t>({0, 1, 2}));
  EXPECT_EQ(target->slips(), std::vector<std::string>{}) << "the target drives the model soundly";
}

TEST(Passthrough, TheModelsFaultsComeThroughAsFailures) {
  // A block refused, and a block of which the drive took only half: both
  // end on the failure screen, and nothing is programmed.
  for (const char *faults : {"download:1", "short:1"}) {
    SCOPED_TRACE(faults);
    auto clock = make_virtual_clock();
    auto target = std::make_shared<CdrwTarget>(*clock, kestrivo::test::cdrw(faults));
    const std::string image = kestrivo::test::test_image(3);
    WholeRun run({{"KESTRIVO.INI", kTestSettings}, {"FW.CVT", flash_file(image, int32_t(image.size()))}},
                 with_drives({{0, passthrough(target)}}), polling());
    EXPECT_EQ(run.run(choose(0)), kestrivo::machine::Outcome::idle_forever);
    EXPECT_TRUE(run.first_wait_showing("Failed !") != nullptr);
    EXPECT_TRUE(has_text(run.last_screen(), "Firmware update failed to complete."));
    clock->advance_us(60'000'000);
    // Needed although no programming is expected: without it a flash still pending in the model
    // would go unseen, and the count of 0 would prove nothing.
    target->run_due();
    EXPECT_EQ(target->drive().flash_count(), 0);
    // The image has three blocks; block 2 is missing because the program stops at the failure in
    // block 1.
    EXPECT_EQ(target->drive().download_block_numbers(), std::vector<uint8_t>({0, 1}));
    EXPECT_EQ(target->slips(), std::vector<std::string>{});
  }
}

TEST(Passthrough, ARefusedDownloadEndsOnTheFailureScreen) {
  auto t = std::make_shared<Script>();
  t->inquiry = inquiry_of("QVR     CD-RW PXT5294   1.00");
  t->answers = {};
  // INQUIRY from the data; the first FAh refused as qemu's drives do.
  struct Refusing : Script {
    // Every FAh is refused, not just one, so a single download in `seen` shows that the program
    // stopped by itself. The refusal is recorded here because it never reaches Script::execute,
    // which records the rest.
    ScsiReply execute(const ScsiRequest &r) override {
      if (r.cdb[0] == 0xFA) {
        seen.push_back(r);
        return check(valid_sense(0x05, 0x20));
      }
      return Script::execute(r);
    }
  };
  auto refusing = std::make_shared<Refusing>();
  refusing->inquiry = t->inquiry;
  const std::string image = kestrivo::test::test_image(2);
  WholeRun run({{"KESTRIVO.INI", kTestSettings}, {"FW.CVT", flash_file(image, int32_t(image.size()))}},
               with_drives({{0, passthrough(refusing)}}), polling());
  EXPECT_EQ(run.run(choose(0)), kestrivo::machine::Outcome::idle_forever);
  EXPECT_TRUE(run.first_wait_showing("Failed !") != nullptr || has_text(run.last_screen(), "Failed !"));
  size_t downloads = 0;
  // Each comparison adds 1 or 0. The image has two blocks, so going on after the refusal would
  // bring the count above 1.
  for (const ScsiRequest &r : refusing->seen) downloads += r.cdb[0] == 0xFA;
  EXPECT_EQ(downloads, 1u) << "nothing after the refused block";
}
