// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's DOS files over the boot volume.
#include "boot/files.h"

#include "pc/dos_name.h"

namespace {

struct Handle {
  bool used;
  FatFile file;
} files[BOOT_FILES];

enum { FIND_MAGIC = 0x4B };

Handle *handle_of(uint16_t h) {
  if (h < BOOT_FIRST_HANDLE || h >= BOOT_FIRST_HANDLE + BOOT_FILES || !files[h - BOOT_FIRST_HANDLE].used) return nullptr;
  return &files[h - BOOT_FIRST_HANDLE];
}

DosError find_step(FatVolume *v, BootFindState *st, BootFound *out) {
  FatDirEntry e;
  uint16_t next = st->next;
  FatResult rc = fat_find(v, st->pattern, st->attrib, &next, &e);
  st->next = next;
  if (rc == FAT_READ_ERROR) return DOS_E_READ_FAULT;
  if (rc != FAT_OK) return DOS_E_NO_MORE;
  dos_name_text(e.name, out->name);
  out->attrib = e.attrib;
  out->time = e.time;
  out->date = e.date;
  out->size = e.size;
  return DOS_OK;
}

}  // namespace

DosError boot_open(FatVolume *v, const char *text, uint8_t mode, uint16_t *handle, char name11[11]) {
  DosNameResult rc = dos_name(text, name11);
  if ((mode & 7) != 0) return DOS_E_DENIED;
  if (rc == DOS_NAME_PATH) return DOS_E_PATH;
  if (rc == DOS_NAME_BAD) return DOS_E_NOT_FOUND;
  FatFile file;
  FatResult opened = fat_open(v, name11, &file);
  uint16_t h = 0;
  while (h < BOOT_FILES && files[h].used) ++h;
  if (opened == FAT_NOT_FOUND) return DOS_E_NOT_FOUND;
  // A damaged chain is refused as a read fault: reading it would give
  // another file's data.
  if (opened != FAT_OK) return DOS_E_READ_FAULT;
  if (h == BOOT_FILES) return DOS_E_TOO_MANY;
  files[h] = {true, file};
  *handle = static_cast<uint16_t>(BOOT_FIRST_HANDLE + h);
  return DOS_OK;
}

DosError boot_close(uint16_t h) {
  Handle *file = handle_of(h);
  if (!file) return DOS_E_HANDLE;
  file->used = false;
  return DOS_OK;
}

bool boot_is_open(uint16_t h) { return handle_of(h) != nullptr; }

DosError boot_read(FatVolume *v, uint16_t h, uint16_t seg, uint16_t off, uint16_t count, uint16_t *got) {
  Handle *file = handle_of(h);
  if (!file) return DOS_E_HANDLE;
  uint32_t n;
  if (fat_read_far(v, &file->file, seg, off, count, &n) != FAT_OK) return DOS_E_READ_FAULT;
  *got = static_cast<uint16_t>(n);
  return DOS_OK;
}

DosError boot_find_first(FatVolume *v, const char *text, uint8_t attrib, BootFindState *st, BootFound *out) {
  st->attrib = attrib;
  st->next = 0;
  st->magic = FIND_MAGIC;
  DosNameResult rc = dos_name(text, st->pattern);
  if (rc == DOS_NAME_PATH) return DOS_E_PATH;
  if (rc == DOS_NAME_BAD) return DOS_E_NO_MORE;
  return find_step(v, st, out);
}

DosError boot_find_next(FatVolume *v, BootFindState *st, BootFound *out) {
  if (st->magic != FIND_MAGIC) return DOS_E_NO_MORE;
  return find_step(v, st, out);
}
