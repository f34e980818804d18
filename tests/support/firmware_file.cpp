// SPDX-License-Identifier: GPL-2.0-or-later
#include "support/firmware_file.h"

namespace kestrivo::test {

// Builds whole firmware files in memory from a header, an image and two 16-bit sums. The shorter
// flash_file works out the sums and passes them to the longer one, where a test can supply wrong
// sums instead. Both image generators are deterministic, so a failing test repeats.
ImageSums image_sums(std::string_view image) {
  ImageSums s;
  for (unsigned char b : image) {
    s.linear = uint16_t(s.linear + b);
    // Rotates right by one bit before adding, so byte order counts: 1, 2 gives 8002h, while 2, 1
    // gives 2.
    s.rotated = uint16_t(((s.rotated >> 1) | (s.rotated << 15)) + b);
  }
  return s;
}

ImageSums image_sums(const std::vector<uint8_t> &image) {
  return image_sums(std::string_view(reinterpret_cast<const char *>(image.data()), image.size()));
}

std::vector<uint8_t> random_image(size_t blocks, uint32_t seed) {
  std::vector<uint8_t> image(blocks * 16384);
  uint32_t x = seed;
  for (auto &b : image) b = uint8_t((x = x * 1103515245u + 12345u) >> 16);
  return image;
}

std::string flash_header(int32_t len, std::string_view signature) {
  std::string h(signature.substr(0, 32));
  h.resize(32, '\0');
  for (int i = 0; i < 4; ++i) h.push_back(char(uint32_t(len) >> (8 * i)));
  return h;
}

std::string flash_file(std::string_view image, int32_t len) {
  // Rounds down to whole blocks: 20000 gives 16384. A zero or negative length sums nothing,
  // leaving both words 0.
  const size_t whole = len > 0 ? size_t(len / 16384) * 16384 : 0;
  return flash_file(image, len, image_sums(image.substr(0, whole)));
}

std::string flash_file(std::string_view image, int32_t len, ImageSums sums,
                       std::string_view tail) {
  std::string f = flash_header(len);
  f += image;
  for (uint16_t w : {sums.linear, sums.rotated}) {
    f.push_back(char(w & 0xFF));
    f.push_back(char(w >> 8));
  }
  f += tail;
  return f;
}

std::string test_image(int blocks, uint8_t seed) {
  std::string image(size_t(blocks) * 16384, '\0');
  for (size_t i = 0; i < image.size(); ++i)
    image[i] = char(uint8_t(i * 7 + (i >> 14) * 31 + seed + (i >> 9)));
  return image;
}

}  // namespace kestrivo::test
