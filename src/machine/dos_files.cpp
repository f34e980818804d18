// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's files on the software PC: handles, buffered streams and the
// directory search over a host folder.
//
// The current directory is a host folder seen as a FAT disk would show it
// (dos_files.h: a FAT folder as the kernel's FAT driver tells it, any other
// sorted and with aliases for long names): only regular files (no links,
// devices or folders, unless a search asks for folders), under upper-case
// 8.3 names, matched without regard to case. Of names that differ only in
// case on a folder that is not FAT, the first in byte order is the one DOS
// sees. Nothing is ever opened for writing, created or changed.
//
// An open handle keeps the host file open and reads it when the program
// reads, so a file another process changes meanwhile is read as it is at
// that moment, as on DOS. When a run ends, DOS closes what the program left
// open: the host files are closed then; the records stay until the next run
// starts, so that open_count() still tells what the program left open.
#include "machine/dos_files.h"

#include <fcntl.h>
#include <linux/msdos_fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "pc/dos_name.h"

namespace kestrivo::machine {

// An open handle: the host file, opened read-only, and the handle's
// position in it. Reads go to the host file when the program asks (the file
// is never copied whole). Small stream reads go through a cache of a few KiB
// so that byte-at-a-time reading costs no host call per byte; reads of at
// least the cache's size land straight in the program's buffer.
struct DosFiles::OpenFile {
  static constexpr size_t kCacheSize = 4096;

  explicit OpenFile(int host_fd) : fd(host_fd) {}
  ~OpenFile() { close_host(); }
  OpenFile(const OpenFile &) = delete;
  OpenFile &operator=(const OpenFile &) = delete;

  // Once closed (the run ended), every read fails.
  void close_host();
  // Up to `n` bytes at the position, which moves on by what was read; fewer
  // only at the end of the file or on an error (`error` set).
  size_t read(uint8_t *dst, size_t n, bool cached, bool &error);
  // The byte at the position without moving on: 0-255, -1 at the end of
  // the file, -2 on an error.
  int peek();

  int fd = -1;
  uint64_t pos = 0;
  std::unique_ptr<uint8_t[]> cache;  // made by the first cached read
  uint64_t cache_at = 0;             // file offset of cache[0]
  size_t cache_len = 0;

 private:
  size_t host_read(uint8_t *dst, size_t n, uint64_t at, bool &error);
  bool fill_cache(bool &error);
};

namespace {

constexpr int kFirstHandle = 5, kHandleCount = 20;

// A character a FAT short name holds, upper case apart.
bool fat_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

using Name11 = std::string;  // the 11 characters of a folder entry

// A host name that fits 8.3 as it is, in upper case; empty otherwise.
Name11 fitting_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
  if (dot != std::string_view::npos && ext.empty()) return {};
  Name11 out(11, ' ');
  for (size_t i = 0; i < base.size(); ++i) {
    if (!fat_char(static_cast<unsigned char>(base[i]))) return {};
    out[i] = char(std::toupper(static_cast<unsigned char>(base[i])));
  }
  for (size_t i = 0; i < ext.size(); ++i) {
    if (!fat_char(static_cast<unsigned char>(ext[i]))) return {};
    out[8 + i] = char(std::toupper(static_cast<unsigned char>(ext[i])));
  }
  return out;
}

// The alias a FAT driver would make for a name that does not fit: the name
// before its last point without blanks and points, the extension cut to 3,
// a character a short name cannot hold as '_', and "~N" at the end of the
// first letters, N the first number whose name is not taken yet. Empty
// when nothing of the name is left.
Name11 alias_name(std::string_view name, const std::set<Name11> &taken) {
  size_t dot = name.rfind('.');
  if (dot == 0) dot = std::string_view::npos;
  std::string_view base_part = name.substr(0, dot);
  std::string_view ext_part = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  auto keep = [](std::string_view part) {
    std::string out;
    for (char c : part) {
      if (c == ' ' || c == '.') continue;
      out.push_back(fat_char(static_cast<unsigned char>(c)) ? char(std::toupper(static_cast<unsigned char>(c))) : '_');
    }
    return out;
  };
  std::string base = keep(base_part), ext = keep(ext_part).substr(0, 3);
  if (base.empty()) return {};
  ext.resize(3, ' ');
  for (unsigned n = 1; n < 1000000; ++n) {
    std::string tail = "~" + std::to_string(n);
    std::string b = base.substr(0, 8 - tail.size()) + tail;
    b.resize(8, ' ');
    if (!taken.count(b + ext)) return b + ext;
  }
  return {};
}

struct DirEntry {
  Name11 name;
  std::filesystem::path path;
  uint8_t attrib = 0;
  bool directory() const { return attrib & 0x10; }
};

// Regular files and folders only: no links, devices or pipes.
bool regular_or_folder(const std::filesystem::path &path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  return S_ISREG(st.st_mode) || S_ISDIR(st.st_mode);
}

// DOS's attributes of a file of a folder that is not FAT: a folder, or a
// file copied to the disk (archive), read-only when it may not be written.
uint8_t host_attributes(const std::filesystem::path &path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  uint8_t attrib = S_ISDIR(st.st_mode) ? 0x10 : 0x20;
  if (!(st.st_mode & S_IWUSR)) attrib |= 0x01;
  return attrib;
}

std::vector<DirEntry> list_host_folder(const std::filesystem::path &dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name[0] != '.' && regular_or_folder(it->path())) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  std::vector<DirEntry> entries;
  std::set<Name11> taken;
  std::vector<std::string> long_names;
  for (const std::string &name : names) {
    Name11 fat = fitting_name(name);
    if (fat.empty()) {
      long_names.push_back(name);
    } else if (taken.insert(fat).second) {
      entries.push_back(DirEntry{fat, dir / name, host_attributes(dir / name)});
    }
  }
  for (const std::string &name : long_names) {
    Name11 fat = alias_name(name, taken);
    if (fat.empty()) continue;
    taken.insert(fat);
    entries.push_back(DirEntry{fat, dir / name, host_attributes(dir / name)});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) { return a.name < b.name; });
  return entries;
}

