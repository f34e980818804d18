// Private to the machine: the DOS file records behind handles and streams.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kestrivo::machine {

// An open handle: the file's bytes as they were when it was opened.
struct Machine::OpenFile {
  std::vector<uint8_t> data;
  size_t pos = 0;
};

}  // namespace kestrivo::machine

// A buffered stream over a handle; text mode drops CR and ends at Ctrl-Z.
struct PcFile {
  int handle = -1;
  bool text = false;
  bool eof = false;
};
