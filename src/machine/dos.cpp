// DOS on the software PC: version and probes, the calendar, files by handle
// and as streams, directory search, standard output, and break handling.
//
// The current directory is a host folder seen as a FAT disk would show it:
// only regular files (no links, devices or folders, unless a search asks
// for folders), only names that fit 8.3 in printable ASCII, upper case, and
// matched without regard to case. Of names that differ only in case, the
// first in order is the one DOS sees. The services only read: nothing is
// ever opened for writing, created or changed.
//
// Break handling, as DOS does it: Ctrl-Break makes the BIOS call INT 1Bh,
// where DOS notes the break; Ctrl-C is the keystroke 2E03h in the buffer.
// A DOS call that checks for break finds either, prints "^C" and calls INT
// 23h; DOS's own handler there ends the program (outcome break_terminated);
// a handler of the program may keep it running. With BREAK OFF (the default)
// only standard output checks; with BREAK ON (MachineOptions::break_on)
// every DOS call does, except the console read without echo (07h), which
// never checks. INT 16h and the BIOS tick count are BIOS services: no check.
//
// An open handle keeps the host file open and reads it when the program
// reads (see dos_files.h), so a file another process changes meanwhile is
// read as it is at that moment, as on DOS. When a run ends, DOS closes what
// the program left open: the host files are closed then; the records stay
// until the next run starts, so that open_files() still tells what the
// program left open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "machine/machine.h"
#include "machine/dos_files.h"

