// DOS's files on the software PC: handles and buffered streams over the
// program's current directory, a host folder seen as a FAT disk shows it,
// read-only, and the directory search (find first / find next).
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

class DosFiles {
 public:
  // What the program did that would crash a PC (a read into a null buffer,
  // a stream that is not open): ends the run, does not return.
  using Fault = std::function<void(const std::string &)>;

  DosFiles(std::filesystem::path dir, Fault fault);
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
  std::vector<std::unique_ptr<OpenFile>> handles_;  // index = handle
  std::vector<std::unique_ptr<PcFile>> streams_;
};

}  // namespace kestrivo::machine
