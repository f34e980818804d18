// SPDX-License-Identifier: GPL-2.0-or-later
// Firmware files, any bytes: the header test of every file, the chooser's
// listing and choice, and the integrity check of one file. Beside the
// sanitizers' checks:
//   - CheckFlashFile gives the header's len exactly when the file holds a
//     whole header with the signature, else 0;
//   - the chooser returns the name of the k-th valid file for the digit k,
//     and nothing for a digit beyond the valid files;
//   - the integrity check passes a file exactly when its stored checksums
//     equal those of its image's whole blocks (computed here), hands on
//     those checksums, and leaves 0 in both otherwise;
//   - every stage closes its files and windows.
//
// Input: number of files, then per file a name choice, a date and its size
// (the last file takes the rest), then the bytes; the key for the chooser
// and the key for the integrity prompt come first.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "harness.h"
#include "ui/wincode.h"

namespace fs = std::filesystem;
using namespace kestrivo::fuzz;
using kestrivo::machine::Outcome;

namespace {

// Names as they may stand on the disk; the long one and the one without an
// extension are not *.CVT files to DOS.
const char *const kNames[] = {
    "A.CVT",        "FIRMWARE.CVT", "fw.cvt",   "B1.CVT",   "NEWFW.CVT", "Z.CVT",  "12345678.CVT",
    "LONGNAME9.CVT", "NOEXT",       "C.CV",     "D.CVT",    "E.CVT",     "F_1.CVT", "G-2.CVT"};
constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];

const char *const kChooserKeys[] = {"1", "2", "3", "9", "0", "ESC", "ENTER", "F1", "ALT-1"};
const char *const kPromptKeys[] = {"ENTER", "ESC", "x", "F10"};

struct File {
  std::string name;  // as DOS shows it
  std::string bytes;
};

int32_t header_len(const std::string &b) {
  int32_t len;
  std::memcpy(&len, b.data() + 32, 4);
  return len;
}

int32_t model_check_flash_file(const std::string &b) {
  if (b.size() < 36 || std::memcmp(b.data(), kSignature, sizeof kSignature) != 0) return 0;
  return header_len(b);
}

// Whether the integrity check must pass this file, and with which sums.
bool model_integrity(const std::string &b, Sums *sums) {
  if (model_check_flash_file(b) < 16384) return false;
  size_t blocks = size_t(header_len(b)) / 16384;
  if (b.size() < 36 + blocks * 16384 + 4) return false;
  *sums = reference_sums(reinterpret_cast<const uint8_t *>(b.data()) + 36, blocks * 16384);
  const uint8_t *tail = reinterpret_cast<const uint8_t *>(b.data()) + 36 + blocks * 16384;
  return sums->linear == uint16_t(tail[0] | tail[1] << 8) &&
         sums->rotated == uint16_t(tail[2] | tail[3] << 8);
}

