// SPDX-License-Identifier: GPL-2.0-or-later
// SHA-256 (FIPS 180-4), for the report's record of which file went to the
// drives: the same number `sha256sum` prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kestrivo::machine::linuxpc {

// The digest of `size` bytes at `data`, as 64 lower-case hexadecimal digits.
std::string sha256_hex(const uint8_t *data, size_t size);

}  // namespace kestrivo::machine::linuxpc
