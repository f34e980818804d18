// SPDX-License-Identifier: GPL-2.0-or-later
#include "machine/heap.h"

#include <cstdlib>
#include <cstring>

namespace kestrivo::machine {

ProgramHeap::~ProgramHeap() {
  for (auto &block : blocks_) std::free(block.first);
}

void *ProgramHeap::alloc(uint16_t size) {
  if (size == 0 || uint32_t(used_) + size > limit_) return nullptr;
  void *block = std::malloc(size);
  if (!block) return nullptr;
  // DOS hands out memory as it was left; a fixed pattern makes a reliance
  // on zeroed blocks show, and the same way every run.
  std::memset(block, 0xA5, size);
  blocks_[block] = size;
  used_ += size;
  return block;
}

bool ProgramHeap::free(void *block) {
  if (!block) return true;
  auto it = blocks_.find(block);
  if (it == blocks_.end()) return false;
  used_ -= it->second;
  blocks_.erase(it);
  std::free(block);
  return true;
}

}  // namespace kestrivo::machine
