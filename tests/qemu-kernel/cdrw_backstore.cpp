// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-cdrw-backstore: the simulated CD-RW as the user-space backstore
// of the kernel's target subsystem (target_core_user), so that a real
// kernel's SCSI stack (tcm_loop, sg) carries kestrivo's commands to it.
//
//   kestrivo-cdrw-backstore UIO-NAME FLASH-FILE [PROGRAMMING-MS [FAULTS [PRODUCT]]]
//
// UIO-NAME is the name the kernel gave the device's UIO node
// ("tcm-user/1/kcdrw/kestrivo/cdrw"); the drive writes the flash it
// programs to FLASH-FILE; FAULTS are the model's switches (as kestrivo-sim
// takes them, "download:1"; "-" for none), PRODUCT its INQUIRY product. Every command of the ring goes to the drive model
// through its registers (CdrwTarget); the drive's time is the real time.
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "machine/ide/cdrw_target.h"
#include "machine/machine.h"

namespace fs = std::filesystem;
using namespace kestrivo::machine;
using namespace kestrivo::machine::ide;

namespace {

std::string read_line(const fs::path &p) {
  std::ifstream in(p);
  std::string s;
  std::getline(in, s);
  return s;
}

// The uio node whose name is `name`, or "".
std::string find_uio(const std::string &name) {
  std::error_code ec;
  for (const auto &e : fs::directory_iterator("/sys/class/uio", ec))
    if (read_line(e.path() / "name") == name) return e.path().filename().string();
  return "";
}

// The shared area as the kernel's TCMU documentation lays it out: the
// mailbox, the command ring at cmdr_off, the data after it. Little-endian
// fields at fixed offsets, packed, read and written through memcpy.
enum : size_t {
  MB_FLAGS = 2, MB_CMDR_OFF = 4, MB_CMDR_SIZE = 8, MB_CMD_HEAD = 12, MB_CMD_TAIL = 64,
  HDR_LEN_OP = 0, HDR_UFLAGS = 7,
  // The request is not packed inside the entry: cdb_off and the iovecs sit
  // on 8-byte boundaries.
  REQ_IOV_CNT = 8, REQ_CDB_OFF = 24, REQ_IOV = 48,  // iov: 16 bytes each, base then length
  RSP_STATUS = 8, RSP_READ_LEN = 12, RSP_SENSE = 16, SENSE_SIZE = 96,
};
enum : uint32_t { OP_PAD = 0, OP_CMD = 1, OP_MASK = 7 };
enum : uint8_t { UFLAG_UNKNOWN_OP = 1, UFLAG_READ_LEN = 2 };
enum : uint16_t { CAP_READ_LEN = 2 };

struct Ring {
  uint8_t *base = nullptr;
  size_t size = 0;
  template <typename T>
  T get(size_t off) const {
    T v;
    std::memcpy(&v, base + off, sizeof v);
    return v;
  }
  template <typename T>
  void put(size_t off, T v) const {
    std::memcpy(base + off, &v, sizeof v);
  }
  // A span of the area, or null when it does not lie inside it.
  uint8_t *span(uint64_t off, uint64_t len) const {
    return off <= size && len <= size - off ? base + off : nullptr;
  }
  uint32_t *word(size_t off) const { return reinterpret_cast<uint32_t *>(base + off); }
};

// One command entry at `ent`: its data buffers, the CDB, the model's answer.
void serve(const Ring &ring, size_t ent, CdrwTarget &target, bool read_len) {
  uint8_t *cdb = ring.span(ring.get<uint64_t>(ent + REQ_CDB_OFF), 12);
  struct Buf {
    uint8_t *p;
    size_t len;
  };
  std::vector<Buf> bufs;
  size_t total = 0;
  uint32_t iov_cnt = ring.get<uint32_t>(ent + REQ_IOV_CNT);
  for (uint32_t i = 0; i < iov_cnt; ++i) {
    uint64_t off = ring.get<uint64_t>(ent + REQ_IOV + 16 * i);
    uint64_t len = ring.get<uint64_t>(ent + REQ_IOV + 16 * i + 8);
    uint8_t *p = ring.span(off, len);
    if (!p) return;
    bufs.push_back({p, size_t(len)});
    total += len;
  }
  if (!cdb) return;

  ScsiRequest r;
  r.cdb.assign(cdb, cdb + 12);
  ScsiDirection direction = PassthroughDrive::commands()[cdb[0]].length.of(r.cdb).direction;
  r.direction = total == 0 ? ScsiDirection::none : direction;
  r.length = r.direction == ScsiDirection::none ? 0 : uint32_t(total);
  if (r.direction == ScsiDirection::out)
    for (const Buf &b : bufs) r.data_out.insert(r.data_out.end(), b.p, b.p + b.len);

  ScsiReply reply = target.execute(r);
  // A log of what the kernel passed on, for the scenario's record.
  std::fprintf(stderr, "backstore: %02X %02X %02X %02X %02X %02X, %zu bytes %s: status %02X sense key %d\n",
               cdb[0], cdb[1], cdb[2], cdb[3], cdb[4], cdb[5], total,
               r.direction == ScsiDirection::in ? "in" : r.direction == ScsiDirection::out ? "out" : "none",
               reply.status, sense_key_of(reply.sense));
  std::memset(ring.base + ent + RSP_STATUS, 0, RSP_SENSE + SENSE_SIZE - RSP_STATUS);
  if (reply.outcome != ScsiReply::Outcome::completed) {
    ring.put<uint8_t>(ent + RSP_STATUS, SCSI_BUSY);  // the model did not answer
    return;
  }
  ring.put<uint8_t>(ent + RSP_STATUS, reply.status);
  std::memcpy(ring.base + ent + RSP_SENSE, reply.sense.data(), std::min<size_t>(reply.sense.size(), SENSE_SIZE));
  if (r.direction == ScsiDirection::in && reply.status == SCSI_GOOD) {
    size_t pos = 0;
    for (const Buf &b : bufs) {
      size_t n = std::min(b.len, reply.data_in.size() > pos ? reply.data_in.size() - pos : 0);
      if (n) std::memcpy(b.p, reply.data_in.data() + pos, n);
      std::memset(b.p + n, 0, b.len - n);
      pos += b.len;
    }
    if (read_len) {
      ring.put<uint32_t>(ent + RSP_READ_LEN, uint32_t(std::min(reply.data_in.size(), total)));
      ring.put<uint8_t>(ent + HDR_UFLAGS, uint8_t(ring.get<uint8_t>(ent + HDR_UFLAGS) | UFLAG_READ_LEN));
    }
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 3) {
    std::fprintf(stderr,
                 "usage: kestrivo-cdrw-backstore UIO-NAME FLASH-FILE [PROGRAMMING-MS [FAULTS [PRODUCT]]]\n");
    return 2;
  }
  std::string uio = find_uio(argv[1]);
  if (uio.empty()) {
    std::fprintf(stderr, "backstore: no uio device named %s\n", argv[1]);
    return 1;
  }
  unsigned long long map_size =
      std::strtoull(read_line("/sys/class/uio/" + uio + "/maps/map0/size").c_str(), nullptr, 0);
  int fd = ::open(("/dev/" + uio).c_str(), O_RDWR);
  if (fd < 0 || map_size == 0) {
    std::fprintf(stderr, "backstore: cannot open /dev/%s: %s\n", uio.c_str(), std::strerror(errno));
    return 1;
  }
  void *map = ::mmap(nullptr, map_size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (map == MAP_FAILED) {
    std::fprintf(stderr, "backstore: mmap: %s\n", std::strerror(errno));
    return 1;
  }
  Ring ring{static_cast<uint8_t *>(map), size_t(map_size)};

  auto clock = make_real_clock(1.0);
  DriveConfig config;
  config.kind = Kind::cdrw;
  config.flash_file = argv[2];
  if (argc > 3) config.timing.programming_us = std::strtoull(argv[3], nullptr, 10) * 1000;
  if (argc > 4 && std::strcmp(argv[4], "-") != 0) {
    std::string why;
    std::optional<Faults> faults = parse_faults(argv[4], &why);
    if (!faults) {
      std::fprintf(stderr, "backstore: faults %s: %s\n", argv[4], why.c_str());
      return 2;
    }
    config.faults = *faults;
  }
  if (argc > 5) config.product = argv[5];
  CdrwTarget target(*clock, config);
  bool read_len = ring.get<uint16_t>(MB_FLAGS) & CAP_READ_LEN;
  uint32_t cmdr_off = ring.get<uint32_t>(MB_CMDR_OFF), cmdr_size = ring.get<uint32_t>(MB_CMDR_SIZE);
  std::fprintf(stderr, "backstore: serving /dev/%s (%llu bytes, ring %u at %u)\n", uio.c_str(),
               map_size, cmdr_size, cmdr_off);

  size_t slips_told = 0;
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 200);
    // A programming whose time has come starts, or ends and writes its
    // flash file, now: the drive's own time moves it on.
    target.run_due();
    if (rc < 0 && errno != EINTR) return 1;
    if (rc <= 0) continue;
    uint32_t events;
    if (::read(fd, &events, 4) != 4) return 1;

    bool worked = false;
    for (;;) {
      uint32_t head = __atomic_load_n(ring.word(MB_CMD_HEAD), __ATOMIC_ACQUIRE);
      uint32_t tail = *ring.word(MB_CMD_TAIL);
      if (head == tail) break;
      size_t ent = cmdr_off + tail;
      uint32_t len_op = ring.get<uint32_t>(ent + HDR_LEN_OP);
      uint32_t len = len_op & ~OP_MASK;
      switch (len_op & OP_MASK) {
        case OP_PAD: break;
        case OP_CMD:
          serve(ring, ent, target, read_len);
          // The model is as strict with this host as with the program's
          // driver: a slip is logged, and the scenario fails on it.
          for (; slips_told < target.slips().size(); ++slips_told)
            std::fprintf(stderr, "backstore: slip: %s\n", target.slips()[slips_told].c_str());
          break;
        default: ring.put<uint8_t>(ent + HDR_UFLAGS, uint8_t(ring.get<uint8_t>(ent + HDR_UFLAGS) | UFLAG_UNKNOWN_OP)); break;
      }
      if (len == 0) return 1;  // a ring that does not move on
      __atomic_store_n(ring.word(MB_CMD_TAIL), (tail + len) % cmdr_size, __ATOMIC_RELEASE);
      worked = true;
    }
    if (worked) {
      uint32_t zero = 0;
      if (::write(fd, &zero, 4) != 4) return 1;
    }
  }
}
