// SPDX-License-Identifier: GPL-2.0-or-later
// The stick's two entries over one FAT volume: the boot loader's DOS files
// (the DOS entry) and the Linux PC's DOS files over the same volume mounted
// vfat (the Linux entry) must offer the same firmware files under the same
// names in the same order, as DOS's directory search finds them.
//
// The volume is made as the image maker makes a stick, with mkfs.fat and
// mtools (long names get their 8.3 aliases there), by
// many-firmware-files.sh, which the stick's tests use too. The Linux side reads it
// through the kernel's vfat answers, which this host cannot mount: they are
// told here from the volume's own entries, as the driver reads them (the
// long name from the pieces before a short entry, "." and ".." first, no
// label, no deleted entry).
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "boot/fat.h"
#include "boot/files.h"
#include "fat_image.h"
#include "machine/dos_files.h"

namespace fs = std::filesystem;
using kestrivo::machine::DosFiles;
using kestrivo::machine::FatFolderEntry;

namespace {

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// The root folder of a FAT12/16 image as the kernel's vfat driver lists it.
std::vector<FatFolderEntry> vfat_root(const std::vector<uint8_t> &image) {
  FatImage layout;
  layout.bytes = image;
  std::vector<FatFolderEntry> out = {{".", "", 0x10}, {"..", "", 0x10}};
  std::string pieces[20];
  int pieces_for = -1;  // the checksum the pieces gathered belong to
  uint16_t entries = static_cast<uint16_t>(image[0x11] | image[0x12] << 8);
  for (uint16_t i = 0; i < entries; ++i) {
    const uint8_t *e = image.data() + layout.root_start() * 512 + i * 32u;
    if (e[0] == 0) break;
    if (e[0] == 0xE5) {
      pieces_for = -1;
      continue;
    }
    if (e[11] == FAT_LFN) {
      int seq = e[0] & 0x1F;
      if (e[0] & 0x40) {
        for (auto &p : pieces) p.clear();
        pieces_for = e[13];
      }
      if (seq < 1 || seq > 20 || e[13] != pieces_for) continue;
      std::string text;
      for (int at : {1, 3, 5, 7, 9, 14, 16, 18, 20, 22, 24, 28, 30}) {
        uint16_t c = static_cast<uint16_t>(e[at] | e[at + 1] << 8);
        if (c == 0 || c == 0xFFFF) break;
        text.push_back(static_cast<char>(c));  // ASCII names only here
      }
      pieces[seq - 1] = text;
      continue;
    }
    if (e[11] & FAT_VOLUME) continue;
    uint8_t sum = 0;
    for (int k = 0; k < 11; ++k) sum = static_cast<uint8_t>(((sum & 1) << 7) + (sum >> 1) + e[k]);
    std::string long_name;
    if (pieces_for == sum)
      for (auto &p : pieces) long_name += p;
    pieces_for = -1;
    // The short name as shown, lower case where the entry says so.
    std::string base(reinterpret_cast<const char *>(e), 8), ext(reinterpret_cast<const char *>(e) + 8, 3);
    base.erase(base.find_last_not_of(' ') + 1);
    ext.erase(ext.find_last_not_of(' ') + 1);
    auto lower = [](std::string s) {
      for (char &c : s) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      return s;
    };
    if (e[12] & 0x08) base = lower(base);
    if (e[12] & 0x10) ext = lower(ext);
    out.push_back({ext.empty() ? base : base + "." + ext, long_name, e[11]});
  }
  return out;
}

struct Found {
  std::string name;
  uint32_t size;
  std::string bytes;
  bool operator==(const Found &) const = default;
};
std::ostream &operator<<(std::ostream &os, const Found &f) { return os << f.name << " (" << f.size << ")"; }

// Runs the command; its standard output, one string a line.
std::vector<std::string> lines_of(const std::string &command, int *status) {
  std::vector<std::string> out;
  FILE *p = popen(command.c_str(), "r");
  if (!p) return out;
  char line[256];
  while (fgets(line, sizeof line, p)) out.push_back(std::string(line, strcspn(line, "\n")));
  *status = pclose(p);
  return out;
}

TEST(BootAndLinuxEntries, OfferTheSameFirmwareFilesUnderTheSameNamesInTheSameOrder) {
  if (std::system("command -v mkfs.fat >/dev/null && command -v mcopy >/dev/null") != 0) GTEST_SKIP() << "no mtools";
  std::string dir_template = (fs::temp_directory_path() / "kestrivo-entries-XXXXXX").string();
  ASSERT_NE(mkdtemp(dir_template.data()), nullptr);
  struct Removed {
    fs::path path;
    ~Removed() { fs::remove_all(path); }
  } work{dir_template};
  fs::path stick = work.path / "stick", image_path = work.path / "stick.img";
  int status = -1;
  std::vector<std::string> expected =
      lines_of("bash " + quoted(KESTRIVO_MANY_FILES) + " " + quoted(image_path.string()) + " " + quoted(stick.string()), &status);
  ASSERT_EQ(status, 0);
  ASSERT_GT(expected.size(), 9u);
  std::ifstream in(image_path, std::ios::binary);
  std::vector<uint8_t> image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The DOS entry: the loader's search and reads over the volume.
  FatImage disk;
  disk.bytes = image;
  FatVolume v;
  ASSERT_EQ(disk.mount(&v), FAT_OK);
  std::vector<Found> dos;
  BootFindState st;
  BootFound found;
  FakeMemory &memory = FakeMemory::get();
  memory.reset(0, 0x110000);
  for (DosError err = boot_find_first(&v, "*.CVT", 0, &st, &found); !err; err = boot_find_next(&v, &st, &found)) {
    char name11[11];
    uint16_t h = 0, got = 0;
    ASSERT_EQ(boot_open(&v, found.name, 0, &h, name11), DOS_OK) << found.name;
    ASSERT_EQ(boot_read(&v, h, 0x3000, 0, 4096, &got), DOS_OK);
    ASSERT_EQ(boot_close(h), DOS_OK);
    dos.push_back({found.name, found.size,
                   std::string(memory.bytes.begin() + 0x30000, memory.bytes.begin() + 0x30000 + got)});
  }

  // The Linux entry: the Linux PC's DOS files over the folder.
  DosFiles files(stick, [](const std::string &m) { FAIL() << m; },
                 [&image](const fs::path &, std::vector<FatFolderEntry> &out) {
                   out = vfat_root(image);
                   return true;
                 });
  std::vector<Found> linux_entry;
  PcFfblk blk;
  for (int r = files.findfirst("*.CVT", &blk, 0); r == 0; r = files.findnext(&blk)) {
    int h = files.open(blk.ff_name, PC_O_RDONLY);
    ASSERT_GE(h, 0) << blk.ff_name;
    char buf[4096];
    int got = files.read(h, buf, sizeof buf);
    files.close(h);
    linux_entry.push_back({blk.ff_name, static_cast<uint32_t>(blk.ff_fsize), std::string(buf, got > 0 ? got : 0)});
  }

  EXPECT_EQ(linux_entry, dos);
  // Directory order, not sorted; long names by their aliases; no hidden
  // file, folder or deleted entry.
  std::vector<std::string> names;
  for (const Found &f : dos) names.push_back(f.name);
  EXPECT_EQ(names, expected);
  ASSERT_GT(dos.size(), 2u);
  EXPECT_EQ(dos[2].bytes, "bytes of firmware-1.10.cvt");
}

}  // namespace
