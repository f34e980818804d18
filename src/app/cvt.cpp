#include "app/cvt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "flow/kestrivo.h"

namespace kestrivo::app {
namespace {

constexpr char kUsage[] = "usage: kestrivo-cvt sum FILE | check FILE | pack IMAGE OUT\n";

struct Sums {
  uint16_t linear = 0, rotated = 0;
  void add(const uint8_t *data, size_t size) {
    calculate_cs_linear(&linear, data, int32_t(size));
    calculate_cs_rotated(&rotated, data, int32_t(size));
  }
};

// Reads up to `size` bytes; fewer only at the end of the file.
size_t read_full(FILE *f, void *buf, size_t size) { return fread(buf, 1, size, f); }

int sum(const char *name, FILE *out, FILE *err) {
  FILE *f = fopen(name, "rb");
  if (!f) {
    fprintf(err, "kestrivo-cvt: cannot open %s: %s\n", name, strerror(errno));
    return kCvtFailed;
  }
  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  size_t n;
  while ((n = read_full(f, buf.data(), buf.size())) > 0) sums.add(buf.data(), n);
  const bool bad = ferror(f);
  fclose(f);
  if (bad) {
    fprintf(err, "kestrivo-cvt: cannot read %s\n", name);
    return kCvtFailed;
  }
  fprintf(out, "%04X %04X\n", sums.linear, sums.rotated);
  return kCvtOk;
}

int check(const char *name, FILE *out) {
  auto failed = [&](const std::string &reason) {
    fprintf(out, "Failed. %s\n", reason.c_str());
    return kCvtFailed;
  };
  FILE *f = fopen(name, "rb");
  if (!f) return failed(std::string("Could not open the file: ") + strerror(errno) + ".");
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{f};

  TFlashHeader header;
  memset(&header, 0, sizeof header);
  if (read_full(f, &header, sizeof header) != sizeof header)
    return failed("The file is shorter than its 36-byte header.");
  if (strncmp(header.signature, FlashSignature, sizeof header.signature) != 0)
    return failed("The header does not carry the firmware file signature.");

  const int32_t len = header.len;
  const int32_t blocks = len / FLASH_BLOCK_SIZE;
  fprintf(out, "Length  : %ld bytes\n", long(len));
  fprintf(out, "Blocks  : %ld of %d bytes\n", long(blocks < 0 ? 0 : blocks), FLASH_BLOCK_SIZE);
  if (!FlashLenHoldsBlocks(len))
    return failed("The length holds no whole block of 16384 bytes.");
  if (len % FLASH_BLOCK_SIZE != 0)
    fprintf(out, "Note    : the last %ld bytes of the length are never checked or sent.\n",
            long(len % FLASH_BLOCK_SIZE));

  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  for (int32_t block = 0; block < blocks; ++block) {
    if (read_full(f, buf.data(), buf.size()) != buf.size())
      return failed("The file ends inside block " + std::to_string(block + 1) + " of " +
                    std::to_string(blocks) + ".");
    sums.add(buf.data(), buf.size());
  }
  uint8_t stored[4];
  if (read_full(f, stored, 4) != 4) return failed("The file ends before its stored checksums.");
  const uint16_t stored_linear = uint16_t(stored[0] | stored[1] << 8);
  const uint16_t stored_rotated = uint16_t(stored[2] | stored[3] << 8);
  fprintf(out, "Linear  : calculated %04X stored %04X\n", sums.linear, stored_linear);
  fprintf(out, "Rotated : calculated %04X stored %04X\n", sums.rotated, stored_rotated);
  const bool lin_ok = sums.linear == stored_linear, rot_ok = sums.rotated == stored_rotated;
  if (!lin_ok && !rot_ok) return failed("Both checksums differ from the stored ones.");
  if (!lin_ok) return failed("The linear checksum differs from the stored one.");
  if (!rot_ok) return failed("The rotated checksum differs from the stored one.");
  fprintf(out, "Passed.\n");
  return kCvtOk;
}

bool write_all(int fd, const void *data, size_t size) {
  const char *p = static_cast<const char *>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

int pack(const char *image_name, const char *out_name, FILE *out, FILE *err) {
  FILE *image = fopen(image_name, "rb");
  if (!image) {
    fprintf(err, "kestrivo-cvt: cannot open %s: %s\n", image_name, strerror(errno));
    return kCvtFailed;
  }
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{image};
  struct stat st;
  if (fstat(fileno(image), &st) != 0 || !S_ISREG(st.st_mode)) {
    fprintf(err, "kestrivo-cvt: %s is not a regular file\n", image_name);
    return kCvtFailed;
  }
  const long long size = st.st_size;
  if (size <= 0 || size % FLASH_BLOCK_SIZE != 0) {
    fprintf(err,
            "kestrivo-cvt: %s is %lld bytes; an image must be a positive multiple of 16384 "
            "bytes\n",
            image_name, size);
    return kCvtFailed;
  }
  if (size > INT32_MAX) {
    fprintf(err, "kestrivo-cvt: %s is too large for a firmware file\n", image_name);
    return kCvtFailed;
  }

  // O_EXCL: an existing file is never overwritten, not even a moment later.
  const int fd = open(out_name, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) {
    if (errno == EEXIST)
      fprintf(err, "kestrivo-cvt: %s exists; it is not overwritten\n", out_name);
    else
      fprintf(err, "kestrivo-cvt: cannot create %s: %s\n", out_name, strerror(errno));
    return kCvtFailed;
  }
  auto give_up = [&](const char *what) {
    fprintf(err, "kestrivo-cvt: %s\n", what);
    close(fd);
    unlink(out_name);  // ours: created above
    return kCvtFailed;
  };

  TFlashHeader header;
  memset(&header, 0, sizeof header);
  memcpy(header.signature, FlashSignature, strlen(FlashSignature) + 1);  // with its zero
  header.len = int32_t(size);
  if (!write_all(fd, &header, sizeof header)) return give_up("cannot write the header");
  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  for (long long left = size; left > 0; left -= FLASH_BLOCK_SIZE) {
    if (read_full(image, buf.data(), buf.size()) != buf.size())
      return give_up("the image changed while it was read");
    sums.add(buf.data(), buf.size());
    if (!write_all(fd, buf.data(), buf.size())) return give_up("cannot write the image");
  }
  const uint8_t words[4] = {uint8_t(sums.linear), uint8_t(sums.linear >> 8),
                            uint8_t(sums.rotated), uint8_t(sums.rotated >> 8)};
  if (!write_all(fd, words, sizeof words)) return give_up("cannot write the checksums");
  if (close(fd) != 0) {
    unlink(out_name);
    fprintf(err, "kestrivo-cvt: cannot write %s\n", out_name);
    return kCvtFailed;
  }
  fprintf(out, "%s: %lld blocks, checksums %04X %04X\n", out_name, size / FLASH_BLOCK_SIZE,
          sums.linear, sums.rotated);
  return kCvtOk;
}

}  // namespace

int cvt_main(int argc, char **argv, FILE *out, FILE *err) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "sum" && argc == 3) return sum(argv[2], out, err);
  if (command == "check" && argc == 3) return check(argv[2], out);
  if (command == "pack" && argc == 4) return pack(argv[2], argv[3], out, err);
  fputs(kUsage, err);
  return kCvtUsage;
}

}  // namespace kestrivo::app
