// SPDX-License-Identifier: GPL-2.0-or-later
// The boot loader's FAT reader and MZ loader on the host, over made-up disks.
#include <gtest/gtest.h>
#include <string.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "boot/fat.h"
#include "boot/files.h"
#include "boot/mz.h"
#include "fat_image.h"
#include "pc/dos_name.h"

namespace {

// i * 7 alone repeats every 256 bytes, which would make all 512-byte sectors alike. The i / 251
// term shifts each sector against the one before by 2 or 3, so swapped neighbouring clusters show
// up in a comparison.
std::vector<uint8_t> pattern(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(i * 7 + seed + i / 251);
  return v;
}

std::vector<uint8_t> read_all(FatVolume *v, const char *name11, int *rc) {
  FatFile f;
  *rc = fat_open(v, name11, &f);
  std::vector<uint8_t> out(*rc == FAT_OK ? f.size : 0);
  uint32_t got = 0;
  if (*rc == FAT_OK && (fat_read(v, &f, out.data(), f.size, &got) != FAT_OK || got != f.size)) *rc = -100;
  return out;
}

// ------------------------------------------------------------------ mount
TEST(BootFat, MountsAFloppyAndRefusesABpbWithAZeroSize) {
  FatImage good;
  FatVolume v;
  ASSERT_EQ(good.mount(&v), FAT_OK);
  EXPECT_FALSE(v.fat16);
  EXPECT_EQ(v.fat_start, 1u);
  EXPECT_EQ(v.root_start, 7u);
  EXPECT_EQ(v.data_start, 11u);
  EXPECT_EQ(v.clusters, 709u);

  struct Case {
    const char *what;
    uint32_t at;
    int width;
    const char *why;
  } cases[] = {
      {"bytes per sector", 0x0B, 2, "sectors are not 512 bytes"},
      {"sectors per cluster", 0x0D, 1, "no FAT12 or FAT16 file system"},
      {"reserved sectors", 0x0E, 2, "no FAT12 or FAT16 file system"},
      {"FATs", 0x10, 1, "no FAT12 or FAT16 file system"},
      {"root entries", 0x11, 2, "no FAT12 or FAT16 file system"},
      {"sectors (16 and 32 bits)", 0x13, 2, "no FAT12 or FAT16 file system"},
      {"FAT sectors", 0x16, 2, "no FAT12 or FAT16 file system"},
  };
  for (const Case &c : cases) {
    FatImage img;
    if (c.width == 1) img.bytes[c.at] = 0;
    else img.set16(c.at, 0);
    const char *why = fat_why(img.mount(&v));
    EXPECT_STREQ(why ? why : "(mounted)", c.why) << c.what << " 0";
  }
  // The geometry is the BIOS glue's: a zero one does not stop the reader.
  FatImage geometry;
  geometry.set16(0x18, 0);
  geometry.set16(0x1A, 0);
  EXPECT_EQ(geometry.mount(&v), FAT_OK);
}

TEST(BootFat, TellsFat16AndFat32ByTheClusterCount) {
  FatImage img;
  FatVolume v;
  img.set16(0x13, 0);
  img.set32(0x20, 11 + 4084);
  ASSERT_EQ(img.mount(&v), FAT_OK);
  EXPECT_FALSE(v.fat16);
  img.set32(0x20, 11 + 4085);
  ASSERT_EQ(img.mount(&v), FAT_OK);
  EXPECT_TRUE(v.fat16);
  img.set32(0x20, 11 + 65525);
  EXPECT_STREQ(fat_why(img.mount(&v)), "FAT32 is not read");
}

// -------------------------------------------------------------- FAT12 entries
TEST(BootFat, ReadsFat12EntriesOddAndEvenAndAcrossASectorEdge) {
  FatImage img;
  // 340 (even) ends at byte 511; 341 (odd) is bytes 511 and 512, in two
  // sectors; 682 (even) is bytes 1023 and 1024.
  const struct {
    uint16_t cluster, value, read;
  } cases[] = {
      {2, 0xABC, 0xABC}, {3, 0x123, 0x123}, {340, 0x5A6, 0x5A6}, {341, 0xDEF, 0xDEF},
      {342, 0x00F, 0x00F}, {682, 0x987, 0x987}, {683, 0xFF8, 0xFFF8}, {4, 0xFF7, 0xFFF7},
  };
  for (const auto &c : cases) img.set_fat(c.cluster, c.value);
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  for (const auto &c : cases) {
    uint16_t next = 0;
    EXPECT_EQ(fat_next(&v, c.cluster, &next), FAT_OK);
    EXPECT_EQ(next, c.read) << "cluster " << c.cluster;
  }
}

TEST(BootFat, ReadsAFileWhoseChainCrossesTheFatSectorEdgeOutOfOrder) {
  FatImage img;
  std::vector<uint8_t> data = pattern(5 * 512 + 100, 3);
  img.add_file(0, "FIRMWARECVT", data, {339, 341, 340, 2, 342, 500});
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  int rc;
  EXPECT_EQ(read_all(&v, "FIRMWARECVT", &rc), data);
  EXPECT_EQ(rc, FAT_OK);

  // Back to the start after the end, and a read into far memory across the
  // end of a segment, where DOS wraps the offset.
  FatFile f;
  ASSERT_EQ(fat_open(&v, "FIRMWARECVT", &f), FAT_OK);
  fat_seek(&f, 1000);
  FakeMemory &m = FakeMemory::get();
  m.reset(0, 0x110000);
  uint32_t got = 0;
  ASSERT_EQ(fat_read_far(&v, &f, 0x2000, 0xFF00, 0x200, &got), FAT_OK);
  ASSERT_EQ(got, 0x200u);
  for (int i = 0; i < 0x100; ++i) ASSERT_EQ(m.bytes[0x2FF00 + i], data[1000 + i]) << i;
  for (int i = 0; i < 0x100; ++i) ASSERT_EQ(m.bytes[0x20000 + i], data[1256 + i]) << i;
}

// ------------------------------------------------------------ damaged chains
TEST(BootFat, RefusesAChainThatDoesNotEndWhereTheSizeDoes) {
  struct Case {
    const char *what;
    std::vector<std::pair<uint16_t, uint16_t>> fat;  // cluster, entry
    int rc;
    uint32_t size = 3 * 512 - 1;  // three clusters
  } cases[] = {
      {"a whole chain", {{2, 3}, {3, 4}, {4, 0xFFF}}, FAT_OK},
      {"a file that fills its last cluster exactly", {{2, 3}, {3, 4}, {4, 0xFFF}}, FAT_OK, 3 * 512},
      {"a byte more than three clusters hold", {{2, 3}, {3, 4}, {4, 0xFFF}}, FAT_DAMAGED, 3 * 512 + 1},
      {"a one-cluster file that fills it", {{2, 0xFFF}}, FAT_OK, 512},
      {"a chain that loops back", {{2, 3}, {3, 2}, {4, 0xFFF}}, FAT_DAMAGED},
      {"a chain that loops on itself", {{2, 2}}, FAT_DAMAGED},
      {"a cluster past the volume", {{2, 3}, {3, 711}, {711, 0xFFF}}, FAT_DAMAGED},
      {"a free entry in the chain", {{2, 3}, {3, 0}}, FAT_DAMAGED},
      {"a bad-cluster mark", {{2, 0xFF7}}, FAT_DAMAGED},
      {"an end before the size", {{2, 3}, {3, 0xFFF}}, FAT_DAMAGED},
      {"a chain longer than the size", {{2, 3}, {3, 4}, {4, 5}, {5, 0xFFF}}, FAT_DAMAGED},
  };
  for (const Case &c : cases) {
    FatImage img;
    img.set_entry(0, "KESTRIVOEXE", 0, 2, c.size);
    for (auto [cluster, entry] : c.fat) img.set_fat(cluster, entry);
    FatVolume v;
    ASSERT_EQ(img.mount(&v), FAT_OK);
    int rc;
    read_all(&v, "KESTRIVOEXE", &rc);
    EXPECT_EQ(rc, c.rc) << c.what;
  }
  // A first cluster out of range; a size no chain on the volume can hold,
  // refused before any walk; and a loop as long as the whole volume, walked
  // no further than the clusters the size needs. The cache hides a walk
  // from the disk: the lookups show it.
  FatImage img;
  FatVolume v;
  img.set_entry(0, "ZERO       ", 0, 0, 1);
  img.set_entry(1, "HUGE       ", 0, 2, 0xFFFFFFFF);
  img.set_entry(2, "WHOLE      ", 0, 2, 709 * 512);
  img.set_fat(2, 3);
  img.set_fat(3, 2);
  ASSERT_EQ(img.mount(&v), FAT_OK);
  ASSERT_EQ(v.clusters, 709u);
  FatFile f;
  EXPECT_EQ(fat_open(&v, "ZERO       ", &f), FAT_DAMAGED);
  uint32_t before = v.lookups;
  EXPECT_EQ(fat_open(&v, "HUGE       ", &f), FAT_DAMAGED);
  EXPECT_EQ(v.lookups - before, 0u) << "walked a chain longer than the volume";
  before = v.lookups;
  EXPECT_EQ(fat_open(&v, "WHOLE      ", &f), FAT_DAMAGED);
  EXPECT_EQ(v.lookups - before, 709u);
}

TEST(BootFat, AnEmptyFileAndAReadErrorOnTheWay) {
  FatImage img;
  img.set_entry(0, "EMPTY   TXT", 0, 0, 0);
  img.add_file(1, "DATA    BIN", pattern(2000, 1), {2, 3, 4, 5});
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  int rc;
  EXPECT_TRUE(read_all(&v, "EMPTY   TXT", &rc).empty());
  EXPECT_EQ(rc, FAT_OK);
  img.bad_sector = img.data_start() + 2;  // cluster 4
  FatFile f;
  ASSERT_EQ(fat_open(&v, "DATA    BIN", &f), FAT_OK);
  uint8_t buf[2000];
  uint32_t got;
  EXPECT_EQ(fat_read(&v, &f, buf, sizeof buf, &got), FAT_READ_ERROR);
  img.bad_sector = img.fat_start();
  FatVolume fresh;
  ASSERT_EQ(img.mount(&fresh), FAT_OK);
  EXPECT_EQ(fat_open(&fresh, "DATA    BIN", &f), FAT_READ_ERROR);
}

// ------------------------------------------------------------ the root folder
TEST(BootFat, AFullRootFolderEndsAtItsLastEntry) {
  // 16 entries: one sector, every entry used, no end mark; the data area
  // right after it must not be read as entries.
  FatImage img(16);
  for (uint16_t i = 0; i < 15; ++i) {
    char name[12];
    snprintf(name, sizeof name, "FILE%04u   ", i);
    img.set_entry(i, name, 0, 0, 0);
  }
  img.add_file(15, "KESTRIVOINI", pattern(10, 9), {5});
  memset(img.bytes.data() + img.data_start() * 512, 'A', 512);  // looks like names
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  int rc;
  EXPECT_EQ(read_all(&v, "KESTRIVOINI", &rc), pattern(10, 9));
  FatFile f;
  EXPECT_EQ(fat_open(&v, "AAAAAAAAAAA", &f), FAT_NOT_FOUND);
  char all[11];
  memset(all, '?', 11);
  uint16_t next = 0;
  FatDirEntry e;
  int found = 0;
  while (fat_find(&v, all, 0, &next, &e) == FAT_OK) ++found;
  EXPECT_EQ(found, 16);
  EXPECT_EQ(next, 16);
}

TEST(BootFat, FindShowsHiddenSystemAndFoldersOnlyWhenAskedAndNeverLabelsOrDeleted) {
  FatImage img;
  img.set_entry(0, "KESTRIVO   ", FAT_VOLUME, 0, 0);
  img.set_entry(1, "PLAIN   CVT", FAT_READONLY, 0, 0);
  img.set_entry(2, "HIDDEN  CVT", FAT_HIDDEN, 0, 0);
  img.set_entry(3, "SYSTEM  CVT", FAT_SYSTEM, 0, 0);
  img.set_entry(4, "\xE5" "ELETED CVT", 0, 0, 0);
  img.set_entry(5, "LONGNAMECVT", FAT_LFN, 0, 0);
  img.set_entry(6, "FOLDER  CVT", FAT_DIR, 0, 0);
  img.set_entry(7, "ARCHIVE CVT", 0x20, 0, 0);
  img.set_entry(8, "OTHER   INI", 0, 0, 0);
  img.set_entry(9, "LABEL   CVT", FAT_VOLUME | FAT_HIDDEN, 0, 0);
  img.set_entry(11, "AFTEREND CVT", 0, 0, 0);  // after the end mark at 10
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  char cvt[11];
  ASSERT_EQ(dos_name("A:\\*.CVT", cvt), DOS_NAME_OK);
  const struct {
    uint8_t attrib;
    std::string names;
  } cases[] = {
      {0, "PLAIN   CVT ARCHIVE CVT "},
      {FAT_HIDDEN, "PLAIN   CVT HIDDEN  CVT ARCHIVE CVT "},
      {FAT_SYSTEM | FAT_HIDDEN, "PLAIN   CVT HIDDEN  CVT SYSTEM  CVT ARCHIVE CVT "},
      {FAT_DIR, "PLAIN   CVT FOLDER  CVT ARCHIVE CVT "},
      {FAT_VOLUME | 0x37, "PLAIN   CVT HIDDEN  CVT SYSTEM  CVT FOLDER  CVT ARCHIVE CVT "},
  };
  for (const auto &c : cases) {
    std::string got;
    uint16_t next = 0;
    FatDirEntry e;
    while (fat_find(&v, cvt, c.attrib, &next, &e) == FAT_OK) got += std::string(e.name, 11) + " ";
    EXPECT_EQ(got, c.names) << "attributes " << int(c.attrib);
  }
  // Open takes neither the label nor a folder.
  FatFile f;
  EXPECT_EQ(fat_open(&v, "KESTRIVO   ", &f), FAT_NOT_FOUND);
  EXPECT_EQ(fat_open(&v, "FOLDER  CVT", &f), FAT_NOT_FOUND);
}

// ------------------------------------------------------- the loader's files
TEST(BootFiles, AClosedHandleIsFreeForTheNextOpen) {
  FatImage img;
  img.add_file(0, "KESTRIVOINI", pattern(700, 4), {2, 3});
  FatVolume v;
  ASSERT_EQ(img.mount(&v), FAT_OK);
  FakeMemory::get().reset(0, 0x110000);
  char name[11];
  uint16_t h = 0, got = 0;
  // A run opens the settings file and each firmware file again and again,
  // each time closing it: more opens than there are handles.
  for (int i = 0; i < 3 * BOOT_FILES; ++i) {
    ASSERT_EQ(boot_open(&v, "A:\\kestrivo.ini", 0, &h, name), DOS_OK) << "open " << i;
    EXPECT_EQ(h, BOOT_FIRST_HANDLE);
    ASSERT_EQ(boot_read(&v, h, 0x2000, 0, 1000, &got), DOS_OK);
    EXPECT_EQ(got, 700);
    ASSERT_EQ(boot_close(h), DOS_OK);
  }
  EXPECT_EQ(boot_close(h), DOS_E_HANDLE);
  EXPECT_EQ(boot_read(&v, h, 0x2000, 0, 1, &got), DOS_E_HANDLE);
  EXPECT_EQ(memcmp(FakeMemory::get().bytes.data() + 0x20000, pattern(700, 4).data(), 700), 0);

  // All of them held: one more is refused, and a closed one is taken again.
  std::vector<uint16_t> held;
  for (int i = 0; i < BOOT_FILES; ++i) {
    ASSERT_EQ(boot_open(&v, "KESTRIVO.INI", 0, &h, name), DOS_OK);
    held.push_back(h);
  }
  EXPECT_EQ(boot_open(&v, "KESTRIVO.INI", 0, &h, name), DOS_E_TOO_MANY);
  ASSERT_EQ(boot_close(held[3]), DOS_OK);
  ASSERT_EQ(boot_open(&v, "KESTRIVO.INI", 0, &h, name), DOS_OK);
  EXPECT_EQ(h, held[3]);
  for (uint16_t each : held) EXPECT_EQ(boot_close(each), DOS_OK);

  const struct {
    const char *text;
    uint8_t mode;
    DosError err;
  } refusals[] = {
      {"KESTRIVO.INI", 1, DOS_E_DENIED}, {"KESTRIVO.INI", 2, DOS_E_DENIED},
      {"NONE.INI", 0, DOS_E_NOT_FOUND},  {"BAD+NAME.INI", 0, DOS_E_NOT_FOUND},
      {"SUB\\KESTRIVO.INI", 0, DOS_E_PATH},
  };
  for (const auto &r : refusals) EXPECT_EQ(boot_open(&v, r.text, r.mode, &h, name), r.err) << r.text;
}

// ---------------------------------------------------------------- MZ loader
enum : uint16_t { LOAD = 0x1110, TOP = 0x9FC0 };

// An executable: a 32-byte header, relocations in it, then the image.
struct Exe {
  std::vector<uint8_t> bytes;
  // Builds a consistent header that the damage cases then spoil one word at a time.
  explicit Exe(uint32_t image_size = 1500, std::vector<std::pair<uint16_t, uint16_t>> relocs = {}) {
    // The header size is stored in 16-byte paragraphs, so the space for relocations is rounded up:
    // none gives 32 bytes, one to four give 48.
    uint32_t header = 32 + (relocs.size() * 4 + 15) / 16 * 16;
    bytes.assign(header, 0);
    std::vector<uint8_t> image = pattern(image_size, 5);
    bytes.insert(bytes.end(), image.begin(), image.end());
    // The header holds the length as whole pages and the bytes used in the last one: 1500 bytes of
    // image and a 32-byte header are 1532, stored as 3 pages and 508.
    uint32_t total = static_cast<uint32_t>(bytes.size());
    set(0, 0x5A4D);
    set(2, total % 512);
    set(4, static_cast<uint16_t>((total + 511) / 512));
    set(6, static_cast<uint16_t>(relocs.size()));
    set(8, static_cast<uint16_t>(header / 16));
    set(0x0A, 0x100);  // minimum memory, paragraphs
    set(0x0E, 0x50);   // SS:SP
    set(0x10, 0x200);
    set(0x14, 0x10);  // CS:IP
    set(0x16, 0);
    set(0x18, 0x1C);
    // The pairs hold segment then offset, but the table in the file has the offset first.
    for (size_t i = 0; i < relocs.size(); ++i) {
      set(static_cast<uint32_t>(0x1C + i * 4), relocs[i].second);
      set(static_cast<uint32_t>(0x1E + i * 4), relocs[i].first);
    }
  }
  void set(uint32_t at, uint16_t v) {
    bytes[at] = static_cast<uint8_t>(v);
    bytes[at + 1] = static_cast<uint8_t>(v >> 8);
  }
  uint32_t header() const { return (bytes[8] | bytes[9] << 8) * 16u; }
};

MzResult load(const std::vector<uint8_t> &exe, MzProgram *p, uint32_t image_bytes, uint16_t top = TOP) {
  FatImage img(64, 3, 1440);
  std::vector<uint16_t> clusters;
  for (uint16_t c = 0; c * 512u < exe.size(); ++c) clusters.push_back(static_cast<uint16_t>(2 + c));
  img.add_file(0, "KESTRIVOEXE", exe, clusters);
  FatVolume v;
  EXPECT_EQ(img.mount(&v), FAT_OK);
  FatFile f;
  EXPECT_EQ(fat_open(&v, "KESTRIVOEXE", &f), FAT_OK);
  FakeMemory::get().reset(LOAD * 16u, LOAD * 16u + image_bytes);
  return mz_load(&v, &f, LOAD, top, p);
}

TEST(BootMz, AppliesEachRelocationToItsWordOfTheImage) {
  // Relocations (segment, offset): in the first sector, a word across the
  // file's first sector edge (a header of 48 bytes: image offset 463 is file
  // offset 511), through a segment other than 0, and one in the third sector.
  std::vector<std::pair<uint16_t, uint16_t>> relocs = {{0, 4}, {0, 463}, {0x20, 0x11}, {0x0, 0x3FF}};
  Exe exe(1500, relocs);
  MzProgram p;
  ASSERT_EQ(load(exe.bytes, &p, 1500), MZ_OK);
  FakeMemory &m = FakeMemory::get();
  EXPECT_EQ(m.writes_outside, 0);
  std::vector<uint8_t> image(exe.bytes.begin() + exe.header(), exe.bytes.end());
  std::vector<uint32_t> patched;
  for (auto [seg, off] : relocs) patched.push_back(seg * 16u + off);
  for (uint32_t at = 0; at < image.size(); ++at) {
    // A relocation changes a word, so two bytes differ from the file. The low byte's turn checks
    // the whole word, and the high byte is passed over as already covered; other bytes must equal
    // the image.
    bool low = std::find(patched.begin(), patched.end(), at) != patched.end();
    bool high = at > 0 && std::find(patched.begin(), patched.end(), at - 1) != patched.end();
    if (low) {
      uint16_t want = static_cast<uint16_t>((image[at] | image[at + 1] << 8) + LOAD);
      EXPECT_EQ(m.word(LOAD * 16u + at), want) << "relocation at " << at;
    } else if (!high) {
      ASSERT_EQ(m.bytes[LOAD * 16u + at], image[at]) << "image byte " << at;
    }
  }
  // Entry and stack are far addresses with the segment in the upper half. LOAD is added to the
  // segments 0 and 50h of the header, and the offsets 10h and 200h stay unchanged.
  EXPECT_EQ(p.entry, static_cast<uint32_t>(LOAD) << 16 | 0x10);
  EXPECT_EQ(p.stack, static_cast<uint32_t>(LOAD + 0x50) << 16 | 0x200);
}

TEST(BootMz, RelocationsAtTheEndOfASegment) {
  // Segment 0, offset FFFFh: the word at linear FFFFh of the image.
  std::vector<std::pair<uint16_t, uint16_t>> relocs = {{0, 0xFFFF}, {0x1000, 0xFFFE}};
  Exe exe(0x20000, relocs);
  exe.set(0x0A, 0);
  MzProgram p;
  ASSERT_EQ(load(exe.bytes, &p, 0x20000), MZ_OK);
  FakeMemory &m = FakeMemory::get();
  EXPECT_EQ(m.writes_outside, 0);
  for (auto [seg, off] : relocs) {
    uint32_t at = seg * 16u + off;
    const uint8_t *img = exe.bytes.data() + exe.header();
    EXPECT_EQ(m.word(LOAD * 16u + at), static_cast<uint16_t>((img[at] | img[at + 1] << 8) + LOAD)) << at;
  }
}

TEST(BootMz, RefusesADamagedExecutableBeforeItWritesOutsideItsImage) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    MzResult result;
    uint16_t top = TOP;
  };
  std::vector<Case> cases;
  // The executable is taken by value and built anew for each call, so each case differs from a
  // good file in one word. With its single relocation it has a 48-byte header and 1548 bytes in
  // all.
  auto with = [](uint32_t at, uint16_t v, Exe e = Exe(1500, {{0, 4}})) {
    e.set(at, v);
    return e.bytes;
  };
  cases.push_back({"a zero-length file", {}, MZ_EMPTY});
  cases.push_back({"no MZ", with(0, 0x1234), MZ_NOT_EXE});
  cases.push_back({"one byte", {'M'}, MZ_NOT_EXE});
  std::vector<uint8_t> short_header = Exe().bytes;
  // Enough is left for the MZ mark but not for the 28 bytes of fixed fields, so the answer is
  // damaged and not "no executable".
  short_header.resize(20);
  cases.push_back({"a header cut short", short_header, MZ_DAMAGED});
  std::vector<uint8_t> cut = Exe().bytes;
  cut.resize(cut.size() - 100);
  cases.push_back({"a file shorter than its header says", cut, MZ_DAMAGED});
  cases.push_back({"zero pages", with(4, 0), MZ_DAMAGED});
  cases.push_back({"a header as long as the file", with(8, 0x60), MZ_DAMAGED});
  cases.push_back({"a relocation count of FFFFh", with(6, 0xFFFF), MZ_DAMAGED});
  // The table would start at byte 46, and its one entry of 4 bytes would end at 50, past the
  // 48-byte header.
  cases.push_back({"a relocation table past the header", with(0x18, 0x2E), MZ_DAMAGED});
  cases.push_back({"a relocation table in the fixed header", with(0x18, 0x10), MZ_DAMAGED});
  // The word would take bytes 1499 and 1500, and the image ends at 1499. A check of the first byte
  // alone would let this through.
  cases.push_back({"a relocation past the image", with(0x1C, 1499), MZ_DAMAGED});
  // LOAD + F000h wraps to 0110h in 16 bits, below the image, so the range has to be checked before
  // the segments are added.
  cases.push_back({"a relocation into the loader", with(0x1E, 0xF000), MZ_DAMAGED});
  // CS 60h with IP 10h is image byte 1552, past the 1500 there are.
  cases.push_back({"an entry past the image", with(0x16, 0x60), MZ_DAMAGED});
  // The image ends about 5Eh paragraphs above LOAD; with 9000h more the program would need memory
  // up to A16Eh, above TOP.
  cases.push_back({"more memory than the PC has", with(0x0A, 0x9000), MZ_TOO_LARGE});
  cases.push_back({"a stack above the memory", with(0x0E, 0x9000), MZ_TOO_LARGE});
  // 50h paragraphs hold 1280 bytes, fewer than the 1500 of the image.
  cases.push_back({"too little memory for the image", Exe().bytes, MZ_TOO_LARGE, LOAD + 0x50});
  for (const Case &c : cases) {
    MzProgram p;
    EXPECT_EQ(load(c.bytes, &p, 1500, c.top), c.result) << c.what;
    EXPECT_EQ(FakeMemory::get().writes_outside, 0) << c.what;
  }
  // The count and table are checked before anything is loaded.
  MzProgram p;
  // The case is loaded once more because each load() resets the counters, and after the loop they
  // belong to the last case.
  ASSERT_EQ(load(with(6, 0xFFFF), &p, 1500), MZ_DAMAGED);
  EXPECT_EQ(FakeMemory::get().writes, 0);
}

TEST(BootMz, LoadsTheBuiltProgram) {
  std::ifstream in(KESTRIVO_DOS_EXE, std::ios::binary);
  if (!in) GTEST_SKIP() << "KESTRIVO.EXE not built";
  std::vector<uint8_t> exe((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  MzProgram p;
  // The image is what follows the header, whose length in paragraphs is the word at byte 8.
  uint32_t image = static_cast<uint32_t>(exe.size()) - (exe[8] | exe[9] << 8) * 16u;
  ASSERT_EQ(load(exe, &p, image), MZ_OK);
  EXPECT_EQ(FakeMemory::get().writes_outside, 0);
  // The comparison is with the bytes of the file as they are, so it holds only while the program
  // has no relocations: each one would add LOAD to a word in memory.
  EXPECT_EQ(memcmp(FakeMemory::get().bytes.data() + LOAD * 16u, exe.data() + exe.size() - image, image), 0);
}

}  // namespace
