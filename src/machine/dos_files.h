// Private to the machine: the DOS file records behind handles and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace kestrivo::machine {

// An open handle: the host file, opened read-only, and the handle's
// position in it. Reads go to the host file when the program asks (the file
// is never copied whole). Small stream reads go through a cache of a few KiB
// so that byte-at-a-time reading costs no host call per byte; reads of at
// least the cache's size land straight in the program's buffer.
struct Machine::OpenFile {
  static constexpr size_t kCacheSize = 4096;

  explicit OpenFile(int host_fd) : fd(host_fd) {}
  ~OpenFile() { close_host(); }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;

  // Once closed (the run ended), every read fails.
  void close_host();
  // Up to `n` bytes at the position, which moves on by what was read; fewer
  // only at the end of the file or on an error (`error` set).
  size_t read(uint8_t *dst, size_t n, bool cached, bool &error);
  // The byte at the position without moving on: 0-255, -1 at the end of
  // the file, -2 on an error.
  int peek();

  int fd = -1;
  uint64_t pos = 0;
  std::unique_ptr<uint8_t[]> cache;  // made by the first cached read
  uint64_t cache_at = 0;             // file offset of cache[0]
  size_t cache_len = 0;

 private:
  size_t host_read(uint8_t *dst, size_t n, uint64_t at, bool &error);
  bool fill_cache(bool &error);
};

}  // namespace kestrivo::machine

// A buffered stream over a handle; text mode drops CR and ends at Ctrl-Z.
struct PcFile {
  int handle = -1;
  bool text = false;
  bool eof = false;
};
