// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-sim's inputs and outputs: the machine file, the key script and
// the screen dumps.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/key_script.h"
#include "app/machine_file.h"
#include "app/screen_dump.h"

namespace kestrivo::app {
namespace {

namespace ide = machine::ide;

// Checks three text formats by calling their parsers and formatter directly, without starting the
// simulator. The machine-file tests go through parse, which fixes the file name that starts each
// error message and the folder that relative flash paths are joined to. The key-script tests
// compare tokens with absolute times in microseconds. The dump tests check the text made for one
// screen, then the numbered files a ScreenDumper writes. The tests share no state, and those that
// write to disk make a folder of their own under /tmp and delete it at the end.
SimPc parse(const std::string &text) { return parse_machine_file(text, "m.toml", "/pcs"); }

TEST(MachineFile, ReadsEveryKey) {
  const SimPc pc = parse(R"(
[pc]
display = "mono"
dos_version = "20.30"
desqview = true
windows = true
[tertiary]
base = 0x1E8
irq = 11
[[drive]]
position = 2
type = "cdrw"
vendor = "KESTRIVO"
product = "CD-RW 4X4X24"
revision = "1.00"
new_revision = "1.10"
flash = "drive2.bin"
program_seconds = 30
fault = "download:5"
[[drive]]
position = 0
type = "disk"
[[drive]]
position = 5
type = "cdrw"
fault = "busy:3,no-irq"
product = "CD\u001b[2J\u0007"
)");
  EXPECT_TRUE(pc.mono);
  EXPECT_EQ(pc.dos_major, 20);
  EXPECT_EQ(pc.dos_minor, 30);
  EXPECT_TRUE(pc.desqview);
  EXPECT_TRUE(pc.windows);
  ASSERT_EQ(pc.ide.channels.size(), 3u);
  EXPECT_EQ(pc.ide.channels[2].base, 0x1E8);
  // The file gives only the base; the control port is derived from it: 0x1E8 + 0x206 = 0x3EE, the
  // same distance as from 0x1F0 to 0x3F6 on a standard primary channel.
  EXPECT_EQ(pc.ide.channels[2].control, 0x1E8 + 0x206);
  EXPECT_EQ(pc.ide.channels[2].irq, 11);
  // Two positions share a channel: position 2 is channel 2 / 2 = 1, device 2 % 2 = 0, and position
  // 5 further down is channel 2, device 1.
  const ide::DriveConfig &d = pc.ide.channels[1].device[0];
  EXPECT_EQ(d.kind, ide::Kind::cdrw);
  EXPECT_EQ(d.vendor, "KESTRIVO");
  EXPECT_EQ(d.product, "CD-RW 4X4X24");
  EXPECT_EQ(d.revision, "1.00");
  EXPECT_EQ(d.new_revision, "1.10");
  EXPECT_EQ(d.flash_file, std::filesystem::path("/pcs/drive2.bin"));
  // Seconds in the file become microseconds: 30 * 1000000.
  EXPECT_EQ(d.timing.programming_us, 30000000u);
  EXPECT_EQ(d.faults.download_block, 5);
  EXPECT_EQ(pc.ide.channels[0].device[0].kind, ide::Kind::ata_disk);
  // No table names position 1, so that slot stays empty.
  EXPECT_EQ(pc.ide.channels[0].device[1].kind, ide::Kind::none);
  const ide::DriveConfig &t = pc.ide.channels[2].device[1];
  EXPECT_EQ(t.kind, ide::Kind::cdrw);
  // One fault string may hold several faults separated by commas; both parts of "busy:3,no-irq"
  // must take effect.
  EXPECT_EQ(t.faults.busy_from, 3u);
  EXPECT_TRUE(t.faults.no_irq);
  EXPECT_EQ(t.product, "CD\x1b[2J\x07");  // a drive may report control codes
  EXPECT_EQ(t.new_revision, t.revision);  // unchanged unless given
}

TEST(MachineFile, DefaultsAndTheBuiltInPc) {
  // Empty text is a valid machine file, and what it yields are the defaults.
  const SimPc empty = parse("");
  EXPECT_FALSE(empty.mono);
  EXPECT_EQ(empty.dos_major, 6);
  EXPECT_EQ(empty.dos_minor, 22);
  EXPECT_EQ(empty.ide.channels.size(), 2u);  // no tertiary card
  for (const auto &ch : empty.ide.channels)
    for (const auto &d : ch.device) EXPECT_EQ(d.kind, ide::Kind::none);
  // "none" is an accepted fault name that sets nothing, unlike an unknown name, which is an error.
  EXPECT_EQ(parse("[[drive]]\nposition = 1\ntype = \"cdrw\"\nfault = \"none\"\n")
                .ide.channels[0].device[1].faults.any(),
            false);

  const SimPc demo = demo_pc();
  EXPECT_EQ(demo.ide.channels[0].device[0].kind, ide::Kind::ata_disk);
  EXPECT_EQ(demo.ide.channels[1].device[0].kind, ide::Kind::cdrw);
  EXPECT_EQ(demo.ide.channels.size(), 2u);
}

// What DOS 30h then reports: major, and the minor as DOS counts it
// (hundredths: 3.3 is 3.30, 7.1 is 7.10).
TEST(MachineFile, DosVersion) {
  const struct {
    const char *value;
    int major, minor;
  } cases[] = {{"\"6.22\"", 6, 22}, {"\"5.0\"", 5, 0},   {"\"5.00\"", 5, 0}, {"\"3.30\"", 3, 30},
               {"\"3.3\"", 3, 30},  {"\"7.10\"", 7, 10}, {"\"10.0\"", 10, 0}, {"\"20.30\"", 20, 30},
               {"\"255.99\"", 255, 99}, {"6", 6, 0}, {"20", 20, 0}};
  // The value is pasted in as it stands, so the quotes inside the table entries decide whether
  // TOML sees a string or an integer. A bare integer is the major version alone, with minor 0.
  for (const auto &c : cases) {
    const SimPc pc = parse(std::string("[pc]\ndos_version = ") + c.value + "\n");
    EXPECT_EQ(pc.dos_major, c.major) << c.value;
    EXPECT_EQ(pc.dos_minor, c.minor) << c.value;
  }
}

TEST(MachineFile, ErrorsNameFileLineAndKey) {
  const std::pair<const char *, const char *> cases[] = {
      {"[pc\n", "m.toml:1: not a TOML file"},
      {"x = = 1\n", "m.toml:1: not a TOML file"},
      {"colour = 1\n", "m.toml:1: colour: unknown key"},
      {"[pc]\n\ndisplay_mode = \"color\"\n", "m.toml:3: pc.display_mode: unknown key"},
      {"[pc]\ndos_version = \"6\"\n", "m.toml:2: pc.dos_version: \"6\" is not a version such as \"6.22\""},
      {"[pc]\ndos_version = \"6.222\"\n", "m.toml:2: pc.dos_version: \"6.222\" is not a version"},
      {"[pc]\ndos_version = \"6.\"\n", "m.toml:2: pc.dos_version: \"6.\" is not a version"},
      {"[pc]\ndos_version = \".22\"\n", "m.toml:2: pc.dos_version: \".22\" is not a version"},
      {"[pc]\ndos_version = \"6.2x\"\n", "m.toml:2: pc.dos_version: \"6.2x\" is not a version"},
      {"[pc]\ndos_version = \"-6.22\"\n", "m.toml:2: pc.dos_version: \"-6.22\" is not a version"},
      {"[pc]\ndos_version = \"0.5\"\n", "m.toml:2: pc.dos_version: major version 0 is outside 1-255"},
      {"[pc]\ndos_version = \"256.0\"\n", "m.toml:2: pc.dos_version: major version 256 is outside 1-255"},
      {"[pc]\ndos_version = 6.22\n", "m.toml:2: pc.dos_version: must be a version such as \"6.22\""},
      {"[pc]\ndisplay = \"vga\"\n", "m.toml:2: pc.display: must be \"color\" or \"mono\""},
      {"[pc]\ndesqview = \"yes\"\n", "m.toml:2: pc.desqview: must be true or false"},
      {"[pc]\ndos_version = 0\n", "m.toml:2: pc.dos_version: 0 is outside 1-255"},
      {"[tertiary]\nirq = 16\n", "m.toml:2: tertiary.irq: 16 is outside 0-15"},
      {"[tertiary]\nport = 1\n", "m.toml:2: tertiary.port: unknown key"},
      {"[[drive]]\nposition = 6\ntype = \"cdrw\"\n", "m.toml:2: drive.position: 6 is outside 0-5"},
      {"[[drive]]\nposition = -1\ntype = \"cdrw\"\n", "m.toml:2: drive.position: -1 is outside 0-5"},
      {"[[drive]]\nposition = 1\ntype = \"cdrw\"\n[[drive]]\nposition = 1\ntype = \"disk\"\n",
       "m.toml:5: drive.position: position 1 is given twice"},
      {"[[drive]]\nposition = 4\ntype = \"cdrw\"\n",
       "m.toml:2: drive.position: positions 4 and 5 need a [tertiary] table"},
      {"[[drive]]\ntype = \"cdrw\"\n", "m.toml:1: drive: needs a position"},
      {"[[drive]]\nposition = 2\n", "m.toml:1: drive: needs a type"},
      {"[[drive]]\nposition = 2\ntype = \"dvd\"\n", "m.toml:3: drive.type: must be \"cdrw\" or \"disk\""},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nvendor = \"KESTRIVO1\"\n",
       "m.toml:4: drive.vendor: \"KESTRIVO1\" is longer than 8 characters"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nproduct = \"CD-RW 4X4X24 PLUS\"\n",
       "m.toml:4: drive.product: \"CD-RW 4X4X24 PLUS\" is longer than 16 characters"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nrevision = \"1.000\"\n",
       "m.toml:4: drive.revision: \"1.000\" is longer than 4 characters"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nnew_revision = 2\n",
       "m.toml:4: drive.new_revision: must be a string"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nvendor = \"A\\u0000B\"\n",
       "m.toml:4: drive.vendor: must hold ASCII characters other than NUL only"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nproduct = \"CD-RW \u00e9\"\n",
       "m.toml:4: drive.product: must hold ASCII characters other than NUL only"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nfault = \"explode\"\n",
       "m.toml:4: drive.fault: unknown fault 'explode'"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nfault = \"download\"\n", "m.toml:4: drive.fault: "},
      {"[[drive]]\nposition = 0\ntype = \"disk\"\nflash = \"d.bin\"\n",
       "m.toml:4: drive.flash: applies to a \"cdrw\" drive only"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nprogram_seconds = 1.5\n",
       "m.toml:4: drive.program_seconds: must be an integer"},
      {"[[drive]]\nposition = 2\ntype = \"cdrw\"\nspeed = 4\n", "m.toml:4: drive.speed: unknown key"},
      {"[drive]\nposition = 2\n", "m.toml:1: drive: must be tables [[drive]]"},
  };
  for (const auto &[text, message] : cases) {
    try {
      parse(text);
      ADD_FAILURE() << "accepted: " << text;
    } catch (const MachineFileError &e) {
      // rfind with position 0 matches only at the very start, so a table entry may leave off the
      // end of a message, as the "download" fault case does after its colon.
      EXPECT_EQ(std::string(e.what()).rfind(message, 0), 0u) << e.what();
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos) << e.what();
    }
  }
  // A file that cannot be read throws the same type as one with bad contents, so a caller needs
  // just one handler.
  EXPECT_THROW(load_machine_file("/nonexistent/m.toml"), MachineFileError);
}

