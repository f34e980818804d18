// SPDX-License-Identifier: GPL-2.0-or-later
#include "harness.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrivo::fuzz {

void fail(const char *what, const std::string &detail) {
  std::fprintf(stderr, "\n*** invariant broken: %s%s%s\n", what, detail.empty() ? "" : ": ",
               detail.c_str());
  std::fflush(stderr);
  std::abort();
}

WorkDir &WorkDir::get() {
  static WorkDir dir;
  return dir;
}

WorkDir::WorkDir() {
  fs::path root = fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
  path_ = root / ("kestrivo-fuzz-" + std::to_string(getpid()));
  std::error_code ec;
  // Folders of fuzzing processes that are gone: libFuzzer's fork mode ends
  // its jobs without running their exit handlers.
  const std::string prefix = "kestrivo-fuzz-";
  for (const auto &entry : fs::directory_iterator(root, ec)) {
    std::string name = entry.path().filename().string();
    if (name.rfind(prefix, 0) != 0) continue;
    long pid = std::strtol(name.c_str() + prefix.size(), nullptr, 10);
    if (pid > 0 && kill(pid_t(pid), 0) != 0 && errno == ESRCH) fs::remove_all(entry.path(), ec);
  }
  fs::remove_all(path_, ec);
  fs::create_directories(path_);
  // Removed when the fuzzer ends normally; a crash leaves it for a look.
  std::atexit([] {
    std::error_code e;
    fs::remove_all(WorkDir::get().path(), e);
  });
}

void WorkDir::clear() {
  std::error_code ec;
  for (const auto &entry : fs::directory_iterator(path_, ec)) fs::remove_all(entry.path(), ec);
}

void WorkDir::write(const std::string &name, std::string_view bytes) {
  std::ofstream out(path_ / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  if (!out) fail("cannot write the work folder", (path_ / name).string());
}

uint8_t Input::byte(uint8_t otherwise) {
  if (!left_) return otherwise;
  --left_;
  return *p_++;
}

uint16_t Input::word(uint16_t otherwise) {
  if (left_ < 2) return otherwise;
  uint16_t w = uint16_t(p_[0] | (p_[1] << 8));
  p_ += 2;
  left_ -= 2;
  return w;
}

std::string_view Input::bytes(size_t n) {
  if (n > left_) n = left_;
  std::string_view v(reinterpret_cast<const char *>(p_), n);
  p_ += n;
  left_ -= n;
  return v;
}

Pc::Pc(machine::MachineOptions options) {
  options.dir = WorkDir::get().path();
  machine = std::make_unique<machine::Machine>(options);
  scope = std::make_unique<machine::MachineScope>(*machine);
}

Pc::~Pc() {
  scope.reset();
  machine.reset();
}

void Pc::keys_ahead(std::initializer_list<const char *> names) {
  for (const char *name : names) machine->press_when_waiting(machine::key_named(name));
}

machine::Outcome Pc::run(const std::function<void()> &stage) {
  try {
    stage();
  } catch (const machine::RunEnded &e) {
    return e.outcome();
  }
  return machine::Outcome::running;
}

Sums reference_sums(const uint8_t *image, size_t bytes) {
  Sums s;
  for (size_t i = 0; i < bytes; ++i) {
    s.linear = uint16_t(s.linear + image[i]);
    s.rotated = uint16_t((s.rotated >> 1) | ((s.rotated & 1u) << 15));
    s.rotated = uint16_t(s.rotated + image[i]);
  }
  return s;
}

const char kSignature[25] = "QVR PXT5294 flash file \x1a";

std::string make_firmware(int blocks, uint8_t seed) {
  std::string image(size_t(blocks) * 16384, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (char &c : image) {
    x = x * 1103515245u + 12345u;
    c = char(x >> 24);
  }
  Sums s = reference_sums(reinterpret_cast<const uint8_t *>(image.data()), image.size());
  std::string file(36, '\0');
  std::memcpy(file.data(), kSignature, sizeof kSignature);
  int32_t len = int32_t(image.size());
  std::memcpy(file.data() + 32, &len, 4);
  file += image;
  const uint8_t tail[4] = {uint8_t(s.linear), uint8_t(s.linear >> 8), uint8_t(s.rotated),
                           uint8_t(s.rotated >> 8)};
  file.append(reinterpret_cast<const char *>(tail), 4);
  return file;
}

}  // namespace kestrivo::fuzz

// ------------------------------------------------------------ memory image
// Every input builds a fresh software PC, whose 1 MiB memory image would
// otherwise be mapped, faulted in page by page and unmapped again each
// time: most of an input's cost. One block of that size is kept and handed
// out again; every other allocation goes to the sanitizer's allocator.
namespace {
constexpr std::size_t kImageSize = kestrivo::machine::Memory::kSize;
void *image_block = nullptr;
bool image_in_use = false;
}  // namespace

// All the plain forms come here, so that each block is freed the way it was
// taken (malloc and free underneath, still under the sanitizer's checks).
static void *take(std::size_t n) noexcept {
  if (n == kImageSize && !image_in_use) {
    if (!image_block) image_block = std::malloc(kImageSize);
    if (image_block) {
      image_in_use = true;
      return image_block;
    }
  }
  return std::malloc(n ? n : 1);
}

static void give(void *p) noexcept {
  if (p && p == image_block) {
    image_in_use = false;
    return;
  }
  std::free(p);
}

void *operator new(std::size_t n) {
  if (void *p = take(n)) return p;
  throw std::bad_alloc();
}
void *operator new[](std::size_t n) {
  if (void *p = take(n)) return p;
  throw std::bad_alloc();
}
void *operator new(std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void *operator new[](std::size_t n, const std::nothrow_t &) noexcept { return take(n); }
void operator delete(void *p) noexcept { give(p); }
void operator delete[](void *p) noexcept { give(p); }
void operator delete(void *p, std::size_t) noexcept { give(p); }
void operator delete[](void *p, std::size_t) noexcept { give(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { give(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { give(p); }