namespace kestrivo::machine {
namespace {

constexpr int kFirstHandle = 5, kHandleCount = 20;

bool fat_char(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::strchr("!#$%&'()-@^_`{}~", c) != nullptr && c != 0;
}

// The upper-case 8.3 form of `name`, or empty when it does not fit.
std::string fat_name(std::string_view name) {
  size_t dot = name.find('.');
  std::string_view base = name.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return {};
  if (dot != std::string_view::npos && ext.empty()) return {};
  std::string out;
  for (char c : base) {
    if (!fat_char(static_cast<unsigned char>(c))) return {};
    out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
  }
  if (!ext.empty()) {
    out.push_back('.');
    for (char c : ext) {
      if (!fat_char(static_cast<unsigned char>(c))) return {};
      out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
    }
  }
  return out;
}

// A search pattern as DOS keeps it: 8 + 3 characters, '?' matching any
// character, '*' filling its part with '?'. Empty when the pattern is bad.
std::string search_template(std::string_view pattern) {
  size_t dot = pattern.find('.');
  std::string_view base = pattern.substr(0, dot);
  std::string_view ext = dot == std::string_view::npos ? std::string_view() : pattern.substr(dot + 1);
  if (base.empty() || ext.find('.') != std::string_view::npos) return {};
  std::string out;
  auto part = [&out](std::string_view p, size_t width) {
    size_t n = 0;
    for (char c : p) {
      if (n == width) return false;
      if (c == '*') {
        while (n < width) out.push_back('?'), ++n;
        break;
      }
      if (c != '?' && !fat_char(static_cast<unsigned char>(c))) return false;
      out.push_back(char(std::toupper(static_cast<unsigned char>(c))));
      ++n;
    }
    while (n < width) out.push_back(' '), ++n;
    return true;
  };
  if (!part(base, 8) || !part(ext, 3)) return {};
  return out;
}

std::string padded(const std::string &fat) {
  size_t dot = fat.find('.');
  std::string base = fat.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : fat.substr(dot + 1);
  base.resize(8, ' ');
  ext.resize(3, ' ');
  return base + ext;
}

bool matches(const std::string &templ, const std::string &fat) {
  std::string name = padded(fat);
  for (size_t i = 0; i < 11; ++i)
    if (templ[i] != '?' && templ[i] != name[i]) return false;
  return true;
}

struct DirEntry {
  std::string fat;
  std::filesystem::path path;
  bool directory = false;
};

std::vector<DirEntry> list_folder(const std::filesystem::path &dir) {
  std::vector<DirEntry> entries;
  std::error_code ec;
  for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::filesystem::file_status st = it->symlink_status(ec);
    if (ec) break;
    bool directory = std::filesystem::is_directory(st);
    if (!std::filesystem::is_regular_file(st) && !directory) continue;
    std::string fat = fat_name(it->path().filename().string());
    if (fat.empty()) continue;
    entries.push_back(DirEntry{fat, it->path(), directory});
  }
  std::sort(entries.begin(), entries.end(), [](const DirEntry &a, const DirEntry &b) {
    return a.fat != b.fat ? a.fat < b.fat : a.path.filename() < b.path.filename();
  });
  entries.erase(std::unique(entries.begin(), entries.end(),
                            [](const DirEntry &a, const DirEntry &b) { return a.fat == b.fat; }),
                entries.end());
  return entries;
}

int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

bool valid_date(int y, int m, int d) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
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

Machine::Machine(MachineOptions options)
    : options_(std::move(options)),
      clock_(options_.real_clock ? make_real_clock(options_.speed) : make_virtual_clock()),
      mem_(kMemorySize, 0) {
  handles_.resize(kHandleCount);
  poke16(0x40, 0x80, 0x1E);  // keyboard buffer start and end
  poke16(0x40, 0x82, 0x3E);
  poke16(0x40, 0x1A, 0x1E);
  poke16(0x40, 0x1C, 0x1E);
  init_bios_data();
  init_vectors();
  update_ticks();
}

Machine::~Machine() {
  for (auto &block : heap_) std::free(block.first);
  if (current_machine() == this) set_current_machine(nullptr);
}

// ------------------------------------------------------- break and probes

void Machine::check_break() {
  uint16_t k = 0;
  bool hit = false;
  if (break_pending_) {
    break_pending_ = false;
    hit = true;
    if (kbd_buffer_pop(&k, false) && k == 0x0000) kbd_buffer_pop(&k, true);
  } else if (kbd_buffer_pop(&k, false) && (k & 0xFF) == 0x03) {
    kbd_buffer_pop(&k, true);
    hit = true;
  }
  if (!hit) return;
  stdout_ += "^C\r\n";
  run_vector(PC_VECTOR_CTRL_BREAK);
}

uint8_t Machine::dos_set_date_probe(uint16_t cx, uint16_t dx) {
  dos_call();
  if (options_.desqview) return 0x00;  // DESQview's installation check answers
  int year = cx, month = dx >> 8, day = dx & 0xFF;
  if (!valid_date(year, month, day)) return 0xFF;
  // A valid date is set, as DOS would: the calendar moves, the time of day stays.
  int64_t now = int64_t(options_.calendar_start) + calendar_offset_ + int64_t(now_us() / 1000000);
  int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  calendar_offset_ += int32_t((days_from_civil(year, unsigned(month), unsigned(day)) - today) * 86400);
  return 0x00;
}

uint16_t Machine::dos_version() {
  dos_call();
  return uint16_t(options_.dos_minor << 8 | options_.dos_major);
}

uint16_t Machine::multiplex(uint16_t ax) {
  sync();
  if (options_.windows && ax == 0x160A) return 0x0000;
  return ax;  // no multiplex handler answers: AX comes back as it went in
}

int32_t Machine::time_seconds() {
  dos_call();
  clock_->advance_us(kCalendarReadUs);
  return int32_t(int64_t(options_.calendar_start) + calendar_offset_ + int64_t(now_us() / 1000000));
}

// The tick count since midnight at 0040:006C: 1193180 / 65536 ticks per
// second, 1800B0h ticks a day, with the midnight flag at 0040:0070. It
// follows the clock (the timer interrupt itself is not modelled).
void Machine::update_ticks() {
  constexpr uint64_t kTicksPerDay = 0x1800B0;
  int64_t start = int64_t(options_.calendar_start) + calendar_offset_;
  uint64_t seconds_of_day = uint64_t(((start % 86400) + 86400) % 86400);
  uint64_t ticks = seconds_of_day * 1193180 / 65536 + now_us() * 1193180 / (65536ull * 1000000);
  uint32_t today = uint32_t(ticks % kTicksPerDay);
  uint32_t before = uint32_t(peek16(0x40, 0x6C)) | uint32_t(peek16(0x40, 0x6E)) << 16;
  if (today == before) return;
  if (today < before) mem_[0x470] = 1;
  poke16(0x40, 0x6C, uint16_t(today));
  poke16(0x40, 0x6E, uint16_t(today >> 16));
}

uint32_t Machine::bios_ticks() {
  sync();
  clock_->advance_us(kTickReadUs);
  update_ticks();
  return uint32_t(peek16(0x40, 0x6C)) | uint32_t(peek16(0x40, 0x6E)) << 16;
}

void Machine::stdout_write(const char *text, uint16_t count) {
  sync();
  check_break();  // console output checks for break even with BREAK OFF
  stdout_.append(text, count);
}

// ------------------------------------------------------------------ files

void Machine::OpenFile::close_host() {
  if (fd >= 0) ::close(fd);
  fd = -1;
  cache.reset();
  cache_len = 0;
}

size_t Machine::OpenFile::host_read(uint8_t *dst, size_t n, uint64_t at, bool &error) {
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

bool Machine::OpenFile::fill_cache(bool &error) {
  if (fd < 0) {
    error = true;
    return false;
  }
  if (!cache) cache = std::make_unique<uint8_t[]>(kCacheSize);
  cache_at = pos;
  cache_len = host_read(cache.get(), kCacheSize, pos, error);
  return cache_len > 0;
}

size_t Machine::OpenFile::read(uint8_t *dst, size_t n, bool cached, bool &error) {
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

int Machine::OpenFile::peek() {
  if (!(cache_len && pos >= cache_at && pos < cache_at + cache_len)) {
    bool error = false;
    if (!fill_cache(error)) return error ? -2 : -1;
  }
  return cache[size_t(pos - cache_at)];
}

int Machine::dos_open(const char *name, int mode) {
  dos_call();
  if (!name || (mode & 0x07) != PC_O_RDONLY) return -1;  // read-only machine
  std::string want = fat_name(name);
  if (want.empty()) return -1;
  int handle = kFirstHandle;
  while (handle < kHandleCount && handles_[handle]) ++handle;
  for (const DirEntry &e : list_folder(options_.dir)) {
    if (e.directory || e.fat != want) continue;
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

int Machine::dos_read(int handle, void *buf, uint16_t count) {
  dos_call();
  if (handle < kFirstHandle || handle >= kHandleCount || !handles_[handle]) return -1;
  OpenFile &f = *handles_[handle];
  if (count && !buf) {
    int c = f.peek();
    if (c >= 0) fault("pc_read into a null buffer");
    return c == -1 ? 0 : -1;
  }
  bool error = false;
  size_t n = f.read(static_cast<uint8_t *>(buf), count, false, error);
  return n == 0 && error ? -1 : int(n);
}

int Machine::dos_close(int handle) {
  dos_call();
  if (handle < kFirstHandle || handle >= kHandleCount || !handles_[handle]) return -1;
  handles_[handle].reset();
  return 0;
}

void Machine::close_host_files() {
  for (auto &h : handles_)
    if (h) h->close_host();
}

void Machine::drop_files() {
  streams_.clear();
  handles_.clear();
  handles_.resize(kHandleCount);
}

int Machine::open_files() const {
  int n = 0;
  for (const auto &h : handles_) n += h ? 1 : 0;
  return n;
}

PcFile *Machine::dos_fopen(const char *name, const char *mode) {
  if (!mode || mode[0] != 'r' || std::strpbrk(mode + 1, "+wa")) {
    dos_call();
    return nullptr;  // read-only machine
  }
  int handle = dos_open(name, PC_O_RDONLY);
  if (handle < 0) return nullptr;
  auto stream = std::make_unique<PcFile>();
  stream->handle = handle;
  stream->text = std::strchr(mode, 'b') == nullptr;
  streams_.push_back(std::move(stream));
  return streams_.back().get();
}

namespace {
// A byte of the stream, or -1 at its end (eof set) or on an error.
int stream_getc(Machine::OpenFile &file, PcFile &f) {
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

size_t Machine::dos_fread(void *buf, size_t size, size_t count, PcFile *f) {
  sync();
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fault("pc_fread on a stream that is not open");
  if (size == 0 || count == 0) return 0;
  if (!buf) fault("pc_fread into a null buffer");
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

int Machine::dos_fgetc(PcFile *f) {
  sync();
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fault("pc_fgetc on a stream that is not open");
  return stream_getc(*handles_[f->handle], *f);
}

int Machine::dos_feof(PcFile *f) {
  sync();
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fault("pc_feof on a stream that is not open");
  return f->eof ? 1 : 0;
}

int Machine::dos_fclose(PcFile *f) {
  auto it = std::find_if(streams_.begin(), streams_.end(), [f](auto &s) { return s.get() == f; });
  if (it == streams_.end()) fault("pc_fclose on a stream that is not open");
  dos_close(f->handle);
  streams_.erase(it);
  return 0;
}

// --------------------------------------------------------- directory search

namespace {
void fill_find_record(const DirEntry &e, PcFfblk *blk) {
  struct stat st {};
  ::stat(e.path.c_str(), &st);
  uint8_t attrib = 0x20;  // archive, as a file copied to the disk has it
  if (e.directory) attrib = 0x10;
  if (!(st.st_mode & S_IWUSR)) attrib |= 0x01;
  blk->ff_attrib = attrib;
  std::tm tm {};
  std::time_t t = st.st_mtime;
  localtime_r(&t, &tm);
  int year = tm.tm_year + 1900;
  if (year < 1980) tm = std::tm{0, 0, 0, 1, 0, 80, 0, 0, 0, 0, nullptr}, year = 1980;
  if (year > 2107) tm = std::tm{58, 59, 23, 31, 11, 207, 0, 0, 0, 0, nullptr}, year = 2107;
  blk->ff_ftime = uint16_t(tm.tm_hour << 11 | tm.tm_min << 5 | tm.tm_sec / 2);
  blk->ff_fdate = uint16_t((year - 1980) << 9 | (tm.tm_mon + 1) << 5 | tm.tm_mday);
  blk->ff_fsize = st.st_size > 0x7FFFFFFF ? 0x7FFFFFFF : int32_t(st.st_size);
  std::memset(blk->ff_name, 0, sizeof blk->ff_name);
  std::memcpy(blk->ff_name, e.fat.data(), std::min(e.fat.size(), sizeof blk->ff_name - 1));
}

int find_from(const std::filesystem::path &dir, PcFfblk *blk, const FindState &start) {
  FindState state = start;
  std::string templ(state.templ, 11);
  std::vector<DirEntry> entries = list_folder(dir);
  for (uint32_t i = state.next; i < entries.size(); ++i) {
    const DirEntry &e = entries[i];
    if (e.directory && !(state.attrib & 0x10)) continue;
    if (!matches(templ, e.fat)) continue;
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

int Machine::dos_findfirst(const char *pattern, PcFfblk *blk, int attrib) {
  dos_call();
  if (!pattern || !blk) return -1;
  std::string templ = search_template(pattern);
  if (templ.empty()) return -1;
  FindState state {};
  std::memcpy(state.templ, templ.data(), 11);
  state.attrib = uint8_t(attrib);
  state.next = 0;
  return find_from(options_.dir, blk, state);
}

int Machine::dos_findnext(PcFfblk *blk) {
  dos_call();
  if (!blk || blk->ff_reserved[0] != kFindMarker) return -1;
  FindState state;
  std::memcpy(&state, blk->ff_reserved + 1, sizeof state);
  return find_from(options_.dir, blk, state);
}

}  // namespace kestrivo::machine