TEST(KeyScript, ATimelineOfKeys) {
  // Each wait moves a running clock and keys take its current value: 1.5 s, then 1.5 + 0.25 = 1.75
  // s, then 1.75 + 3 = 4.75 s. Spaces, tabs and newlines all separate tokens. The "#" is a key
  // here because the parser itself does not strip comments.
  const auto keys = parse_key_script("wait:1.5 ENTER 2\n ENTER\twait:0.25 ESC p H 0 F12 CTRL-ALT-DEL wait:3 #");
  const std::pair<uint64_t, const char *> expected[] = {
      {1500000, "ENTER"}, {1500000, "2"}, {1500000, "ENTER"}, {1750000, "ESC"},
      {1750000, "p"},     {1750000, "H"}, {1750000, "0"},     {1750000, "F12"},
      {1750000, "CTRL-ALT-DEL"}, {4750000, "#"}};
  // This must stop the test on a mismatch, since the loop indexes expected by the size of keys.
  ASSERT_EQ(keys.size(), std::size(expected));
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].at_us, expected[i].first) << i;
    EXPECT_EQ(keys[i].key.name, expected[i].second) << i;
  }
  EXPECT_TRUE(parse_key_script("  ").empty());
  // The finest step is one microsecond, and it must not be lost in the conversion from a decimal
  // fraction.
  EXPECT_EQ(parse_key_script("wait:0.000001 x")[0].at_us, 1u);
}

