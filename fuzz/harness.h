// SPDX-License-Identifier: GPL-2.0-or-later
// What the fuzz targets share: a folder of their own for the program's
// files, a fresh software PC per input, keys pressed ahead so that no wait
// runs long, and a check that stops the fuzzer with a reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "machine/machine.h"

namespace kestrivo::fuzz {

// An invariant broke: says which and aborts, which libFuzzer records as a
// finding together with the input.
[[noreturn]] void fail(const char *what, const std::string &detail = {});
inline void check(bool ok, const char *what, const std::string &detail = {}) {
  if (!ok) fail(what, detail);
}

// The program's current directory for this process: on a memory file system
// where there is one, emptied before each input.
class WorkDir {
 public:
  static WorkDir &get();
  const std::filesystem::path &path() const { return path_; }
  void clear();
  void write(const std::string &name, std::string_view bytes);

 private:
  WorkDir();
  std::filesystem::path path_;
};

// Reads an input from the front: small choices first, the rest as bytes.
class Input {
 public:
  Input(const uint8_t *data, size_t size) : p_(data), left_(size) {}
  uint8_t byte(uint8_t otherwise = 0);
  uint16_t word(uint16_t otherwise = 0);
  // Up to `n` bytes (fewer when the input ends first).
  std::string_view bytes(size_t n);
  std::string_view rest() { return bytes(left_); }
  size_t left() const { return left_; }

 private:
  const uint8_t *p_;
  size_t left_;
};

// A software PC on the work folder, current for the pc.h services, with the
// program's state fresh.
struct Pc {
  explicit Pc(machine::MachineOptions options = {});
  ~Pc();
  machine::Machine &m() { return *machine; }
  // Keys the program gets one per key wait, whenever it next waits.
  void keys_ahead(std::initializer_list<const char *> names);
  // Calls a stage; an end of the run (exit, idle, no more keys) comes back
  // as the outcome, a stage that returns as running.
  machine::Outcome run(const std::function<void()> &stage);

  std::unique_ptr<machine::Machine> machine;
  std::unique_ptr<machine::MachineScope> scope;
};

// Both checksums of the whole blocks of an image, computed here from their
// definition, apart from the program's routines.
struct Sums {
  uint16_t linear = 0, rotated = 0;
};
Sums reference_sums(const uint8_t *image, size_t bytes);

// The 25 bytes a firmware file's header must start with.
extern const char kSignature[25];
// A firmware file of `blocks` blocks with its correct checksums; `seed`
// varies the bytes. For the seed corpora and the flash target.
std::string make_firmware(int blocks, uint8_t seed);

}  // namespace kestrivo::fuzz
