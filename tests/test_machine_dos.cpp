// SPDX-License-Identifier: GPL-2.0-or-later
// DOS on the software PC: the current directory as DOS would see it,
// files by handle and as streams (binary and text mode), find first/next,
// the probes, break handling and the heap limit.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "pc/pc.h"
#include "support/machine_dir.h"
#include "support/run_stage.h"
#include "support/temp_dir.h"

using namespace kestrivo::machine;
using kestrivo::test::in_dir;
using kestrivo::test::run_stage;
using kestrivo::test::TempDir;

namespace {

// Stops at the end of the file (0) as well as on an error (-1), so a failed read just gives a
// shorter string. The callers notice by comparing the whole content. For 3000 bytes it makes 428
// full reads, one of 4 bytes, and a last one that returns 0.
std::string read_all(int handle) {
  std::string out;
  char buf[7];  // small, so reads come in pieces
  for (int n; (n = pc_read(handle, buf, sizeof buf)) > 0;) out.append(buf, size_t(n));
  return out;
}

struct DosFixture : ::testing::Test {
  // The literal is split after \x1a because a hex escape takes every hex digit that follows, and
  // the "af" of "after" would be swallowed. The other names are mixed in case, and some do not fit
  // the 8.3 form.
  TempDir dir{{
      {"kestrivo.ini", "[RECORDERS]\r\n\"X\"\r\n\x1a" "after"},
      {"B.CVT", std::string(3000, 'b')},
      {"a.cvt", "aaaa"},
      {"Mixed.Cvt", "m"},
      {"notes.txt", "n"},
      {"longfilename.cvt", "l"},
      {"two.dots.cvt", "t"},
      {"wide.cvtx", "w"},
      {"sp ace.cvt", "s"},
  }};
  TempDir::Snapshot before;
  void SetUp() override {
    // The folder and the link carry fitting 8.3 names, so only their kind can keep them from being
    // found.
    dir.make_dir("SUBDIR.CVT");
    dir.make_symlink("LINK.CVT", "a.cvt");
    dir.set_mtime("a.cvt", 1999, 3, 5, 14, 30, 21);
    // Taken after all the preparation. TearDown compares with it, so every test on this fixture
    // also proves that it left the directory alone.
    before = dir.snapshot();
  }
  void TearDown() override { EXPECT_TRUE(dir.unchanged_since(before)); }
};

// A folder that is not FAT: names matched without regard to case, cut to
// 8.3 as DOS cuts them, long names under their aliases.
TEST_F(DosFixture, NamesResolveAsOnDosAndLongNamesByTheirAliases) {
  Machine m(in_dir(dir));
  MachineScope scope(m);
  const struct {
    const char *name;
    bool found;
  } cases[] = {
      {"KESTRIVO.INI", true}, {"kestrivo.ini", true}, {"KeStRiVo.InI", true},
      {"A.CVT", true},        {"b.cvt", true},        {"MIXED.CVT", true},
      {"A.CVTX", true},       {"A:\\A.CVT", true},     {"\\B.CVT", true},
      {"KESTRIVO1.INI", true}, {"LONGFI~1.CVT", true}, {"wide~1.cvt", true},
      {"LONGFILENAME.CVT", false}, {"longfilename.cvt", false}, {"LONGFILE.CVT", false},
      {"TWO.DOTS.CVT", false}, {"WIDE.CVTX", false},  {"SP ACE.CVT", false},
      {"SUBDIR.CVT", false},  {"LINK.CVT", false},    {"NONE.CVT", false},
      {"", false},            {"..", false},          {"../a.cvt", false},
  };
  for (const auto &c : cases) {
    int h = pc_open(c.name, PC_O_RDONLY);
    EXPECT_EQ(h >= 0, c.found) << c.name;
    if (h >= 0) {
      EXPECT_EQ(pc_close(h), 0);
    }
    PcFile *f = pc_fopen(c.name, "rb");
    EXPECT_EQ(f != nullptr, c.found) << c.name;
    if (f) pc_fclose(f);
  }
  EXPECT_EQ(m.dos().files().open_count(), 0);
}

TEST_F(DosFixture, HandlesReadTheBytesAndRefuseWriting) {
  Machine m(in_dir(dir));
  MachineScope scope(m);
  int h = pc_open("B.CVT", PC_O_RDONLY);
  ASSERT_GE(h, 5);  // 0-4 are the standard handles
  EXPECT_EQ(read_all(h), std::string(3000, 'b'));
  EXPECT_EQ(pc_read(h, nullptr, 0), 0);
  EXPECT_EQ(pc_close(h), 0);
  EXPECT_EQ(pc_close(h), -1);
  // The closed handle is refused before the null buffer could matter.
  EXPECT_EQ(pc_read(h, nullptr, 1), -1);
  EXPECT_EQ(pc_open("A.CVT", 1), -1);  // write
  EXPECT_EQ(pc_open("A.CVT", 2), -1);  // read/write
  for (const char *mode : {"w", "wb", "r+", "a", "rb+"}) EXPECT_EQ(pc_fopen("A.CVT", mode), nullptr) << mode;
  // A process has 20 handles, 5 of them standard.
  std::vector<int> open;
  // Opens the same file until the table is full. The first -1 ends the loop, after 20 - 5 = 15
  // handles.
  for (int h2; (h2 = pc_open("A.CVT", PC_O_RDONLY)) >= 0;) open.push_back(h2);
  EXPECT_EQ(open.size(), 15u);
  for (int h2 : open) pc_close(h2);
}

TEST_F(DosFixture, TextStreamsDropCarriageReturnsAndEndAtCtrlZ) {
  Machine m(in_dir(dir));
  MachineScope scope(m);
  // Plain "r" must behave as text mode, the same as "rt".
  for (const char *mode : {"r", "rt"}) {
    PcFile *f = pc_fopen("KESTRIVO.INI", mode);
    ASSERT_NE(f, nullptr);
    std::string text;
    EXPECT_EQ(pc_feof(f), 0);
    for (int c; (c = pc_fgetc(f)) >= 0;) text.push_back(char(c));
    EXPECT_EQ(text, "[RECORDERS]\n\"X\"\n") << mode;
    // The Ctrl-Z counts as the end although "after" still follows it on disk, and further reads
    // stay at the end.
    EXPECT_EQ(pc_feof(f), 1);
    EXPECT_EQ(pc_fgetc(f), -1);
    pc_fclose(f);
  }
  PcFile *f = pc_fopen("KESTRIVO.INI", "rb");
  char buf[64] = {};
  // Binary mode gives every byte: 11 + 2 for the first line, 3 + 2 for the second, the Ctrl-Z and
  // the 5 letters after it make 24. The short count also sets the end mark.
  EXPECT_EQ(pc_fread(buf, 1, sizeof buf, f), 24u);
  EXPECT_EQ(std::string(buf, 24), "[RECORDERS]\r\n\"X\"\r\n\x1a" "after");
  EXPECT_EQ(pc_feof(f), 1);
  pc_fclose(f);
  f = pc_fopen("KESTRIVO.INI", "rt");
  EXPECT_EQ(pc_fread(buf, 4, 10, f), 4u);  // 16 characters: 4 whole items
  pc_fclose(f);
}

// Reads on one stream that cross the 4 KiB cache of byte reads in every way:
// byte reads, small and large block reads interleaved, a CR/LF pair split
// at the cache's edge, a Ctrl-Z in a later part, an end on the edge.
TEST(MachineDos, StreamsLargerThanTheCacheReadTheSameBytesWhateverTheReadSizes) {
  std::string binary(3 * 4096 + 123, '\0');
  // i * 7 alone repeats every 256 bytes, so all 4096-byte parts would look alike and a read from
  // the wrong part would go unnoticed. The i / 251 term shifts the pattern from one part to the
  // next.
  for (size_t i = 0; i < binary.size(); ++i) binary[i] = char(i * 7 + i / 251);
  std::string text;
  while (text.size() < 4095) text += "line\r\n";
  // Cutting at 4095 leaves "lin" at the end, since 682 whole lines take 4092 bytes. The CR added
  // next is byte 4095, the last of the first cache part, and its LF is byte 4096, the first of the
  // second.
  text.resize(4095);
  text += "\r\nedge";
  while (text.size() < 9000) text += "more text\r\n";
  const std::string shown_text = [&] {
    std::string out;
    for (char c : text) if (c != '\r') out.push_back(c);
    return out;
  }();
  // Added after shown_text was made, so the expected text ends where the Ctrl-Z will stand.
  text += "\x1a" "after the end";
  // EDGE.BIN is exactly two cache parts long, so its end coincides with the end of a part.
  TempDir dir{{{"BIG.BIN", binary}, {"EDGE.BIN", std::string(8192, 'e')}, {"BIG.TXT", text}}};
  Machine m(in_dir(dir));
  MachineScope scope(m);

  // Read sizes in turn (0: one pc_fgetc) until the stream ends.
  auto read_with = [](PcFile *f, const std::vector<size_t> &sizes) {
    std::string out;
    // Goes through the sizes in a circle until a read comes up short. With {0, 4096} on EDGE.BIN
    // the reads give 1, 4096, 1 and then 4094 of 4096, which ends the loop.
    for (size_t k = 0;; ++k) {
      size_t size = sizes[k % sizes.size()];
      if (size == 0) {
        int c = pc_fgetc(f);
        if (c < 0) break;
        out.push_back(char(c));
      } else {
        std::string buf(size, '?');
        size_t n = pc_fread(buf.data(), 1, size, f);
        out.append(buf, 0, n);
        if (n < size) break;
      }
    }
    EXPECT_EQ(pc_feof(f), 1);
    EXPECT_EQ(pc_fgetc(f), -1);
    return out;
  };
  // In the binary files the second pattern reads 1 + 4094 + 1 = 4096 bytes, exactly to the edge.
  // Its next single byte is then the first of the following part, and the 4097-byte block starts
  // one past the edge.
  const struct {
    const char *name;
    std::vector<size_t> sizes;
  } patterns[] = {
      {"bytes only", {0}},
      {"one byte, then up to the cache's edge", {0, 4094, 1, 0, 4097, 3}},
      {"bytes and large blocks", {0, 0, 0, 16384}},
      {"blocks of the cache's size, misaligned", {0, 4096}},
      {"small blocks across the edges", {2, 0, 5, 1000}},
      {"one read of everything", {65536}},
  };
  for (const auto &p : patterns) {
    SCOPED_TRACE(p.name);
    PcFile *f = pc_fopen("BIG.BIN", "rb");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(read_with(f, p.sizes), binary);
    pc_fclose(f);
    f = pc_fopen("EDGE.BIN", "rb");
    EXPECT_EQ(read_with(f, p.sizes), std::string(8192, 'e'));
    pc_fclose(f);
    f = pc_fopen("BIG.TXT", "rt");
    EXPECT_EQ(read_with(f, p.sizes), shown_text);
    pc_fclose(f);
  }
  // Handles are not cached: pieces of odd sizes, the whole file.
  int h = pc_open("BIG.BIN", PC_O_RDONLY);
  EXPECT_EQ(read_all(h), binary);
  EXPECT_EQ(pc_read(h, nullptr, 1), 0);  // at the end: no byte, no fault
  pc_close(h);
  EXPECT_EQ(m.dos().files().open_count(), 0);
}

// Counts the entries of /proc/self/fd, so it needs Linux. The descriptor used for listing is
// counted as well, in each call alike, so only differences between two calls mean anything.
size_t host_fds() {
  size_t n = 0;
  for ([[maybe_unused]] auto &e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

TEST(MachineDos, HostFilesAreClosedByCloseAtTheRunsEndAndWithTheMachine) {
  TempDir dir(std::map<std::string, std::string>{{"A.CVT", "aaaa"}, {"B.TXT", "b\r\nb"}});
  const size_t before = host_fds();
  {
    Machine m(in_dir(dir));
    MachineScope scope(m);
    // More opens than a host process may usually hold files (1024).
    for (int i = 0; i < 1100; ++i) {
      int h = pc_open("A.CVT", PC_O_RDONLY);
      ASSERT_GE(h, 0) << i;
      char c;
      EXPECT_EQ(pc_read(h, &c, 1), 1);
      ASSERT_EQ(pc_close(h), 0);
      PcFile *f = pc_fopen("B.TXT", "r");
      ASSERT_NE(f, nullptr) << i;
      EXPECT_EQ(pc_fgetc(f), 'b');
      pc_fclose(f);
    }
    EXPECT_EQ(host_fds(), before);

    // A run that ends with files open: DOS closes them, and open_count()
    // still tells that the program left them open.
    int h = pc_open("A.CVT", PC_O_RDONLY);
    PcFile *f = pc_fopen("B.TXT", "r");
    EXPECT_EQ(pc_fgetc(f), 'b');
    EXPECT_EQ(host_fds(), before + 2);
    int not_from_heap;
    // Freeing an address that is not from the heap ends the run by an exception. It serves here as
    // a way to stop a program in the middle with files open.
    EXPECT_THROW(pc_free(&not_from_heap), RunEnded);
    EXPECT_EQ(host_fds(), before);
    EXPECT_EQ(m.dos().files().open_count(), 2);
    char c;
    // The numbers the old program held are dead after the end of its run: reads fail instead of
    // reaching a closed host file.
    EXPECT_EQ(pc_read(h, &c, 1), -1);
    EXPECT_EQ(pc_fgetc(f), -1);
    EXPECT_EQ(pc_feof(f), 0);  // an error, not the end

    // The next run starts with every handle free.
    Outcome outcome = run_stage(m, [&] {
      EXPECT_EQ(m.dos().files().open_count(), 0);
      std::vector<int> open;
      for (int h2; (h2 = pc_open("A.CVT", PC_O_RDONLY)) >= 0;) open.push_back(h2);
      EXPECT_EQ(open.size(), 15u);
      EXPECT_EQ(read_all(open.back()), "aaaa");
      // Each of the 15 handles holds a host file of its own, even though all name the same one.
      EXPECT_EQ(host_fds(), before + 15);
      // Leaves without closing anything, so the count after the run shows that the exit did it.
      pc_exit(0);
    });
    EXPECT_EQ(outcome, Outcome::exited);
    EXPECT_EQ(host_fds(), before);

    // And a machine that goes holds none.
    MachineScope again(m);
    // The handle and the stream are dropped on purpose, so nothing but the machine's destruction
    // at the end of this block can close them.
    pc_open("A.CVT", PC_O_RDONLY);
    pc_fopen("B.TXT", "rb");
    EXPECT_EQ(host_fds(), before + 2);
  }
  EXPECT_EQ(host_fds(), before);
}

// Sorted by the 8.3 names, a folder that is not FAT having no order of its
// own; aliases numbered in the host names' order.
TEST_F(DosFixture, FindListsNormalFilesOfThePatternInNameOrder) {
  Machine m(in_dir(dir));
  MachineScope scope(m);
  PcFfblk blk;
  std::vector<std::string> names;
  for (int r = pc_findfirst("*.CVT", &blk, PC_FA_NORMAL); r == 0; r = pc_findnext(&blk))
    names.push_back(blk.ff_name);
  const std::vector<std::string> cvt = {"A.CVT",       "B.CVT",        "LONGFI~1.CVT", "MIXED.CVT",
                                        "SPACE~1.CVT", "TWODOT~1.CVT", "WIDE~1.CVT"};
  EXPECT_EQ(names, cvt);
  EXPECT_EQ(pc_findnext(&blk), -1);  // and it stays over

  ASSERT_EQ(pc_findfirst("a.cvt", &blk, 0), 0);
  EXPECT_EQ(blk.ff_fsize, 4);
  EXPECT_EQ(blk.ff_fdate, (19 << 9) | (3 << 5) | 5);
  EXPECT_EQ(blk.ff_ftime, (14 << 11) | (30 << 5) | 10);
  EXPECT_EQ(blk.ff_attrib & 0x10, 0);

  const struct {
    const char *pattern;
    std::vector<std::string> names;
  } patterns[] = {
      {"?.CVT", {"A.CVT", "B.CVT"}},
      {"*.INI", {"KESTRIVO.INI"}},
      {"*.C*", cvt},
      {"*.CVTX", cvt},
      {"*", {}},  // no extension
      {"*.XYZ", {}},
  };
  for (const auto &p : patterns) {
    std::vector<std::string> got;
    for (int r = pc_findfirst(p.pattern, &blk, 0); r == 0; r = pc_findnext(&blk)) got.push_back(blk.ff_name);
    EXPECT_EQ(got, p.names) << p.pattern;
  }
  // Folders only when the search asks for them.
  names.clear();
  for (int r = pc_findfirst("*.CVT", &blk, 0x10); r == 0; r = pc_findnext(&blk)) names.push_back(blk.ff_name);
  EXPECT_EQ(names, (std::vector<std::string>{"A.CVT", "B.CVT", "LONGFI~1.CVT", "MIXED.CVT", "SPACE~1.CVT",
                                             "SUBDIR.CVT", "TWODOT~1.CVT", "WIDE~1.CVT"}));
}

// Aliases as a FAT driver makes them: the first letters, ~ and the first
// number not taken, numbered in the host names' byte order; past ~9 the
// letters make room for the number.
TEST(MachineDos, LongNamesGetTheFirstFreeAliasInTheHostNamesOrder) {
  std::vector<std::pair<std::string, std::string>> files = {{"FIRMWA~1.CVT", "taken"}};
  for (int i = 10; i <= 20; ++i) files.push_back({"firmware-1." + std::to_string(i) + ".cvt", std::to_string(i)});
  TempDir dir;
  for (const auto &[name, bytes] : files) dir.write(name, bytes);
  Machine m(in_dir(dir));
  MachineScope scope(m);
  PcFfblk blk;
  std::vector<std::string> names;
  for (int r = pc_findfirst("*.CVT", &blk, 0); r == 0; r = pc_findnext(&blk)) names.push_back(blk.ff_name);
  EXPECT_EQ(names, (std::vector<std::string>{"FIRMWA~1.CVT", "FIRMWA~2.CVT", "FIRMWA~3.CVT", "FIRMWA~4.CVT",
                                             "FIRMWA~5.CVT", "FIRMWA~6.CVT", "FIRMWA~7.CVT", "FIRMWA~8.CVT",
                                             "FIRMWA~9.CVT", "FIRMW~10.CVT", "FIRMW~11.CVT", "FIRMW~12.CVT"}));
  const struct {
    const char *name, *bytes;
  } opens[] = {{"FIRMWA~1.CVT", "taken"}, {"FIRMWA~2.CVT", "10"}, {"FIRMWA~9.CVT", "17"}, {"FIRMW~12.CVT", "20"}};
  for (const auto &o : opens) {
    int h = pc_open(o.name, PC_O_RDONLY);
    ASSERT_GE(h, 0) << o.name;
    EXPECT_EQ(read_all(h), o.bytes) << o.name;
    pc_close(h);
  }
}

TEST(MachineDos, ProbesAnswerAsTheEnvironmentWould) {
  // The version has the minor number in the high byte: 0x1606 is 6.22, and 20.30 gives 0x1E14. A
  // multiplex call that nobody answers returns its own number, so 0x160A unchanged means no
  // Windows. An answer of 0xFF to the date probe is the refusal of an invalid date.
  const struct {
    const char *name;
    MachineOptions options;
    uint8_t set_date;
    uint16_t version;
    uint16_t multiplex;
  } cases[] = {
      {"plain DOS", {}, 0xFF, 0x1606, 0x160A},
      {"DESQview", {.desqview = true}, 0x00, 0x1606, 0x160A},
      {"Windows", {.windows = true}, 0xFF, 0x1606, 0x0000},
      {"OS/2 box", {.dos_major = 20, .dos_minor = 30}, 0xFF, 0x1E14, 0x160A},
  };
  for (const auto &c : cases) {
    Machine m(c.options);
    MachineScope scope(m);
    EXPECT_EQ(pc_dos_set_date_probe(0x4445, 0x5351), c.set_date) << c.name;
    EXPECT_EQ(pc_dos_version(), c.version) << c.name;
    EXPECT_EQ(pc_multiplex(0x160A), c.multiplex) << c.name;
    EXPECT_EQ(pc_multiplex(0x1600), 0x1600) << c.name;
  }
}

TEST(MachineDos, StandardOutputIsKept) {
  Machine m;
  MachineScope scope(m);
  pc_stdout_write("one\n", 4);
  pc_stdout_write("two", 3);
  EXPECT_EQ(m.dos().stdout_text(), "one\ntwo");
}

// Handlers are plain functions without captures, so what they share with the test has to be
// global. The count is set back for every case.
int breaks;
void keep_running() { ++breaks; }
PcVector bios_keyboard;
// Passes each keyboard interrupt on to the saved handler, so that keys still arrive while the
// program has the vector.
void chain_keyboard() { pc_call_vector(bios_keyboard); }

TEST(MachineDos, CtrlCEndsTheProgramAtABreakCheckUnlessItHandlesInt23) {
  const struct {
    const char *name;
    bool break_on;
    const char *key;
    bool own_handler;
    bool hook_keyboard;
    Outcome outcome;
  } cases[] = {
      {"Ctrl-C, output checks", false, "CTRL-C", false, false, Outcome::break_terminated},
      {"Ctrl-Break, output checks", false, "CTRL-BREAK", false, false, Outcome::break_terminated},
      {"program handler keeps running", false, "CTRL-C", true, false, Outcome::exited},
      {"with the keyboard hooked", false, "CTRL-BREAK", false, true, Outcome::break_terminated},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Machine m(MachineOptions{.break_on = c.break_on});
    breaks = 0;
    Outcome outcome = run_stage(m, [&] {
      if (c.own_handler) pc_setvect(PC_VECTOR_CTRL_BREAK, pc_handler_vector(keep_running));
      bios_keyboard = pc_getvect(PC_VECTOR_KEYBOARD);
      if (c.hook_keyboard) pc_setvect(PC_VECTOR_KEYBOARD, pc_handler_vector(chain_keyboard));
      m.press(key_named(c.key));
      pc_kbd_peek(nullptr);
      pc_stdout_write("x", 1);
      pc_exit(0);
    });
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_EQ(m.run().ended_with_keyboard_hooked(), c.hook_keyboard);
    EXPECT_EQ(breaks, c.own_handler ? 1 : 0);
    EXPECT_NE(m.dos().stdout_text().find("^C"), std::string::npos);
  }
}

TEST(MachineDos, OnlyBreakOnMakesOtherDosCallsCheckAndTheConsoleReadNever) {
  for (bool on : {false, true}) {
    Machine m(MachineOptions{.break_on = on});
    Outcome outcome = run_stage(m, [&] {
      m.press(key_named("CTRL-BREAK"));
      m.press(key_named("a"));
      EXPECT_EQ(pc_getch(), 0);  // DOS 07h: the Ctrl-Break keystroke, no check
      // An ordinary DOS call with the break still pending. With break_on the run ends here.
      // Without it the call makes no check and pc_exit is reached.
      pc_time_seconds();
      pc_exit(0);
    });
    EXPECT_EQ(outcome, on ? Outcome::break_terminated : Outcome::exited) << on;
  }
}

// A stream used after its close would crash a PC: the run ends as a fault
// that names the misuse, whichever call it was.
TEST_F(DosFixture, AStreamUsedAfterItsCloseEndsTheRunAsAFault) {
  const struct {
    const char *misuse;
    void (*use)(PcFile *f);
  } cases[] = {
      {"pc_fread on a stream that is not open", [](PcFile *f) { char c; pc_fread(&c, 1, 1, f); }},
      {"pc_fgetc on a stream that is not open", [](PcFile *f) { pc_fgetc(f); }},
      {"pc_feof on a stream that is not open", [](PcFile *f) { pc_feof(f); }},
      {"pc_fclose on a stream that is not open", [](PcFile *f) { pc_fclose(f); }},
  };
  for (const auto &c : cases) {
    Machine m(in_dir(dir));
    MachineScope scope(m);
    PcFile *f = pc_fopen("A.CVT", "rb");
    ASSERT_NE(f, nullptr);
    pc_fclose(f);
    EXPECT_THROW(c.use(f), RunEnded) << c.misuse;
    EXPECT_EQ(m.run().outcome(), Outcome::fault) << c.misuse;
    EXPECT_EQ(m.run().end_message(), c.misuse);
  }
}

TEST(MachineDos, HeapHonoursItsLimit) {
  Machine m(MachineOptions{.heap_limit = 5000});
  MachineScope scope(m);
  void *a = pc_malloc(4000);
  ASSERT_NE(a, nullptr);
  // One byte too many: 4000 + 1001 = 5001. The next request brings the total to exactly 5000,
  // which is still allowed.
  EXPECT_EQ(pc_malloc(1001), nullptr);
  void *b = pc_malloc(1000);
  EXPECT_NE(b, nullptr);
  EXPECT_EQ(m.heap().in_use(), 5000u);
  pc_free(a);
  // The freed 4000 bytes can be had again in full while b is still held, which leaves two blocks.
  EXPECT_NE(pc_malloc(4000), nullptr);
  EXPECT_EQ(m.heap().blocks(), 2u);
  // Freeing null is allowed and does nothing, unlike the foreign address below, which ends the
  // run.
  pc_free(nullptr);
  int not_from_heap;
  EXPECT_THROW(pc_free(&not_from_heap), RunEnded);
}

}  // namespace