TEST(KeyScript, BadTokens) {
  // A key name must match as a whole, so "ENTERR" is not ENTER with something left over, and "ab"
  // is not two keys. A wait needs digits, with no sign and at most one point.
  for (const char *script : {"ENTER FOO", "ENTERR", "wait:", "wait:x", "wait:-1", "wait:1.2.3",
                             "wait:.", "ab", "CTRL-"}) {
    try {
      parse_key_script(script);
      ADD_FAILURE() << "accepted: " << script;
    } catch (const KeyScriptError &e) {
      EXPECT_EQ(std::string(e.what()).find('\n'), std::string::npos);
    }
  }
  try {
    parse_key_script("ENTER wait:2 PAUSE");
  } catch (const KeyScriptError &e) {
    EXPECT_NE(std::string(e.what()).find("'PAUSE'"), std::string::npos) << e.what();
  }
}

TEST(KeyScript, CommentsInScriptFiles) {
  // Comments are stripped before parsing, from the # to the end of its line. What is left is
  // ENTER, wait:2, 2 and ESC, which makes three keys, the last two at 2 s.
  const auto keys = parse_key_script(strip_script_comments("ENTER # intro\n# whole line\nwait:2 2 #x\nESC"));
  ASSERT_EQ(keys.size(), 3u);
  EXPECT_EQ(keys[1].key.name, "2");
  EXPECT_EQ(keys[2].key.name, "ESC");
  EXPECT_EQ(keys[2].at_us, 2000000u);
}

