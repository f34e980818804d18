// SPDX-License-Identifier: GPL-2.0-or-later
// The firmware file: both checksums and the header test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/machine_dir.h"

using kestrivo::machine::Machine;
using kestrivo::machine::MachineScope;

namespace {

// One input with the running values before it and after it. Start values other than zero show that
// a sum continues from what it is given.
struct ChecksumCase {
  const char *name;
  std::vector<uint8_t> bytes;
  uint16_t start_linear, start_rotated;
  uint16_t linear, rotated;
};

// A failing case names itself, not its bytes.
void PrintTo(const ChecksumCase &c, std::ostream *os) { *os << c.name; }

std::vector<uint8_t> repeat(uint8_t b, size_t n) { return std::vector<uint8_t>(n, b); }

// The fixture holds no state and only carries the parameter. Its cases run under the prefix
// Table/, which keeps them apart from the plain Checksums tests below.
class Checksums : public ::testing::TestWithParam<ChecksumCase> {};

// Both functions update the running value in place. The linear sum adds the bytes modulo 65536:
// 257 bytes of FFh give 65535, and one more wraps it to 00FEh. The rotated sum turns the value
// right by one bit before each addition. For "abc" it goes 0061h, then 8030h + 62h = 8092h, then
// 4049h + 63h = 40ACh.
TEST_P(Checksums, MatchTheWorkedValues) {
  const ChecksumCase &c = GetParam();
  uint16_t lin = c.start_linear, rot = c.start_rotated;
  calculate_cs_linear(&lin, c.bytes.data(), int32_t(c.bytes.size()));
  calculate_cs_rotated(&rot, c.bytes.data(), int32_t(c.bytes.size()));
  EXPECT_EQ(lin, c.linear);
  EXPECT_EQ(rot, c.rotated);
}

// The rotated value is the 16-bit BSD sum, so the cases beyond the worked
// ones were checked against it.
INSTANTIATE_TEST_SUITE_P(
    Table, Checksums,
    ::testing::Values(
        ChecksumCase{"abc", {0x61, 0x62, 0x63}, 0, 0, 0x0126, 0x40AC},
        ChecksumCase{"ff_257_wraps_linear", repeat(0xFF, 257), 0, 0, 0xFFFF, 0xF2FC},
        ChecksumCase{"ff_258", repeat(0xFF, 258), 0, 0, 0x00FE, 0x7A7D},
        ChecksumCase{"one_onto_ffff", {0x01}, 0xFFFF, 0xFFFF, 0x0000, 0x0000},
        ChecksumCase{"high_byte_adds_unsigned", {0x80}, 0, 0, 0x0080, 0x0080},
        ChecksumCase{"zero_block", repeat(0x00, 16384), 0, 0, 0x0000, 0x0000},
        ChecksumCase{"ff_block", repeat(0xFF, 16384), 0, 0, 0xC000, 0x61DD},
        ChecksumCase{"empty_keeps_running_value", {}, 0x1234, 0xABCD, 0x1234, 0xABCD}),
    [](const auto &info) { return std::string(info.param.name); });

// A caller may feed a file block by block, so no state may be lost or added at a cut.
TEST(Checksums, PiecesGiveTheSameValueAsOneCall) {
  std::vector<uint8_t> data(40000);
  // The shifted term changes every 128 bytes, so the data does not simply repeat with a period of
  // 256.
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i * 37 + (i >> 7));
  uint16_t lin_whole = 0, rot_whole = 0;
  calculate_cs_linear(&lin_whole, data.data(), int32_t(data.size()));
  calculate_cs_rotated(&rot_whole, data.data(), int32_t(data.size()));

  for (size_t piece : {size_t(1), size_t(2), size_t(3), size_t(16384), size_t(39999)}) {
    uint16_t lin = 0, rot = 0;
    for (size_t at = 0; at < data.size(); at += piece) {
      // The last piece may be shorter: with 16384 the pieces are 16384, 16384 and 7232 bytes, with
      // 39999 the second one is a single byte.
      int32_t n = int32_t(std::min(piece, data.size() - at));
      calculate_cs_linear(&lin, data.data() + at, n);
      calculate_cs_rotated(&rot, data.data() + at, n);
    }
    EXPECT_EQ(lin, lin_whole) << "piece " << piece;
    EXPECT_EQ(rot, rot_whole) << "piece " << piece;
  }
}

// Lengths are signed, so a negative one must count as empty and not turn into a huge unsigned
// count that reads past the single byte here.
TEST(Checksums, NegativeLengthChangesNothing) {
  const uint8_t b[1] = {0x55};
  uint16_t lin = 0x0102, rot = 0x0304;
  calculate_cs_linear(&lin, b, -1);
  calculate_cs_rotated(&rot, b, INT32_MIN);
  EXPECT_EQ(lin, 0x0102);
  EXPECT_EQ(rot, 0x0304);
}

// ------------------------------------------------------------ the file

// The shared header builder, as the bytes these cases cut and write.
std::vector<uint8_t> header(std::string_view sig, int32_t len) {
  const std::string h = kestrivo::test::flash_header(len, sig);
  return {h.begin(), h.end()};
}