std::string upper(std::string s) {
  for (char &c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// The name DOS shows for a host file: upper case, and a name too long for
// 8.3 as its alias (the first six letters, ~1: the list has one such name).
std::string dos_shown(const std::string &name) {
  const size_t dot = name.rfind('.');
  const std::string base = upper(name.substr(0, dot)), ext = dot == std::string::npos ? "" : upper(name.substr(dot + 1));
  if (base.size() <= 8 && ext.size() <= 3) return upper(name);
  return base.substr(0, 6) + "~1" + (ext.empty() ? "" : "." + ext.substr(0, 3));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Input in(data, size);
  const char *chooser_key = kChooserKeys[in.byte() % std::size(kChooserKeys)];
  const char *prompt_key = kPromptKeys[in.byte() % std::size(kPromptKeys)];
  int nfiles = in.byte(1) % 11;

  WorkDir &dir = WorkDir::get();
  dir.clear();
  std::vector<File> files;  // those DOS lists as *.CVT
  std::vector<bool> used(kNameCount);
  for (int i = 0; i < nfiles; ++i) {
    size_t pick = in.byte() % kNameCount;
    uint16_t date = in.word();
    size_t n = (i + 1 == nfiles) ? in.left() : in.word() % (in.left() + 1);
    std::string bytes(in.bytes(n));
    if (used[pick]) continue;
    used[pick] = true;
    dir.write(kNames[pick], bytes);
    // Any day from 1980 to 2107 as the file's date.
    auto stamp = fs::file_time_type::clock::now() -
                 std::chrono::hours(24) * (int(date % 46000) - 12000);
    std::error_code ec;
    fs::last_write_time(dir.path() / kNames[pick], stamp, ec);
    const std::string shown = dos_shown(kNames[pick]);
    if (shown.size() > 4 && shown.substr(shown.size() - 4) == ".CVT") files.push_back({shown, bytes});
  }

  auto first = std::make_unique<Pc>();
  Pc &pc = *first;
  auto &m = pc.m();

  // The order in which DOS returns them is the chooser's order.
  std::vector<const File *> order;
  pc.run([&] {
    PcFfblk blk;
    for (int rc = pc_findfirst("*.CVT", &blk, PC_FA_NORMAL); rc == 0; rc = pc_findnext(&blk))
      for (const File &f : files)
        if (f.name == blk.ff_name) order.push_back(&f);
  });
  check(order.size() == files.size(), "DOS lists other files than were written");

  for (const File *f : order) {
    int32_t got = -1;
    pc.run([&] { got = CheckFlashFile(f->name.c_str()); });
    check(got == model_check_flash_file(f->bytes), "CheckFlashFile", f->name);
  }
  check(m.dos().files().open_count() == 0, "CheckFlashFile left a file open");

  // The chooser: a digit picks the k-th valid file among the first nine.
  std::vector<const File *> valid;
  for (size_t i = 0; i < order.size() && i < 9; ++i)
    if (model_check_flash_file(order[i]->bytes) >= 16384) valid.push_back(order[i]);
  auto chosen = std::make_unique<char[]>(25);
  std::memset(chosen.get(), 0, 25);
  pc.keys_ahead({chooser_key, "ESC", "ESC"});
  int16_t picked = -1;
  Outcome out = pc.run([&] { picked = ParseFlashFile(chosen.get()); });
  check(out == Outcome::running, "chooser did not return");
  int digit = (chooser_key[0] >= '1' && chooser_key[0] <= '9' && !chooser_key[1])
                  ? chooser_key[0] - '0' : 0;
  bool expect_pick = digit > 0 && size_t(digit) <= valid.size();
  check(picked == (expect_pick ? 1 : 0), "chooser result", std::to_string(picked));
  if (expect_pick) check(valid[size_t(digit - 1)]->name == chosen.get(), "chooser name", chosen.get());
  check(m.heap().blocks() == 0 && m.dos().files().open_count() == 0, "chooser left a window or file open");

  // The integrity check, on the chosen file or else on the first one.
  const File *target = expect_pick ? valid[size_t(digit - 1)] : (order.empty() ? nullptr : order[0]);
  std::string name = target ? target->name : std::string("MISSING.CVT");
  uint16_t lin = 0xDEAD, rot = 0xBEEF;
  int16_t passed = -1;
  // A PC of its own, so that no key left over from the chooser comes first.
  first.reset();
  Pc pc2;
  auto &m2 = pc2.m();
  pc2.keys_ahead({prompt_key, "ESC", "ESC"});
  out = pc2.run([&] { passed = CheckFlashFileIntegrity(name.c_str(), &lin, &rot); });
  check(out == Outcome::running, "integrity check did not return");
  Sums sums;
  bool good = target && model_integrity(target->bytes, &sums);
  bool confirm = std::strcmp(prompt_key, "ENTER") == 0;
  if (!good) check(passed == 0, "integrity check passed a file whose checksums differ", name);
  check(passed == (good && confirm ? 1 : 0), "integrity result", std::to_string(passed));
  if (passed == 1)
    check(lin == sums.linear && rot == sums.rotated, "integrity check handed on other sums");
  else
    check(lin == 0 && rot == 0, "integrity check left sums after refusing");
  check(m2.heap().blocks() == 0 && m2.dos().files().open_count() == 0, "integrity check left a window or file open");
  return 0;
}