TEST(ScreenDump, Format) {
  machine::Screen s;
  // A cell is a character code and an attribute. The codes are from the PC character set and come
  // out as UTF-8: 0x01 as ☺, 0x1B as ←, 0xDB as █.
  s.cells[0][0] = {0x01, 0x1F};
  s.cells[0][1] = {0x1B, 0x07};
  s.cells[24][79] = {0xDB, 0xCF};
  // The cursor is printed as stored and counts from 1, while the cells array counts from 0.
  s.cursor_row = 3;
  s.cursor_col = 7;
  s.cursor_visible = false;
  const std::string text = format_screen(s, 12345678);
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  // One head line, 25 rows of characters and 25 rows of attributes make 51.
  ASSERT_EQ(lines.size(), 51u);
  // Microseconds are cut to milliseconds, not rounded: 12345678 gives 12.345, where rounding would
  // give 12.346.
  EXPECT_EQ(lines[0], "t=12.345 cursor=3,7 hidden");
  EXPECT_EQ(lines[1].rfind("☺← ", 0), 0u);
  // Blank cells are written out as spaces, so the last glyph keeps its column after 79 of them.
  EXPECT_EQ(lines[25], std::string(79, ' ') + "█");
  EXPECT_EQ(lines[26].substr(0, 9), "1F 07 07 ");
  // 80 attributes of two hex digits with 79 spaces between them: 160 + 79 = 239, with no space at
  // the end.
  for (int i = 26; i < 51; ++i) EXPECT_EQ(lines[i].size(), 239u);
  EXPECT_EQ(lines[50].substr(236), " CF");
  s.cursor_visible = true;
  EXPECT_EQ(format_screen(s, 0).substr(0, 25), "t=0.000 cursor=3,7 visibl");
}