const std::string kSig(kestrivo::test::kFlashSignature);

// The complete small file: one block of FFh and its two checksums.
std::vector<uint8_t> example_file() {
  std::vector<uint8_t> f = header(kSig, 16384);
  f.insert(f.end(), 16384, 0xFF);
  // The linear sum C000h, then the rotated sum 61DDh, each low byte first. These are the values of
  // the ff_block case above.
  for (uint8_t b : {0x00, 0xC0, 0xDD, 0x61}) f.push_back(b);
  return f;
}

// The order of the members matters: the machine is built on the directory and the scope on the
// machine, and they are torn down in reverse.
class FlashFileTest : public ::testing::Test {
 protected:
  FlashFileTest() : m_(kestrivo::test::in_dir(dir_)), scope_(m_) {}
  void write(const std::string &name, const std::vector<uint8_t> &bytes) {
    // The size is passed along because the contents hold zero bytes, which would end a C string
    // early.
    dir_.write(name, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
  }
  kestrivo::test::TempDir dir_;
  Machine m_;
  MachineScope scope_;
};

TEST_F(FlashFileTest, ExampleFileLayoutAndChecksums) {
  const std::vector<uint8_t> f = example_file();
  // 36 bytes of header, 16384 of data and 4 of checksums.
  ASSERT_EQ(f.size(), 16424u);
  write("FW.CVT", f);
  EXPECT_EQ(CheckFlashFile("FW.CVT"), 16384);
  EXPECT_EQ(CheckFlashFile("fw.cvt"), 16384);  // DOS names ignore case

  uint16_t lin = 0, rot = 0;
  // The sums cover the data alone, so they start behind the 36-byte header and stop before the
  // stored checksums at 16420.
  calculate_cs_linear(&lin, f.data() + 36, 16384);
  calculate_cs_rotated(&rot, f.data() + 36, 16384);
  EXPECT_EQ(lin, uint16_t(f[16420] | f[16421] << 8));
  EXPECT_EQ(rot, uint16_t(f[16422] | f[16423] << 8));
  EXPECT_EQ(m_.dos().files().open_count(), 0);
}

TEST_F(FlashFileTest, HeaderTestTable) {
  std::string sig_tail_garbage = kSig;
  // Seven characters fill bytes 25 to 31, the tail that the header test ignores.
  sig_tail_garbage.replace(25, std::string::npos, "1234567");
  std::string sig_more_text = kSig;
  sig_more_text[24] = 'X';
  std::string sig_case = kSig;
  sig_case[0] = 'q';
  std::string sig_no_eof_mark = kSig;
  sig_no_eof_mark[23] = '\0';

  std::vector<uint8_t> just_header = header(kSig, 16384);
  std::vector<uint8_t> short_by_one(just_header.begin(), just_header.end() - 1);
  // Bytes 0 to 24 are all that is compared, but the file ends before the length, so it is still
  // refused.
  std::vector<uint8_t> only_signature(just_header.begin(), just_header.begin() + 25);

  const struct {
    const char *name;
    std::vector<uint8_t> bytes;
    int32_t result;
  } cases[] = {
      {"bytes 25-31 never examined", header(sig_tail_garbage, 32768), 32768},
      {"byte 24 not zero", header(sig_more_text, 16384), 0},
      {"letter case differs", header(sig_case, 16384), 0},
      {"signature cut before 1Ah", header(sig_no_eof_mark, 16384), 0},
      {"len zero", header(kSig, 0), 0},
      {"len negative is returned", header(kSig, -16384), -16384},
      {"len not a block multiple", header(kSig, 20000), 20000},
      {"header alone is enough", just_header, 16384},
      {"35 bytes", short_by_one, 0},
      {"signature only", only_signature, 0},
      {"empty file", {}, 0},
  };
  // The result is the header's length as it stands, even when negative or no multiple of a block;
  // whether it is usable is for FlashLenHoldsBlocks to say. A result of 0 means a refused header,
  // a length of 0 or, as the last check shows, no file at all. The data is not looked at either,
  // so a bare header passes. Refused files must be closed too.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    write("T.CVT", c.bytes);
    EXPECT_EQ(CheckFlashFile("T.CVT"), c.result);
    EXPECT_EQ(m_.dos().files().open_count(), 0);
  }
  EXPECT_EQ(CheckFlashFile("MISSING.CVT"), 0);
}

// The answer is yes or no, not a number of blocks: 32768 gives 1 as 16384 does. A remainder does
// no harm as long as one whole block is there, so 20000 passes and 16383 does not.
TEST(FlashLen, OnlyWholeBlocksCount) {
  for (int32_t len : {INT32_MIN, -16384, -1, 0, 1, 1024, 16383}) EXPECT_EQ(FlashLenHoldsBlocks(len), 0) << len;
  for (int32_t len : {16384, 16385, 20000, 32768, INT32_MAX}) EXPECT_EQ(FlashLenHoldsBlocks(len), 1) << len;
}

}  // namespace
