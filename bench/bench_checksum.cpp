// SPDX-License-Identifier: GPL-2.0-or-later
// The integrity check of a 64 MiB firmware file against GNU `sum -r` on the
// same file, each as a whole process (real time from fork to exit), and the
// parts of the check on their own so that the difference can be placed:
//
//   BM_IntegrityStage_Process   integrity_stage FILE: software PC, file
//                               opened through DOS, both checksums, exit
//   BM_SumR_Process             sum -r FILE
//   BM_IntegrityCheck_InProcess the same stage without the process around it
//   BM_DosOpen                  DOS open + close of the file on the software PC
//   BM_Checksums                both checksum loops over the image in memory,
//                               block by block as the check runs them
// and two ways a host could read the file, for comparison with BM_DosOpen:
//   BM_HostRead_Whole           one read of the whole file into fresh memory
//   BM_HostRead_Blocks          16384-byte reads into one buffer, as the
//                               check asks for them
//
// The file is made once per run in a temporary folder and removed at exit.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "flow/kestrivo.h"
#include "machine/machine.h"
#include "ui/win.h"

using namespace kestrivo::machine;
namespace fs = std::filesystem;

namespace {

constexpr int32_t kImageBytes = 64 * 1024 * 1024;
constexpr char kName[] = "BENCH64.CVT";

struct BenchFile {
  fs::path dir, path;
  std::vector<uint8_t> image;

  BenchFile() {
    std::string templ = (fs::temp_directory_path() / "kestrivo-bench-XXXXXX").string();
    if (!mkdtemp(templ.data())) std::abort();
    dir = templ;
    path = dir / kName;
    image.resize(size_t(kImageBytes));
    uint32_t x = 2463534242u;  // xorshift: no pattern a loop could shortcut
    for (auto &b : image) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      b = uint8_t(x);
    }
    uint16_t lin = 0, rot = 0;
    calculate_cs_linear(&lin, image.data(), kImageBytes);
    calculate_cs_rotated(&rot, image.data(), kImageBytes);
    TFlashHeader h;
    std::memset(&h, 0, sizeof h);
    std::memcpy(h.signature, FlashSignature, std::strlen(FlashSignature));
    h.len = kImageBytes;
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(&h), sizeof h);
    out.write(reinterpret_cast<const char *>(image.data()), std::streamsize(image.size()));
    const uint8_t sums[4] = {uint8_t(lin), uint8_t(lin >> 8), uint8_t(rot), uint8_t(rot >> 8)};
    out.write(reinterpret_cast<const char *>(sums), 4);
  }
  ~BenchFile() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

BenchFile &bench_file() {
  static BenchFile f;
  return f;
}

// Runs a program with stdout to /dev/null; its exit status, or -1.
int run_process(const std::vector<std::string> &args) {
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    std::vector<char *> argv;
    for (const auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void per_file(benchmark::State &state) {
  state.SetBytesProcessed(int64_t(state.iterations()) * kImageBytes);
}

void BM_IntegrityStage_Process(benchmark::State &state) {
  const std::string file = bench_file().path.string();
  for (auto _ : state)
    if (run_process({KESTRIVO_INTEGRITY_STAGE, file}) != 0) {
      state.SkipWithError("integrity_stage did not pass the file");
      return;
    }
  per_file(state);
}

void BM_SumR_Process(benchmark::State &state) {
  const std::string file = bench_file().path.string();
  for (auto _ : state)
    if (run_process({"sum", "-r", file}) != 0) {
      state.SkipWithError("sum -r failed");
      return;
    }
  per_file(state);
}

void BM_IntegrityCheck_InProcess(benchmark::State &state) {
  BenchFile &f = bench_file();
  for (auto _ : state) {
    MachineOptions options;
    options.dir = f.dir;
    Machine m(options);
    m.press_when_waiting(key_named("ENTER"));
    MachineScope scope(m);
    uint16_t lin = 0, rot = 0;
    WinInitialize();
    if (!CheckFlashFileIntegrity(kName, &lin, &rot)) {
      state.SkipWithError("the check did not pass the file");
      return;
    }
  }
  per_file(state);
}

void BM_DosOpen(benchmark::State &state) {
  BenchFile &f = bench_file();
  MachineOptions options;
  options.dir = f.dir;
  Machine m(options);
  MachineScope scope(m);
  for (auto _ : state) {
    int h = pc_open(kName, PC_O_RDONLY);
    if (h < 0) {
      state.SkipWithError("cannot open the file");
      return;
    }
    pc_close(h);
  }
  per_file(state);
}

void BM_Checksums(benchmark::State &state) {
  const std::vector<uint8_t> &image = bench_file().image;
  uint16_t lin = 0, rot = 0;
  for (auto _ : state) {
    for (size_t at = 0; at < image.size(); at += FLASH_BLOCK_SIZE) {
      calculate_cs_linear(&lin, image.data() + at, FLASH_BLOCK_SIZE);
      calculate_cs_rotated(&rot, image.data() + at, FLASH_BLOCK_SIZE);
    }
    benchmark::DoNotOptimize(lin);
    benchmark::DoNotOptimize(rot);
  }
  per_file(state);
}

void BM_HostRead_Whole(benchmark::State &state) {
  const fs::path &path = bench_file().path;
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    const size_t size = size_t(fs::file_size(path));
    std::unique_ptr<uint8_t[]> data(new uint8_t[size]);
    size_t got = 0;
    for (ssize_t n; got < size && (n = read(fd, data.get() + got, size - got)) > 0;) got += size_t(n);
    close(fd);
    benchmark::DoNotOptimize(data.get());
  }
  per_file(state);
}

void BM_HostRead_Blocks(benchmark::State &state) {
  const fs::path &path = bench_file().path;
  static uint8_t block[FLASH_BLOCK_SIZE];
  for (auto _ : state) {
    const int fd = open(path.c_str(), O_RDONLY);
    while (read(fd, block, sizeof block) > 0) benchmark::DoNotOptimize(block[0]);
    close(fd);
  }
  per_file(state);
}

}  // namespace

BENCHMARK(BM_IntegrityStage_Process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SumR_Process)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IntegrityCheck_InProcess)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DosOpen)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Checksums)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HostRead_Whole)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_HostRead_Blocks)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