TEST(ScreenDump, NumberedFilesInAFolder) {
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
  // pointer to a literal.
  char tmpl[] = "/tmp/kestrivo-dump-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::filesystem::path dir = std::filesystem::path(tmpl) / "screens";
  {
    // The screens folder does not exist yet; the dumper makes it. The inner block ends the
    // dumper's life before its files are read back.
    ScreenDumper dumper(dir.string(), stdout);
    machine::Screen s;
    dumper.dump(s, 0);
    dumper.dump(s, 1000);
    EXPECT_EQ(dumper.count(), 2);
  }
  // Numbering starts at 0001, so the second dump, taken at 1000 microseconds, is 0002.txt with
  // t=0.001.
  std::ifstream second(dir / "0002.txt");
  std::string head;
  std::getline(second, head);
  EXPECT_EQ(head, "t=0.001 cursor=1,1 visible");
  EXPECT_TRUE(std::filesystem::exists(dir / "0001.txt"));
  std::filesystem::remove_all(tmpl);
}

// A dump is made afresh even when something took its name after the folder
// was cleared: neither written over nor followed, and the run told why.
TEST(ScreenDump, ADumpNeverGoesOverWhatAppearedAtItsName) {
  namespace fs = std::filesystem;
  char tmpl[] = "/tmp/kestrivo-dump-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path root = tmpl, dir = root / "screens", victim = root / "victim";
  const struct {
    const char *what;
    void (*plant)(const fs::path &at, const fs::path &victim);
  } cases[] = {
      {"a file", [](const fs::path &at, const fs::path &) { std::ofstream(at) << "mine"; }},
      {"a link to a file", [](const fs::path &at, const fs::path &v) { fs::create_symlink(v, at); }},
      {"a dangling link",
       [](const fs::path &at, const fs::path &v) { fs::create_symlink(v.string() + ".new", at); }},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Clears what the last case planted. remove_all deletes a symbolic link itself and not its
    // target, so the victim outside this folder is not touched here.
    fs::remove_all(dir);
    std::ofstream(victim) << "precious";
    ScreenDumper dumper(dir.string(), stdout);
    // Planting has to come after the dumper is built, since the name must be taken once the folder
    // is ready and before the first dump uses it.
    c.plant(dir / "0001.txt", victim);
    try {
      dumper.dump(machine::Screen(), 0);
      ADD_FAILURE() << "the dump went through";
    } catch (const ScreensError &e) {
      EXPECT_NE(std::string(e.what()).find("0001.txt: it appeared meanwhile"), std::string::npos)
          << e.what();
    }
    auto text_of = [](const fs::path &file) {
      std::ifstream in(file);
      return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text_of(victim), "precious");
    // Writing through the dangling link would have created its target, so the target must still be
    // absent.
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
    // Only the plain-file case is read back here; reading through a link would give the victim's
    // text or nothing at all.
    if (!fs::is_symlink(dir / "0001.txt")) EXPECT_EQ(text_of(dir / "0001.txt"), "mine");
  }
  fs::remove_all(root);
}

}  // namespace
}  // namespace kestrivo::app