std::vector<DirEntry> list_folder(const std::filesystem::path &dir, const FatFolderReader &fat) {
  std::vector<FatFolderEntry> fat_entries;
  if (!fat || !fat(dir, fat_entries)) return list_host_folder(dir);
  std::vector<DirEntry> entries;
  for (const FatFolderEntry &f : fat_entries) {
    DirEntry e;
    e.name.assign(11, ' ');
    if (dos_name(f.short_name.c_str(), e.name.data()) != DOS_NAME_OK) continue;
    e.path = dir / (f.long_name.empty() ? f.short_name : f.long_name);
    if (!regular_or_folder(e.path)) continue;
    e.attrib = f.attrib;
    entries.push_back(std::move(e));
  }
  return entries;
}

// Search state in the find record's reserved bytes, as DOS keeps its own.
constexpr char kFindMarker = 'K';
struct FindState {
  char templ[11];
  uint8_t attrib;
  uint32_t next;
};
static_assert(1 + sizeof(FindState) <= sizeof(PcFfblk::ff_reserved));

}  // namespace

bool read_vfat_folder(const std::filesystem::path &dir, std::vector<FatFolderEntry> &out) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  bool fat = false;
  for (;;) {
    struct __fat_dirent d[2] {};
    int r = ::ioctl(fd, VFAT_IOCTL_READDIR_BOTH, d);
    if (r < 0) {
      // Not FAT: no such ioctl. Any other error ends a FAT folder's list.
      fat = fat || (errno != ENOTTY && errno != EINVAL && errno != ENOSYS);
      break;
    }
    fat = true;
    if (r == 0 || d[0].d_reclen == 0) break;  // the folder's end
    FatFolderEntry e;
    e.short_name.assign(d[0].d_name, strnlen(d[0].d_name, sizeof d[0].d_name));
    e.long_name.assign(d[1].d_name, strnlen(d[1].d_name, sizeof d[1].d_name));
    if (e.short_name == "." || e.short_name == "..") continue;
    const std::string &host = e.long_name.empty() ? e.short_name : e.long_name;
    // The attributes stored on the disk; should the driver not tell them,
    // at least a folder stays a folder.
    int file = ::openat(fd, host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    uint32_t attrib = 0;
    if (file < 0 || ::ioctl(file, FAT_IOCTL_GET_ATTRIBUTES, &attrib) != 0) attrib = host_attributes(dir / host);
    if (file >= 0) ::close(file);
    e.attrib = uint8_t(attrib);
    out.push_back(std::move(e));
  }
  ::close(fd);
  return fat;
}

