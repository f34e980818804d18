// SPDX-License-Identifier: GPL-2.0-or-later
// The MZ loader.
#include "boot/mz.h"

#include "pc/pc.h"

namespace {

enum { HEADER = 28 };
constexpr uint32_t CHUNK = 0x8000;  // a read that fat_read_far takes in one segment

}  // namespace

MzResult mz_load(FatVolume *v, FatFile *f, uint16_t load, uint16_t top, MzProgram *out) {
  if (!f->size) return MZ_EMPTY;
  uint8_t hdr[HEADER];
  uint32_t got;
  if (fat_read(v, f, hdr, HEADER, &got) != FAT_OK) return MZ_READ_ERROR;
  if (got < 2 || !((hdr[0] == 'M' && hdr[1] == 'Z') || (hdr[0] == 'Z' && hdr[1] == 'M'))) return MZ_NOT_EXE;
  if (got < HEADER) return MZ_DAMAGED;
  auto w = [&](int i) { return static_cast<uint16_t>(hdr[i] | hdr[i + 1] << 8); };
  uint32_t file_bytes = w(4) * 512u - (w(2) ? 512u - w(2) : 0);
  uint32_t header = w(8) * 16u;
  if (file_bytes > f->size || file_bytes <= header) return MZ_DAMAGED;
  uint32_t image = file_bytes - header;
  // The entry must lie in the image and the stack in the memory given.
  uint32_t entry = w(0x16) * 16u + w(0x14);
  uint32_t stack_top = w(0x0E) * 16u + (w(0x10) ? w(0x10) : 0x10000u);
  if (entry >= image) return MZ_DAMAGED;
  uint32_t paras = (image + 15) / 16 + w(0x0A);
  if (load + paras > top || load + (stack_top + 15) / 16 > top) return MZ_TOO_LARGE;
  // The relocation table must lie in the header: a count of FFFFh read
  // from the image would patch words all over memory, the loader's own too.
  uint16_t count = w(6), table = w(0x18);
  if (count && (table < HEADER || table + count * 4u > header)) return MZ_DAMAGED;

  if (fat_seek(f, header) != FAT_OK) return MZ_READ_ERROR;
  for (uint32_t done = 0; done < image;) {
    uint32_t chunk = image - done > CHUNK ? CHUNK : image - done, n;
    if (fat_read_far(v, f, static_cast<uint16_t>(load + done / 16), 0, chunk, &n) != FAT_OK) return MZ_READ_ERROR;
    if (n != chunk) return MZ_DAMAGED;
    done += chunk;
  }
  // Each relocation adds the load segment to a word of the image.
  if (fat_seek(f, table) != FAT_OK) return MZ_READ_ERROR;
  for (uint16_t i = 0; i < count; ++i) {
    uint8_t item[4];
    uint32_t n;
    if (fat_read(v, f, item, 4, &n) != FAT_OK || n != 4) return MZ_READ_ERROR;
    uint16_t off = static_cast<uint16_t>(item[0] | item[1] << 8);
    uint16_t seg = static_cast<uint16_t>(item[2] | item[3] << 8);
    uint32_t at = seg * 16u + off;
    if (at + 2 > image) return MZ_DAMAGED;
    // As a segment of its own: a word at offset FFFFh would fault.
    uint16_t at_seg = static_cast<uint16_t>(load + at / 16), at_off = static_cast<uint16_t>(at % 16);
    uint16_t word = static_cast<uint16_t>(pc_peekw(at_seg, at_off) + load);
    pc_far_write(at_seg, at_off, &word, 2);
  }
  out->stack = static_cast<uint32_t>(load + w(0x0E)) << 16 | w(0x10);
  out->entry = static_cast<uint32_t>(load + w(0x16)) << 16 | w(0x14);
  return MZ_OK;
}
