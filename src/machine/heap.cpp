// The program's heap: blocks of pc_malloc up to the machine's heap limit.
#include <cstdlib>
#include <cstring>

#include "machine/machine.h"

namespace kestrivo::machine {

void *Machine::heap_alloc(uint16_t size) {
  if (size == 0 || uint32_t(heap_used_) + size > options_.heap_limit) return nullptr;
  void *block = std::malloc(size);
  if (!block) return nullptr;
  // DOS hands out memory as it was left; a fixed pattern makes a reliance
  // on zeroed blocks show, and the same way every run.
  std::memset(block, 0xA5, size);
  heap_[block] = size;
  heap_used_ += size;
  return block;
}

void Machine::heap_free(void *block) {
  if (!block) return;
  auto it = heap_.find(block);
  if (it == heap_.end()) fault("pc_free of a block the heap did not hand out (or freed twice)");
  heap_used_ -= it->second;
  heap_.erase(it);
  std::free(block);
}

}  // namespace kestrivo::machine