DosFiles::DosFiles(std::filesystem::path dir, Fault fault, FatFolderReader fat)
    : dir_(std::move(dir)), fault_(std::move(fault)), fat_(std::move(fat)) {
  handles_.resize(kHandleCount);
}

DosFiles::~DosFiles() = default;

void DosFiles::fail(const std::string &message) {
  fault_(message);
  std::abort();  // a fault ends the run; it does not come back
}

// ------------------------------------------------------------------ files

void DosFiles::OpenFile::close_host() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  cache.reset();
  cache_len = 0;
}

size_t DosFiles::OpenFile::host_read(uint8_t *dst, size_t n, uint64_t at, bool &error) {
  constexpr size_t kMaxChunk = size_t(1) << 30;
  size_t got = 0;
  if (fd < 0) {
    error = n != 0;
    return 0;
  }
  while (got < n) {
    ssize_t r = ::pread(fd, dst + got, std::min(n - got, kMaxChunk), off_t(at + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      error = true;
      break;
    }
    if (r == 0) break;  // the end of the file
    got += size_t(r);
  }
  return got;
}

bool DosFiles::OpenFile::fill_cache(bool &error) {
  if (fd < 0) {
    error = true;
    return false;
  }
  if (!cache) cache = std::make_unique<uint8_t[]>(kCacheSize);
  cache_at = pos;
  cache_len = host_read(cache.get(), kCacheSize, pos, error);
  return cache_len > 0;
}

size_t DosFiles::OpenFile::read(uint8_t *dst, size_t n, bool cached, bool &error) {
  size_t got = 0;
  while (got < n) {
    if (cache_len && pos >= cache_at && pos < cache_at + cache_len) {
      size_t off = size_t(pos - cache_at);
      size_t take = std::min(n - got, cache_len - off);
      std::memcpy(dst + got, cache.get() + off, take);
      got += take;
      pos += take;
    } else if (!cached || n - got >= kCacheSize) {
      size_t r = host_read(dst + got, n - got, pos, error);
      got += r;
      pos += r;
      break;  // all of it, or the end, or an error
    } else if (!fill_cache(error)) {
      break;
    }
  }
  return got;
}

int DosFiles::OpenFile::peek() {
  if (!(cache_len && pos >= cache_at && pos < cache_at + cache_len)) {
    bool error = false;
    if (!fill_cache(error)) return error ? -2 : -1;
  }
  return cache[size_t(pos - cache_at)];
}

int DosFiles::open(const char *name, int mode) {
  if (!name || (mode & 0x07) != PC_O_RDONLY) return -1;  // read-only machine
  Name11 want(11, ' ');
  if (dos_name(name, want.data()) != DOS_NAME_OK) return -1;
  int handle = kFirstHandle;
  while (handle < kHandleCount && handles_[handle]) ++handle;
  for (const DirEntry &e : list_folder(dir_, fat_)) {
    if (e.directory() || e.name != want) continue;
    if (handle == kHandleCount) return -1;  // too many open files
    // Not through a link, and no wait should the name have become a pipe
    // since the folder was listed: only a regular file is taken.
    int fd = ::open(e.path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return -1;
    }
    handles_[handle] = std::make_unique<OpenFile>(fd);
    return handle;
  }
  return -1;
}

int DosFiles::read(int handle, void *buf, uint16_t count) {
  if (handle < kFirstHandle || handle >= kHandleCount || !handles_[handle]) return -1;
  OpenFile &f = *handles_[handle];
  if (count && !buf) {
    int c = f.peek();
    if (c >= 0) fail("pc_read into a null buffer");
    return c == -1 ? 0 : -1;
  }
  bool error = false;
  size_t n = f.read(static_cast<uint8_t *>(buf), count, false, error);
  return n == 0 && error ? -1 : int(n);
}

int DosFiles::close(int handle) {
  if (handle < kFirstHandle || handle >= kHandleCount || !handles_[handle]) return -1;
  handles_[handle].reset();
  return 0;
}

void DosFiles::close_host_files() {
  for (auto &h : handles_)
    if (h) h->close_host();
}

void DosFiles::drop_all() {
  streams_.clear();
  handles_.clear();
  handles_.resize(kHandleCount);
}

int DosFiles::open_count() const {
  int n = 0;
  for (const auto &h : handles_) n += h ? 1 : 0;
  return n;
}

PcFile *DosFiles::fopen(const char *name, const char *mode) {
  if (!mode || mode[0] != 'r' || std::strpbrk(mode + 1, "+wa")) return nullptr;  // read-only machine
  int handle = open(name, PC_O_RDONLY);
  if (handle < 0) return nullptr;
  auto stream = std::make_unique<PcFile>();
  stream->handle = handle;
  stream->text = std::strchr(mode, 'b') == nullptr;
  streams_.push_back(std::move(stream));
  return streams_.back().get();
}

namespace {
// A byte of the stream, or -1 at its end (eof set) or on an error.
int stream_getc(DosFiles::OpenFile &file, PcFile &f) {
  if (f.eof) return -1;
  for (;;) {
    int c = file.peek();
    if (c == -2) return -1;
    if (c == -1 || (f.text && c == 0x1A)) {  // Ctrl-Z: the end of a text file
      f.eof = true;
      return -1;
    }
    ++file.pos;
    if (f.text && c == '\r') continue;
    return c;
  }
}
}  // namespace

size_t DosFiles::fread(void *buf, size_t size, size_t count, PcFile *f) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fail("pc_fread on a stream that is not open");
  if (size == 0 || count == 0) return 0;
  if (!buf) fail("pc_fread into a null buffer");
  if (count > SIZE_MAX / size) count = SIZE_MAX / size;
  OpenFile &file = *handles_[f->handle];
  auto out = static_cast<uint8_t *>(buf);
  size_t total = size * count, n = 0;
  if (!f->text) {
    if (!f->eof) {
      bool error = false;
      n = file.read(out, total, true, error);
      if (n < total && !error) f->eof = true;
    }
  } else {
    for (int c; n < total && (c = stream_getc(file, *f)) >= 0;) out[n++] = uint8_t(c);
  }
  return n / size;
}

