// SPDX-License-Identifier: GPL-2.0-or-later
// Firmware files for tests: the 36-byte header, an image and its two
// checksums, built independently of the program's own routines.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kestrivo::test {

// "QVR PXT5294 flash file " 1Ah, NUL: the 25 bytes that must match.
inline constexpr std::string_view kFlashSignature{"QVR PXT5294 flash file \x1a\0", 25};

struct ImageSums {
  uint16_t linear = 0, rotated = 0;
};
// Both checksums of `image`, from 0.
ImageSums image_sums(std::string_view image);
ImageSums image_sums(const std::vector<uint8_t> &image);

// The 36 bytes: `signature` (cut or NUL-padded to 32) and `len`, little-endian.
std::string flash_header(int32_t len, std::string_view signature = kFlashSignature);

// A whole file: header with `len`, `image`, then the two checksum words of
// the image's whole blocks (or `sums` when given), then `tail`.
std::string flash_file(std::string_view image, int32_t len);
std::string flash_file(std::string_view image, int32_t len, ImageSums sums,
                       std::string_view tail = {});

// `blocks` blocks of 16384 bytes whose bytes differ from block to block.
std::string test_image(int blocks, uint8_t seed = 1);
// `blocks` blocks of 16384 pseudo-random bytes from `seed`, as bytes for the
// tests that hand an image to the driver or the drive model directly.
std::vector<uint8_t> random_image(size_t blocks, uint32_t seed);

}  // namespace kestrivo::test
