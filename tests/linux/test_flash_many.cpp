// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo --flash without a kernel: the options, the file check, the plan's
// choices, every drive at once against the CD-RW model, and the JSON lines
// held to their description in docs/flash.md.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "linux/exit_status.h"
#include "linux/flash_many.h"
#include "linux/sha256.h"
#include "machine/ide/cdrw_target.h"
#include "machine/machine.h"
#include "support/firmware_file.h"
#include "support/sim_drives.h"

namespace lp = kestrivo::machine::linuxpc;
namespace fs = std::filesystem;
using kestrivo::machine::Clock;
using kestrivo::machine::ide::CdrwTarget;

namespace {

// ------------------------------------------------------------ JSON, read back

struct Json {
  // Stays 0 when the reader gives up before it knows the kind, so a missing value matches no
  // letter of the documented table.
  char type = 0;  // s string, n number, a array, o object, b bool, z null
  // A string's characters with the escapes undone, or a number's digits just as they were written.
  // That is why the tests compare numbers as text, such as "22".
  std::string text;
  std::vector<Json> items;
  // Kept in the order read, and a repeated key stays in twice; field() then finds the first one.
  std::vector<std::pair<std::string, Json>> fields;
};

// A small recursive reader: value() looks at the next character and calls string() or itself for
// what is nested. Once `ok` is false nothing sets it back, so one check at the end covers the
// whole line. `s` is a reference, so the text must outlive the reader.
struct Reader {
  const std::string &s;
  size_t i = 0;
  bool ok = true;
  void space() {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\n')) ++i;
  }
  // Skips blanks first, then steps past `c` if it is there. On a mismatch the character stays
  // unread, which lets value() try '{' and then '[' at the same place.
  bool eat(char c) {
    space();
    if (i < s.size() && s[i] == c) return ++i, true;
    return false;
  }
  std::string string() {
    std::string out;
    if (!eat('"')) return ok = false, out;
    // The loop ends at an unescaped quote, because the escape branch below steps over the
    // character after a backslash itself.
    while (i < s.size() && s[i] != '"') {
      if (s[i] == '\\') {
        ++i;
        if (i < s.size() && s[i] == 'u') {
          out += char(std::stoi(s.substr(i + 1, 4), nullptr, 16));
          i += 4;
        } else if (i < s.size()) {
          // Stands for itself, which undoes \" and \\.
          out += s[i];
        }
      } else {
        // JSON wants control characters escaped, so a raw one fails the line. Without the cast,
        // bytes from 0x80 up would be negative where char is signed and would count as control
        // characters.
        if (static_cast<unsigned char>(s[i]) < 0x20) ok = false;
        out += s[i];
      }
      ++i;
    }
    // The text ran out before the closing quote. The step below then puts `i` past the end, which
    // the bounds checks elsewhere in the reader allow for.
    if (i >= s.size()) ok = false;
    ++i;
    return out;
  }
  Json value() {
    Json j;
    space();
    if (i >= s.size()) return ok = false, j;
    // Looked at but not consumed, since string() eats the opening quote itself.
    if (s[i] == '"') {
      j.type = 's';
      j.text = string();
    } else if (eat('{')) {
      j.type = 'o';
      // The empty object is settled first, because the loop below insists on at least one key.
      if (!eat('}')) {
        do {
          std::string key = string();
          if (!eat(':')) ok = false;
          // `ok` is tested before the next comma is eaten, so the loop ends at the first broken
          // member. A trailing comma fails as well: string() then meets '}' where a key should
          // start.
          j.fields.emplace_back(key, value());
        } while (ok && eat(','));
        if (!eat('}')) ok = false;
      }
    } else if (eat('[')) {
      j.type = 'a';
      if (!eat(']')) {
        // Same shape as the object: at least one item once the empty array is ruled out, and an
        // end at the first error.
        do j.items.push_back(value());
        while (ok && eat(','));
        if (!eat(']')) ok = false;
      }
    } else {
      // Whatever is left has to be a number. Its characters are gathered but its form is not
      // checked; a word such as true gives an empty run, which clears `ok`.
      const size_t from = i;
      while (i < s.size() && (std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == '-' || s[i] == '.'))
        ++i;
      j.type = 'n';
      j.text = s.substr(from, i - from);
      if (j.text.empty()) ok = false;
    }
    return j;
  }
};

// One line as one object, nothing after it.
Json parse_line(const std::string &line) {
  // `line` binds to the reader's reference; `i` and `ok` keep their defaults.
  Reader r{line};
  Json j = r.value();
  r.space();
  // EXPECT rather than ASSERT, because GoogleTest's fatal checks need a function that returns
  // void. Comparing `i` with the size is what catches text after the object.
  EXPECT_TRUE(r.ok && r.i == line.size() && j.type == 'o') << line;
  return j;
}

// Points into `o`, so the result is good only while `o` lives. Null means that the field is
// absent.
const Json *field(const Json &o, const std::string &name) {
  for (const auto &[k, v] : o.fields)
    if (k == name) return &v;
  return nullptr;
}

// docs/flash.md's table: object -> field -> type letter.
std::map<std::string, std::map<std::string, char>> documented() {
  // If the file cannot be opened the map comes back empty, and the count at the start of the JSON
  // test stops there.
  std::ifstream in(KESTRIVO_SOURCE_DIR "/docs/flash.md");
  std::map<std::string, std::map<std::string, char>> out;
  std::string line;
  // Also the filter for rows: the table's heading has "type" in this column and the ruler under it
  // has dashes, so neither is found here and both are skipped.
  const std::map<std::string, char> types = {{"string", 's'}, {"number", 'n'}, {"array", 'a'}, {"object", 'o'}};
  while (std::getline(in, line)) {
    std::vector<std::string> cells;
    std::stringstream row(line);
    std::string cell;
    // Nothing follows the last bar, so getline yields no sixth cell for it.
    while (std::getline(row, cell, '|')) {
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      cells.push_back(cell);
    }
    // "| object | field | type | meaning |" splits into 5 cells, the first empty.
    if (cells.size() != 5 || !cells[0].empty() || !types.count(cells[3])) continue;
    out[cells[1]][cells[2]] = types.at(cells[3]);
  }
  return out;
}

// Checks `o` against the description of `object`: the same fields, each of
// its type.
void holds_to(const Json &o, const std::string &object,
              const std::map<std::string, std::map<std::string, char>> &doc) {
  SCOPED_TRACE(object);
  // Fatal, because doc.at() below would throw for an object that has no rows. It leaves this
  // helper alone; the calling test goes on.
  ASSERT_TRUE(doc.count(object)) << "not described";
  std::map<std::string, char> got;
  for (const auto &[k, v] : o.fields) got[k] = v.type;
  // Whole maps are compared, so a missing field, an extra one and one of the wrong type each fail.
  // Only one level is checked: the objects inside an array need calls of their own.
  EXPECT_EQ(got, doc.at(object));
}

// ------------------------------------------------------------ fixtures

struct TempDir {
  fs::path path;
  TempDir() {
    // An array and not a pointer to the literal, because mkdtemp writes the chosen name over the
    // X's.
    char tmpl[] = "/tmp/kestrivo-flash-XXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { fs::remove_all(path); }
  std::string write(const std::string &name, const std::string &bytes) const {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before its path is handed out.
    std::ofstream(path / name, std::ios::binary) << bytes;
    return (path / name).string();
  }
};

// Goes through a real file and the real check, so the batch tests flash an image in the form the
// check delivers. When the check fails, the test is marked failed and an empty image comes back.
lp::FirmwareImage good_image(const TempDir &dir, int blocks) {
  const std::string image = kestrivo::test::test_image(blocks);
  std::string why;
  auto f = lp::check_firmware_file(dir.write("FW.CVT", kestrivo::test::flash_file(image, int32_t(image.size()))), &why);
  EXPECT_TRUE(f) << why;
  return f ? *f : lp::FirmwareImage{};
}

// A drive of the batch: the CD-RW model on a clock of its own, as the
// kernel would carry its commands.
struct ModelDrive {
  // Declared before `target`, as members are built in this order and the target's constructor is
  // given *clock.
  std::unique_ptr<Clock> clock = kestrivo::machine::make_virtual_clock();
  std::shared_ptr<CdrwTarget> target;
  // `faults` goes to the model as it is; "download:2", for one, makes it refuse block 2 of a
  // download.
  explicit ModelDrive(const char *faults = "")
      : target(std::make_shared<CdrwTarget>(*clock, kestrivo::test::cdrw(faults))) {}
  // Its programming, once the host has long stopped sending.
  void settle() {
    // Two minutes of the model's own time, after which the work that has come due is run. The
    // batch's waits are merely counted and do not move this clock, so a test must call settle()
    // before it looks at flash().
    clock->advance_us(120'000'000);
    target->run_due();
  }
};

// Runs flash_all with hooks that record instead of touching a kernel. Every map and set here is
// keyed by a drive's index in `drives`, so the order in which a test adds its drives matters.
struct Batch {
  std::vector<lp::BatchDrive> drives;
  std::vector<std::string> lines;  // the JSON lines, as they came
  // `delays` counts the countdown events of each drive; the other two count calls of the hooks. A
  // drive without any has no entry at all, so the tests' exact comparisons also show that nothing
  // happened to the rest.
  std::map<size_t, int> delays, takes, give_backs;
  std::set<size_t> refuse_take;
  // Guards `takes` and `give_backs`, which the hooks of several drives may change at the same
  // time.
  std::mutex m;