int DosFiles::fgetc(PcFile *f) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fail("pc_fgetc on a stream that is not open");
  return stream_getc(*handles_[f->handle], *f);
}

int DosFiles::feof(PcFile *f) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fail("pc_feof on a stream that is not open");
  return f->eof ? 1 : 0;
}

int DosFiles::fclose(PcFile *f) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fail("pc_fclose on a stream that is not open");
  close(f->handle);
  streams_.erase(it);
  return 0;
}

// --------------------------------------------------------- directory search

namespace {
void fill_find_record(const DirEntry &e, PcFfblk *blk) {
  struct stat st {};
  ::stat(e.path.c_str(), &st);
  blk->ff_attrib = e.attrib;
  std::tm tm {};
  std::time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr}, year = 1980;
  if (year > 2107) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr}, year = 2107;
  blk->ff_ftime = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  blk->ff_fdate = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  blk->ff_fsize = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(st.st_size);
  static_assert(sizeof blk->ff_name >= 13);
  std::memset(blk->ff_name, 0, sizeof blk->ff_name);
  dos_name_text(e.name.data(), blk->ff_name);
}

int find_from(const std::vector<DirEntry> &entries, PcFfblk *blk, const FindState &start) {
  FindState state = start;
  for (uint32_t i = state.next; i < entries.size(); ++i) {
    const DirEntry &e = entries[i];
    // Hidden, system and folder entries only when the search asks for them.
    if (e.attrib & (0x02 | 0x04 | 0x10) & ~state.attrib) continue;
    if (!dos_name_matches(state.templ, e.name.data())) continue;
    fill_find_record(e, blk);
    state.next = i + 1;
    blk->ff_reserved[0] = kFindMarker;
    std::memcpy(blk->ff_reserved + 1, &state, sizeof state);
    return 0;
  }
  blk->ff_reserved[0] = 0;  // the search is over
  return -1;
}
}  // namespace

int DosFiles::findfirst(const char *pattern, PcFfblk *blk, int attrib) {
  if (!pattern || !blk) return -1;
  FindState state {};
  if (dos_name(pattern, state.templ) != DOS_NAME_OK) return -1;
  state.attrib = uint8_t(attrib);
  state.next = 0;
  return find_from(list_folder(dir_, fat_), blk, state);
}

int DosFiles::findnext(PcFfblk *blk) {
  if (!blk || blk->ff_reserved[0] != kFindMarker) return -1;
  FindState state;
  std::memcpy(&state, blk->ff_reserved + 1, sizeof state);
  return find_from(list_folder(dir_, fat_), blk, state);
}

}  // namespace kestrivo::machine
