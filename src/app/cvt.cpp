// SPDX-License-Identifier: GPL-2.0-or-later
#include "app/cvt.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "app/host_io.h"
#include "app/version.h"
#include "flow/kestrivo.h"

namespace kestrivo::app {
namespace {

// Sums, checks and builds firmware files from the command line. Such a file is a header, whole
// blocks of FLASH_BLOCK_SIZE bytes, then the linear and the rotated checksum, low byte first.
// cvt_main picks a command by its name and argument count and hands back the exit status. sum,
// check and pack open their input through open_input and read it a block at a time, carrying both
// checksums along in a Sums, so memory use does not grow with the file. The layout is spelled out
// in both check and pack, so a change to one needs the same change in the other.
constexpr char kUsage[] = "usage: kestrivo-cvt sum FILE | check FILE | pack IMAGE OUT\n";
constexpr char kHelp[] =
    "usage: kestrivo-cvt sum FILE | check FILE | pack IMAGE OUT\n"
    "\n"
    "  sum FILE          the linear and rotated checksums of the whole FILE\n"
    "  check FILE        the integrity check KESTRIVO makes of a firmware file\n"
    "  pack IMAGE OUT    a new firmware file OUT for a raw IMAGE (a positive\n"
    "                    multiple of 16384 bytes); OUT must not exist yet\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 success, 1 a file fails or is refused, 2 bad usage.\n";

// `sum` shows how far it is, on a terminal, for files this large.
constexpr long long kProgressFrom = 64ll << 20;

// Both words carry over from one add to the next, so a file can be fed in pieces, in file order,
// and each file needs a fresh Sums. The size is narrowed to int32_t; the callers here pass one
// block at most.
struct Sums {
  uint16_t linear = 0, rotated = 0;
  void add(const uint8_t *data, size_t size) {
    calculate_cs_linear(&linear, data, int32_t(size));
    calculate_cs_rotated(&rotated, data, int32_t(size));
  }
};

// Reads up to `size` bytes; fewer only at the end of the file.
size_t read_full(FILE *f, void *buf, size_t size) { return fread(buf, 1, size, f); }

// Opens an input of the tool: a regular file only.
FILE *open_input(const char *name, std::string *why) {
  const int fd = open_regular_file(name, why);
  if (fd < 0) return nullptr;
  // From here the stream owns the descriptor, and fclose closes both. Only when fdopen fails is
  // the descriptor still ours to close, after errno has been turned into text.
  FILE *f = fdopen(fd, "rb");
  if (!f) {
    *why = strerror(errno);
    close(fd);
  }
  return f;
}

int sum(const char *name, FILE *out, FILE *err) {
  std::string why;
  FILE *f = open_input(name, &why);
  if (!f) {
    fprintf(err, "kestrivo-cvt: cannot read %s: %s\n", name, why.c_str());
    return kCvtFailed;
  }
  struct stat st;
  // A failed fstat counts as size 0, which only turns the progress line off; the checksums do not
  // depend on the size.
  const long long size = fstat(fileno(f), &st) == 0 ? st.st_size : 0;
  const bool progress = size >= kProgressFrom && isatty(fileno(err));
  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  size_t n;
  long long done = 0;
  // No percentage equals -1, so the first block already draws the line, even at 0%.
  int shown = -1;
  int line = 0;
  while ((n = read_full(f, buf.data(), buf.size())) > 0) {
    sums.add(buf.data(), n);
    done += (long long)n;
    // The first test also covers size 0, which would otherwise be a division by zero, and a file
    // that grows while it is read, which stays at 100%.
    const int percent = int(done >= size ? 100 : done * 100 / size);
    if (progress && percent != shown) {
      shown = percent;
      // The count leaves out the carriage return, so `line` is the width on the screen, which the
      // blanks after the loop must cover.
      line = fprintf(err, "\rkestrivo-cvt: %s: %d%% of %lld MiB", name, percent, size >> 20) - 1;
      fflush(err);
    }
  }
  if (progress) fprintf(err, "\r%*s\r", line > 0 ? line : 0, "");  // the line goes again
  // The loop ends alike on end of file and on a read error; only ferror tells them apart. Both it
  // and errno are taken before fclose, which ends the stream and may change errno.
  const bool bad = ferror(f);
  const int read_errno = errno;
  fclose(f);
  if (bad) {
    fprintf(err, "kestrivo-cvt: cannot read %s: %s\n", name, strerror(read_errno));
    return kCvtFailed;
  }
  fprintf(out, "%04X %04X\n", sums.linear, sums.rotated);
  return kCvtOk;
}

// Prints its findings as it goes and stops at the first thing that rules the file out. A failed
// check is a result, not a tool error, so the reason goes to `out` with the rest of the report.
int check(const char *name, FILE *out) {
  auto failed = [&](const std::string &reason) {
    fprintf(out, "Failed. %s\n", reason.c_str());
    return kCvtFailed;
  };
  std::string why;
  FILE *f = open_input(name, &why);
  if (!f) return failed(std::string("Could not open the file: ") + why + ".");
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{f};

  TFlashHeader header;
  memset(&header, 0, sizeof header);
  // Header, blocks and checksums are read one after the other without seeking, so the order of the
  // reads below is the file's layout.
  if (read_full(f, &header, sizeof header) != sizeof header)
    return failed("The file is shorter than its 36-byte header.");
  if (strncmp(header.signature, FlashSignature, sizeof header.signature) != 0)
    return failed("The header does not carry the firmware file signature.");

  const int32_t len = header.len;
  // Division rounds toward zero: a length of 40000 gives 2 blocks and leaves 7232 bytes over, and
  // -20000 gives -1, which is printed as 0 blocks.
  const int32_t blocks = len / FLASH_BLOCK_SIZE;
  if (len < 0)  // the program reads the length as signed: no length at all
    fprintf(out, "Length  : %08lXh (%ld as a signed number: no length)\n",
            (unsigned long)uint32_t(len), long(len));
  else
    fprintf(out, "Length  : %ld bytes\n", long(len));
  fprintf(out, "Blocks  : %ld of %d bytes\n", long(blocks < 0 ? 0 : blocks), FLASH_BLOCK_SIZE);
  if (!FlashLenHoldsBlocks(len))
    return failed("The length holds no whole block of 16384 bytes.");
  if (len % FLASH_BLOCK_SIZE != 0)
    fprintf(out, "Note    : the last %ld bytes of the length are never checked or sent.\n",
            long(len % FLASH_BLOCK_SIZE));

  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  // Only whole blocks are read, so the stored checksums are expected right after the last of them,
  // even when the header's length has a remainder.
  for (int32_t block = 0; block < blocks; ++block) {
    if (read_full(f, buf.data(), buf.size()) != buf.size())
      return failed("The file ends inside block " + std::to_string(block + 1) + " of " +
                    std::to_string(blocks) + ".");
    sums.add(buf.data(), buf.size());
  }
  uint8_t stored[4];
  if (read_full(f, stored, 4) != 4) return failed("The file ends before its stored checksums.");
  // Low byte first, whatever the host's byte order: the bytes 34 12 read as 1234h.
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

// Everything that can be refused about the image is settled before the output is created, so a bad
// image leaves no file behind. Once the output exists, each failure on the way removes it again.
int pack(const char *image_name, const char *out_name, FILE *out, FILE *err) {
  std::string why;
  FILE *image = open_input(image_name, &why);
  if (!image) {
    fprintf(err, "kestrivo-cvt: cannot read %s: %s\n", image_name, why.c_str());
    return kCvtFailed;
  }
  // Closes the image on every return below. The output's descriptor has no such guard, so each
  // path has to close it by hand.
  struct Closer {
    FILE *f;
    ~Closer() { fclose(f); }
  } closer{image};
  struct stat st;
  if (fstat(fileno(image), &st) != 0) {
    fprintf(err, "kestrivo-cvt: %s: %s\n", image_name, strerror(errno));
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
  // The header's length is a signed 32-bit number. The largest image that passes is 131071 blocks,
  // 2147467264 bytes; one block more would be 2^31.
  if (size > INT32_MAX) {
    fprintf(err, "kestrivo-cvt: %s is too large for a firmware file\n", image_name);
    return kCvtFailed;
  }

  // A new file only: an existing one is never overwritten, a symbolic link
  // never followed, not even a moment later.
  const int fd = create_new_file(out_name);
  if (fd < 0) {
    struct stat there;
    if (errno == EEXIST && lstat(out_name, &there) == 0 && S_ISLNK(there.st_mode))
      fprintf(err, "kestrivo-cvt: %s is a symbolic link; it is not followed\n", out_name);
    else if (errno == EEXIST)
      fprintf(err, "kestrivo-cvt: %s exists; it is not overwritten\n", out_name);
    else
      fprintf(err, "kestrivo-cvt: cannot create %s: %s\n", out_name, strerror(errno));
    return kCvtFailed;
  }
  // What went wrong, with the file and the system's reason; the file we made
  // goes again (only while it is still ours at that name).
  auto give_up = [&](const char *what, int error) {
    // `error` is a copy made at the call, because the printing and clean-up here may change errno.
    fprintf(err, "kestrivo-cvt: cannot write %s (%s): %s\n", out_name, what, strerror(error));
    // Must come before close: the check that the name still leads to our file needs the open
    // descriptor.
    remove_own_file(out_name, fd);
    close(fd);
    return kCvtFailed;
  };

  TFlashHeader header;
  memset(&header, 0, sizeof header);
  memcpy(header.signature, FlashSignature, strlen(FlashSignature) + 1);  // with its zero
  header.len = int32_t(size);
  if (!write_all(fd, &header, sizeof header)) return give_up("the header", errno);
  std::vector<uint8_t> buf(FLASH_BLOCK_SIZE);
  Sums sums;
  for (long long left = size; left > 0; left -= FLASH_BLOCK_SIZE) {
    // The header already promises `size` bytes, so a short read cannot be made up for and the
    // output is dropped.
    if (read_full(image, buf.data(), buf.size()) != buf.size()) {
      fprintf(err, "kestrivo-cvt: %s changed while it was read\n", image_name);
      remove_own_file(out_name, fd);
      close(fd);
      return kCvtFailed;
    }
    sums.add(buf.data(), buf.size());
    if (!write_all(fd, buf.data(), buf.size())) return give_up("the image", errno);
  }
  // The same order and byte order as check reads: linear 1234h is written as 34 12, then the
  // rotated word.
  const uint8_t words[4] = {uint8_t(sums.linear), uint8_t(sums.linear >> 8),
                            uint8_t(sums.rotated), uint8_t(sums.rotated >> 8)};
  if (!write_all(fd, words, sizeof words)) return give_up("the checksums", errno);
  // EINVAL means that the file does not support syncing, as with some special file systems, and is
  // no write error.
  if (fsync(fd) != 0 && errno != EINVAL) return give_up("to the disk", errno);
  struct stat ours;
  // The file's identity is noted while the descriptor is open. After close, remove_own_file has
  // nothing to compare with, so the same device and inode test is made by hand below.
  const bool known = fstat(fd, &ours) == 0;
  // Some file systems report a failed write only at close, so success is not announced before
  // this.
  if (close(fd) != 0) {
    const int error = errno;
    struct stat there;
    if (known && lstat(out_name, &there) == 0 && there.st_dev == ours.st_dev &&
        there.st_ino == ours.st_ino)
      unlink(out_name);
    fprintf(err, "kestrivo-cvt: cannot write %s: %s\n", out_name, strerror(error));
    return kCvtFailed;
  }
  const long long blocks = size / FLASH_BLOCK_SIZE;
  fprintf(out, "%s: %lld block%s, checksums %04X %04X\n", out_name, blocks, blocks == 1 ? "" : "s",
          sums.linear, sums.rotated);
  return kCvtOk;
}

}  // namespace

int cvt_main(int argc, char **argv, FILE *out, FILE *err) {
  // With no argument the command is empty, matches nothing below and ends in the usage text. So
  // does a known command with the wrong number of arguments, or --help with anything after it.
  const std::string command = argc > 1 ? argv[1] : "";
  if (argc == 2 && command == "--help") {
    fputs(kHelp, out);
    return kCvtOk;
  }
  if (argc == 2 && command == "--version") {
    fprintf(out, "kestrivo-cvt %s\n", kToolsVersion);
    return kCvtOk;
  }
  if (command == "sum" && argc == 3) return sum(argv[2], out, err);
  if (command == "check" && argc == 3) return check(argv[2], out);
  if (command == "pack" && argc == 4) return pack(argv[2], argv[3], out, err);
  fputs(kUsage, err);
  return kCvtUsage;
}

}  // namespace kestrivo::app