  void run(const lp::FirmwareImage &image) {
    lp::BatchHooks h;
    // Atomic because the delay hook takes no lock. It is a local caught by reference, so the hooks
    // must not be called after run() returns.
    std::atomic<int> waits{0};
    // Returns at once, so a programming wait of over a minute costs the test no real time. The
    // step length is checked on each call.
    h.delay_ms = [&](uint32_t ms) {
      EXPECT_EQ(ms, lp::kCountdownStepMs);
      ++waits;
    };
    h.take = [&](size_t i) {
      std::lock_guard<std::mutex> hold(m);
      ++takes[i];
      // An empty string says the drive was taken; any other text is the reason it was not, and
      // turns up in that drive's failure.
      return refuse_take.count(i) ? std::string("the sr driver kept it") : std::string();
    };
    h.give_back = [&](size_t i) {
      std::lock_guard<std::mutex> hold(m);
      ++give_backs[i];
    };
    h.on_event = [&](const lp::DriveEvent &e, const lp::DriveRecord &r, double t) {
      if (e.kind == lp::EventKind::countdown) ++delays[e.drive];
      // Some events have no JSON line and give an empty text. The countdown is one: the JSON test
      // sees no such event among its lines.
      const std::string text = lp::event_json(e, r, t);
      if (!text.empty()) lines.push_back(text);
    };
    lp::flash_all(drives, image, h);
    total_waits = waits;
  }
  int total_waits = 0;
};

// The transport is shared, so a test can keep its own pointer to the model and look into it after
// the run. `n` sets the names only: 2 gives /dev/sg2 and 2:0:1:0.
lp::BatchDrive batch_drive(std::shared_ptr<kestrivo::machine::ide::ScsiTransport> t, int n) {
  lp::BatchDrive d;
  d.transport = std::move(t);
  d.record.device = "/dev/sg" + std::to_string(n);
  d.record.hctl = std::to_string(n) + ":0:1:0";
  d.record.vendor = "QVR";
  d.record.product = "CD-RW PXT5294";
  d.record.revision = "1.00";
  return d;
}

}  // namespace

// ------------------------------------------------------------ options

TEST(FlashOptions, TheFormAndItsRefusals) {
  struct Case {
    std::vector<const char *> args;
    // True as soon as --flash appears, even when the rest is refused; the error then tells the two
    // apart.
    bool asked;
    std::string error;  // a part of it; "" for none
    std::vector<std::string> drives;
  } cases[] = {
      {{"--kernel"}, false, "", {}},
      {{"--flash", "FW.CVT", "--drive=/dev/sg2", "--drive=/dev/sg3", "--drive=/dev/sg2", "--yes"}, true, "",
       {"/dev/sg2", "/dev/sg3"}},
      {{"--flash=FW.CVT", "--json", "--report=r.json", "--kernel"}, true, "", {}},
      {{"--flash"}, true, "give the firmware file", {}},
      {{"--flash", "A.CVT", "--flash", "B.CVT"}, true, "one firmware file", {}},
      {{"--flash", "FW.CVT", "--drive=2:/dev/sg1"}, true, "name the device alone", {}},
      {{"--flash", "FW.CVT", "p170", "i15"}, true, "p170 is no option", {}},
      {{"--flash", "FW.CVT", "--report="}, true, "--report= is no option", {}},
  };
  for (const Case &c : cases) {
    // Built like main's argv, with the program's name first, so the options proper start at index
    // 1.
    std::vector<char *> argv = {const_cast<char *>("kestrivo")};
    for (const char *a : c.args) argv.push_back(const_cast<char *>(a));
    const lp::FlashOptions o = lp::take_flash_options(int(argv.size()), argv.data());
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    EXPECT_EQ(o.asked, c.asked);
    if (c.error.empty()) EXPECT_EQ(o.error, "");
    else EXPECT_NE(o.error.find(c.error), std::string::npos) << o.error;
    // The drives are compared only for a form that was accepted. A device named twice counts once,
    // at its first place: sg2, sg3, sg2 gives sg2, sg3.
    if (c.error.empty()) {
      EXPECT_EQ(o.drives, c.drives);
    }
  }
  char *ports[] = {const_cast<char *>("kestrivo"), const_cast<char *>("--ports"),
                   const_cast<char *>("--flash"), const_cast<char *>("FW.CVT"), nullptr};
  // The count of 4 leaves out the closing null pointer.
  EXPECT_TRUE(lp::take_flash_options(4, ports).ports);
}

// ------------------------------------------------------------ the file

TEST(FlashFileCheck, RefusesWhatTheIntegrityCheckRefuses) {
  using namespace kestrivo::test;
  TempDir dir;
  // Two blocks of 16384 bytes, hence the 32768 in the cases below.
  const std::string image = test_image(2);
  const ImageSums sums = image_sums(image);
  // The cuts are counted from the file's layout: 36 bytes of header, the image, then 4 bytes of
  // sums. 36 + 20000 ends inside the image, and 36 + 32768 + 3 leaves the sums one byte short.
  struct Case {
    const char *what;
    std::string bytes;
    std::string reason;  // how it begins; "" for a file that passes
  } cases[] = {
      {"good", flash_file(image, 32768), ""},
      {"good, with bytes after the sums", flash_file(image, 32768, sums, "tail"), ""},
      {"signature", flash_header(32768, "QVR PXT5294 flash file!") + image + std::string(4, '\0'),
       "File has invalid format"},
      {"less than a block", flash_file(image.substr(0, 100), 100), "File has invalid format"},
      {"header cut short", flash_header(32768).substr(0, 30), "File has invalid format"},
      {"image cut short", flash_file(image, 32768).substr(0, 36 + 20000), "Could not read from file"},
      {"no checksum words", flash_file(image, 32768).substr(0, 36 + 32768 + 3), "Could not read checksum"},
      {"linear differs", flash_file(image, 32768, {uint16_t(sums.linear + 1), sums.rotated}), "Failed: linear"},
      {"rotated differs", flash_file(image, 32768, {sums.linear, uint16_t(sums.rotated ^ 0x8000)}), "Failed: linear"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::string why;
    const std::string path = dir.write("F.CVT", c.bytes);
    const auto f = lp::check_firmware_file(path, &why);
    if (c.reason.empty()) {
      ASSERT_TRUE(f) << why;
      EXPECT_EQ(f->blocks, 2);
      EXPECT_EQ(f->linear, sums.linear);
      EXPECT_EQ(f->rotated, sums.rotated);
      EXPECT_EQ(std::string(f->image.begin(), f->image.end()), image);
      // Taken over the whole file, with its header, sums and any bytes after them, not over the
      // image alone.
      EXPECT_EQ(f->sha256, lp::sha256_hex(reinterpret_cast<const uint8_t *>(c.bytes.data()), c.bytes.size()));
    } else {
      EXPECT_FALSE(f);
      // rfind from position 0 can match only at the start, so this asks whether `why` begins with
      // the reason.
      EXPECT_EQ(why.rfind(c.reason, 0), 0u) << why;
    }
  }
  std::string why;
  EXPECT_FALSE(lp::check_firmware_file((dir.path / "NONE.CVT").string(), &why));
  EXPECT_EQ(why.rfind("Could not open file", 0), 0u) << why;
}

TEST(FlashFileCheck, Sha256OfTheStandardsExamples) {
  auto of = [](const std::string &s) {
    return lp::sha256_hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
  };
  EXPECT_EQ(of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(of("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the length goes into a second padding block.
  EXPECT_EQ(of("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes are exactly 15625 blocks of 64, so the padding fills a block of its own.
  EXPECT_EQ(of(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

// ------------------------------------------------------------ the plan

TEST(FlashPlan, ChoosesListedFreeCdDevicesAndRefusesNamedOnesThatAreNot) {
  // Type 5 is SCSI's code for a CD/DVD device. An empty `in_use` means the device is free, and an
  // empty `no_answer` means it answered.
  auto cand = [](int n, int type, std::string identity, std::string in_use = {},
                 std::string no_answer = {}) {
    lp::Candidate c;
    c.device.name = "sg" + std::to_string(n);
    c.device.node = "/dev/sg" + std::to_string(n);
    c.device.type = type;
    c.identity = std::move(identity);
    c.in_use = std::move(in_use);
    c.no_answer = std::move(no_answer);
    return c;
  };
  const std::vector<lp::Candidate> kernel = {
      cand(0, 0, ""),                                              // a disk
      cand(1, 5, "QVR     CD-RW PXT5294   "),                      // listed, free
      cand(2, 5, "QVR     CD-RW PXT5294   ", "sleep (process 9) has /dev/sr1 open: close that program"),
      cand(3, 5, "OTHER   DVD-ROM X       "),                      // not listed
      cand(4, 5, "", "", "/dev/sg4 does not answer INQUIRY"),
      cand(5, 5, "QVR     CD-RW PXT5294   "),
  };
  // make_plan is handed the listing rule as a function, so the test needs no real list of drives.
  auto listed = [](const std::string &id) { return id.find("CD-RW PXT5294") != std::string::npos; };
  using L = lp::LeftOut;
  // With no names given, unsuitable CD devices are left out with a reason, and the disk is passed
  // over without one. With names, one bad device refuses the whole run: sg1 is free, yet naming it
  // beside the busy sg2 chooses nothing.
  struct Case {
    const char *what;
    std::vector<std::string> named;
    std::vector<size_t> chosen;
    std::vector<std::pair<size_t, L>> left_out;
    int status;
    std::string refusal;  // a part of it
  } cases[] = {
      {"all listed and free", {}, {1, 5}, {{2, L::in_use}, {3, L::not_listed}, {4, L::no_answer}}, 0, ""},
      {"named, in the kernel's order", {"/dev/sg5", "/dev/sg1"}, {1, 5}, {}, 0, ""},
      {"named: a disk", {"/dev/sg0"}, {}, {}, lp::kExitNoKernelDrive, "no CD/DVD device"},
      {"named: not there", {"/dev/sg9"}, {}, {}, lp::kExitNoKernelDrive, "no CD/DVD device"},
      {"named: in use", {"/dev/sg1", "/dev/sg2"}, {}, {}, lp::kExitDriveInUse, "sleep (process 9)"},
      {"named: not listed", {"/dev/sg3"}, {}, {}, lp::kExitNoKernelDrive, "is not listed as flashable"},
      {"named: no answer", {"/dev/sg4"}, {}, {}, lp::kExitNoKernelDrive, "does not answer INQUIRY"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    const lp::Plan p = lp::make_plan(kernel, c.named, listed);
    EXPECT_EQ(p.chosen, c.chosen);
    std::vector<std::pair<size_t, L>> left;
    for (const lp::PlanLine &l : p.left_out) left.emplace_back(l.candidate, l.why);
    EXPECT_EQ(left, c.left_out);
    EXPECT_EQ(p.status, c.status);
    if (c.refusal.empty()) EXPECT_EQ(p.refusal, "");
    else EXPECT_NE(p.refusal.find(c.refusal), std::string::npos) << p.refusal;
  }
  // Nothing left to flash: refused, the reasons above it.
  const lp::Plan none = lp::make_plan({kernel[0], kernel[2], kernel[3]}, {}, listed);
  EXPECT_EQ(none.status, lp::kExitNoKernelDrive);
  // Two and not three: the disk is no CD device, so it is not reported as left out.
  EXPECT_EQ(none.left_out.size(), 2u);
  EXPECT_EQ(lp::make_plan({kernel[0]}, {}, listed).refusal.find("has no CD/DVD device") != std::string::npos, true);
  EXPECT_EQ(lp::left_out_text(kernel[2], L::in_use),
            "/dev/sg2 left out: sleep (process 9) has /dev/sr1 open: close that program, and start "
            "kestrivo again");
}

// ------------------------------------------------------------ the drives

TEST(FlashAll, EachDriveTakesTheImageAndOnesFailureTouchesNoOther) {
  TempDir dir;
  const lp::FirmwareImage image = good_image(dir, 4);
  ModelDrive a, b("download:2"), c, d;
  Batch batch;
  // Index 3 is `d`, the last one added below.
  batch.refuse_take = {3};
  int n = 0;
  // The order gives the indexes used further down: a is 0, b is 1, c is 2 and d is 3.
  for (ModelDrive *m : {&a, &b, &c, &d}) batch.drives.push_back(batch_drive(m->target, n++));
  batch.run(image);
  for (ModelDrive *m : {&a, &b, &c, &d}) m->settle();

  for (ModelDrive *m : {&a, &c}) {
    EXPECT_EQ(m->target->drive().flash(), image.image);
    EXPECT_EQ(m->target->drive().flash_count(), 1);
    EXPECT_EQ(m->target->drive().download_block_numbers(), std::vector<uint8_t>({0, 1, 2, 3}));
    EXPECT_EQ(m->target->slips(), std::vector<std::string>{});
  }
  EXPECT_TRUE(batch.drives[0].record.outcome.took);
  EXPECT_TRUE(batch.drives[2].record.outcome.took);
  // The model refuses block 2: blocks 0 and 1 stay sent, no third is tried.
  EXPECT_EQ(b.target->drive().flash_count(), 0);
  EXPECT_EQ(b.target->drive().download_block_numbers(), std::vector<uint8_t>({0, 1, 2}));
  const lp::DriveOutcome &failed = batch.drives[1].record.outcome;
  EXPECT_FALSE(failed.took);
  // Counts the blocks the drive accepted, 0 and 1, and not the refused third command.
  EXPECT_EQ(failed.blocks_sent, 2);
  EXPECT_EQ(failed.reason.rfind("Could not send firmware data to drive (block 2 of 4: refused, status 02h, sense key", 0), 0u)
      << failed.reason;
  // A drive that could not be taken from sr gets no byte.
  EXPECT_EQ(d.target->drive().download_block_numbers(), std::vector<uint8_t>{});
  EXPECT_NE(batch.drives[3].record.outcome.reason.find("could not be taken from the sr driver (the sr driver kept it)"),
            std::string::npos);
  // Each drive taken once before its blocks; only the one that failed a
  // block given back at once.
  EXPECT_EQ(batch.takes, (std::map<size_t, int>{{0, 1}, {1, 1}, {2, 1}, {3, 1}}));
  EXPECT_EQ(batch.give_backs, (std::map<size_t, int>{{1, 1}}));
  // The programming wait: 61 steps of 1.2 s for each drive that took its
  // image, none for the others.
  EXPECT_EQ(batch.total_waits, 2 * 61);
  EXPECT_EQ(batch.delays, (std::map<size_t, int>{{0, 61}, {2, 61}}));
  // Both times are filled in for every drive, including the one that failed and the one that was
  // not taken.
  for (const lp::BatchDrive &bd : batch.drives) {
    EXPECT_EQ(bd.record.started.size(), 24u) << bd.record.started;
    EXPECT_EQ(bd.record.ended.size(), 24u);
  }
}

// A drive that vanishes or never answers: named so in its failure.
struct Broken : kestrivo::machine::ide::ScsiTransport {
  kestrivo::machine::ide::ScsiReply::Outcome outcome;
  // Bytes the drive did not take. With 8192 left of a 16384-byte block, the command completes and
  // yet must count as a failure.
  uint32_t residue = 0;
  int commands = 0;
  explicit Broken(kestrivo::machine::ide::ScsiReply::Outcome o, uint32_t r = 0) : outcome(o), residue(r) {}
  kestrivo::machine::ide::ScsiReply execute(const kestrivo::machine::ide::ScsiRequest &) override {
    ++commands;
    kestrivo::machine::ide::ScsiReply r;
    r.outcome = outcome;
    r.residue = residue;
    return r;
  }
  std::vector<uint8_t> inquiry_data() override { return {}; }
};

TEST(FlashAll, TimeOutsAndVanishedDrivesAreFailuresOfTheirOwn) {
  using O = kestrivo::machine::ide::ScsiReply::Outcome;
  TempDir dir;
  const lp::FirmwareImage image = good_image(dir, 2);
  struct Case {
    std::shared_ptr<Broken> t;
    const char *reason;
  } cases[] = {
      {std::make_shared<Broken>(O::timed_out), "block 0 of 2: no answer within the time-out"},
      {std::make_shared<Broken>(O::gone), "block 0 of 2: the drive is gone"},
      {std::make_shared<Broken>(O::failed), "block 0 of 2: the kernel lost the command"},
      {std::make_shared<Broken>(O::completed, 8192), "block 0 of 2: the drive took 8192 of 16384 bytes"},
  };
  Batch batch;
  ModelDrive good;
  batch.drives.push_back(batch_drive(good.target, 9));
  // The good drive already holds index 0, so case i is drive i + 1 in the checks below.
  for (size_t i = 0; i < std::size(cases); ++i) batch.drives.push_back(batch_drive(cases[i].t, int(i)));
  batch.run(image);
  good.settle();
  EXPECT_EQ(good.target->drive().flash(), image.image);
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].reason);
    // A single command also shows that the failed block is not sent again.
    EXPECT_EQ(cases[i].t->commands, 1) << "nothing after the block that failed";
    EXPECT_NE(batch.drives[i + 1].record.outcome.reason.find(cases[i].reason), std::string::npos)
        << batch.drives[i + 1].record.outcome.reason;
  }
}

// ------------------------------------------------------------ JSON

TEST(FlashJson, EveryLineIsOneObjectAsDocsFlashMdDescribesIt) {
  const auto doc = documented();
  ASSERT_EQ(doc.size(), 8u) << "start, block, programming, done, failed, summary and its two arrays";
  TempDir dir;
  const lp::FirmwareImage image = good_image(dir, 2);
  // `b` accepts block 0 and refuses block 1, so one batch yields both the "done" and the "failed"
  // line.
  ModelDrive a, b("download:1");
  Batch batch;
  batch.drives.push_back(batch_drive(a.target, 1));
  batch.drives.push_back(batch_drive(b.target, 2));
  // A name that needs escaping goes through as itself.
  batch.drives[1].record.product = "CD\"RW\\ \x01";
  batch.run(image);

  std::map<std::string, int> seen;
  for (const std::string &line : batch.lines) {
    EXPECT_EQ(line.find('\n'), std::string::npos);
    const Json o = parse_line(line);
    const Json *event = field(o, "event");
    // Fatal, since the lines after it read through the pointer.
    ASSERT_TRUE(event && event->type == 's') << line;
    holds_to(o, event->text, doc);
    ++seen[event->text];
    if (event->text == "start" && field(o, "device")->text == "/dev/sg2") {
      EXPECT_EQ(field(o, "product")->text, "CD\"RW\\ \x01");
    }
  }
  // Three block lines: two from the first drive and one from the second, whose refused block is
  // told by "failed" instead.
  EXPECT_EQ(seen, (std::map<std::string, int>{{"start", 2}, {"block", 3}, {"programming", 1}, {"done", 1}, {"failed", 1}}));

  lp::Summary s;
  // A pointer, so the image has to outlive the summary.
  s.image = &image;
  for (const lp::BatchDrive &d : batch.drives) s.drives.push_back(d.record);
  s.left_out = {{"/dev/sg3", "in use"}};
  s.status = lp::kExitSomeNotFlashed;
  const Json summary = parse_line(lp::summary_json(s));
  holds_to(summary, "summary", doc);
  // The arrays' members are objects with tables of their own, which the check of the summary
  // itself does not enter.
  for (const Json &d : field(summary, "drives")->items) holds_to(d, "summary.drives", doc);
  for (const Json &d : field(summary, "left_out")->items) holds_to(d, "summary.left_out", doc);
  EXPECT_EQ(field(summary, "took")->text, "1");
  EXPECT_EQ(field(summary, "failed")->text, "1");
  // Written as digits and not through the constant, so a change of the exit status's number fails
  // here.
  EXPECT_EQ(field(summary, "status")->text, "22");
  EXPECT_EQ(field(summary, "sha256")->text, image.sha256);
  EXPECT_EQ(field(field(summary, "drives")->items[1], "result")->text, "failed");
  EXPECT_EQ(field(field(summary, "drives")->items[1], "blocks_sent")->text, "1");
}

TEST(FlashReport, GoesOnlyToANewFile) {
  TempDir dir;
  const std::string taken = dir.write("taken.json", "someone's\n");
  std::string why;
  EXPECT_LT(lp::create_report(taken, &why), 0);
  EXPECT_NE(why.find("only to a new file"), std::string::npos) << why;
  // A refusal must leave the old file whole; opening it with truncation first would already have
  // emptied it.
  std::ifstream in(taken);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone's\n");
  // Nor through a link a name points to.
  fs::create_symlink(dir.path / "elsewhere.json", dir.path / "link.json");
  // The link's target does not exist, so an open that follows links could create it. The check
  // below makes sure that nothing appeared there.
  EXPECT_LT(lp::create_report((dir.path / "link.json").string(), &why), 0);
  EXPECT_FALSE(fs::exists(dir.path / "elsewhere.json"));

  const lp::FirmwareImage image = good_image(dir, 1);
  lp::Summary s;
  s.image = &image;
  // On success the descriptor belongs to the test, which closes it after writing, before the file
  // is read back.
  const int fd = lp::create_report((dir.path / "new.json").string(), &why);
  ASSERT_GE(fd, 0) << why;
  ASSERT_TRUE(lp::write_report(fd, s, &why)) << why;
  ::close(fd);
  std::ifstream report(dir.path / "new.json");
  std::string line;
  std::getline(report, line);
  // The report's first line is the same text as the JSON summary, here for a summary without a
  // single drive.
  EXPECT_EQ(line, lp::summary_json(s));
}
