// SPDX-License-Identifier: GPL-2.0-or-later
// The program's heap: the blocks pc_malloc hands out, up to a limit of bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace kestrivo::machine {

class ProgramHeap {
 public:
  explicit ProgramHeap(uint32_t limit) : limit_(limit) {}
  ~ProgramHeap();
  ProgramHeap(const ProgramHeap &) = delete;
  ProgramHeap &operator=(const ProgramHeap &) = delete;

  // A block of `size` bytes, or null when the limit leaves no room.
  void *alloc(uint16_t size);
  // False for a block the heap did not hand out (or freed already).
  bool free(void *block);
  uint32_t in_use() const { return used_; }
  size_t blocks() const { return blocks_.size(); }

 private:
  uint32_t limit_;
  std::map<void *, uint16_t> blocks_;
  uint32_t used_ = 0;
};

}  // namespace kestrivo::machine
