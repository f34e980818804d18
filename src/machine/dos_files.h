// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's files on the software PC and the Linux PC: handles and buffered
// streams over the program's current directory, a host folder seen as DOS
// would see it on a FAT disk, read-only, and the directory search (find
// first / find next). Names follow DOS's rule (pc/dos_name.h).
//
// A folder on a FAT file system (the stick, a floppy) is read through the
// kernel's FAT driver, so that DOS's view of it is the one DOS would have:
// the directory's own order, the 8.3 name stored for a long name, the
// attributes stored on the disk. Any other folder has none of these: its
// entries come sorted by their 8.3 names, a name that does not fit 8.3 gets
// an alias as a FAT driver makes one (the first letters, ~ and a number
// from 1, numbered in the byte order of the host names), and the
// attributes are those of a file copied to a disk (archive; read-only
// without the write permission), or a folder's.
//
// The calls are the DOS services without their entry: DosServices::call
// (dos.h) first lets time pass and checks for a break, as every DOS call does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "pc/pc.h"

// A buffered stream over a handle; text mode drops CR and ends at Ctrl-Z.
struct PcFile {
  int handle = -1;
  bool text = false;
  bool eof = false;
};

namespace kestrivo::machine {

// One entry of a FAT folder as the kernel's FAT driver tells it.
struct FatFolderEntry {
  std::string short_name;  // "FW110.CVT", "FIRMWA~1.CVT"
  std::string long_name;   // "firmware-1.10.cvt", or empty
  uint8_t attrib = 0;      // as stored in the entry
};
// Reads `dir` as a FAT folder into `out`, in the directory's order; false
// when the folder is not on a FAT file system.
using FatFolderReader = std::function<bool(const std::filesystem::path &dir, std::vector<FatFolderEntry> &out)>;
// The kernel's vfat driver: its readdir ioctl that gives both names and
// the attribute ioctl of each file.
bool read_vfat_folder(const std::filesystem::path &dir, std::vector<FatFolderEntry> &out);

class DosFiles {
 public:
  // What the program did that would crash a PC (a read into a null buffer,
  // a stream that is not open): ends the run, does not return.
  using Fault = std::function<void(const std::string &)>;

  DosFiles(std::filesystem::path dir, Fault fault, FatFolderReader fat = read_vfat_folder);
  ~DosFiles();
  DosFiles(const DosFiles &) = delete;
  DosFiles &operator=(const DosFiles &) = delete;

  int open(const char *name, int mode);  // a handle, or -1
  int read(int handle, void *buf, uint16_t count);
  int close(int handle);
  PcFile *fopen(const char *name, const char *mode);
  size_t fread(void *buf, size_t size, size_t count, PcFile *f);
  int fgetc(PcFile *f);
  int feof(PcFile *f);
  int fclose(PcFile *f);
  int findfirst(const char *pattern, PcFfblk *blk, int attrib);
  int findnext(PcFfblk *blk);

  // Handles and streams the program holds open.
  int open_count() const;
  // The run ended: DOS closes the host files the program left open (their
  // records stay, for open_count).
  void close_host_files();
  // A new run starts with no file open.
  void drop_all();

  struct OpenFile;

 private:
  [[noreturn]] void fail(const std::string &message);

  std::filesystem::path dir_;
  Fault fault_;
  FatFolderReader fat_;
  std::vector<std::unique_ptr<OpenFile>> handles_;  // index = handle
  std::vector<std::unique_ptr<PcFile>> streams_;
};

}  // namespace kestrivo::machine
