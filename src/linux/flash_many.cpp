// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/flash_many.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <mutex>
#include <thread>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "linux/exit_status.h"
#include "linux/sha256.h"
#include "machine/ide/scsi.h"

namespace kestrivo::machine::linuxpc {

// ------------------------------------------------------------ options

FlashOptions take_flash_options(int argc, char **argv) {
  FlashOptions o;
  // A first pass only looks for --flash, wherever it stands. Without it the defaults go back with
  // `asked` false and no other argument is judged here, so options of the normal run raise no
  // error.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--flash") == 0 || std::strncmp(argv[i], "--flash=", 8) == 0) o.asked = true;
  if (!o.asked) return o;
  bool have_file = false;
  // Only the first complaint is kept; parsing goes on, but later ones do not replace it.
  auto complain = [&](const std::string &text) {
    if (o.error.empty()) o.error = "kestrivo: " + text;
  };
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--flash" || a.rfind("--flash=", 0) == 0) {
      std::string file;
      // The file is either the next argument or the text after the 8 characters of `--flash=`. A
      // bare --flash at the end of the line leaves the name empty, which is refused below.
      if (a == "--flash") {
        if (i + 1 < argc) file = argv[++i];
      } else {
        file = a.substr(8);
      }
      if (have_file) complain("--flash: give one firmware file");
      else if (file.empty()) complain("--flash: give the firmware file, as --flash FW110.CVT");
      o.file = file;
      have_file = true;
    } else if (a.rfind("--drive=", 0) == 0) {
      const std::string node = a.substr(8);
      // The size test refuses a bare "/dev/", which is exactly 5 characters long. A node named
      // twice is stored once, as make_plan() would otherwise choose the same drive twice.
      if (node.rfind("/dev/", 0) != 0 || node.size() == 5)
        complain(a + ": with --flash, name the device alone, as --drive=/dev/sg1 (every drive is "
                     "flashed at once, at no position)");
      else if (std::find(o.drives.begin(), o.drives.end(), node) == o.drives.end())
        o.drives.push_back(node);
    } else if (a == "--yes") {
      o.yes = true;
    } else if (a == "--json") {
      // "--report=" has 9 characters, so without a name after it the argument falls through to the
      // last branch and is refused as unknown.
      o.json = true;
    } else if (a.rfind("--report=", 0) == 0 && a.size() > 9) {
      if (!o.report.empty()) complain("--report: give one file");
      o.report = a.substr(9);
    } else if (a == "--kernel") {
      // --flash goes that way anyway.
    } else if (a == "--ports") {
      o.ports = true;
    } else {
      complain("--flash: " + a + " is no option of --flash (kestrivo --help)");
    }
  }
  return o;
}

// ------------------------------------------------------- the file check

std::optional<FirmwareImage> check_firmware_file(const std::string &path, std::string *why) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "Could not open file (" + std::string(std::strerror(errno)) + ")";
    return std::nullopt;
  }
  // The file is read once, whole. The checks, the hash and the blocks sent later all come from
  // these bytes, so a change to the file on disk during the run has no effect.
  const std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    *why = "Could not read from file";
    return std::nullopt;
  }
  // The header test and the length rule of the program itself.
  TFlashHeader header;
  // A file shorter than the header leaves zeros in the rest of it, and `got` tells FlashHeaderLen
  // how many bytes are real.
  std::memset(&header, 0, sizeof header);
  const size_t got = std::min(file.size(), sizeof header);
  std::memcpy(&header, file.data(), got);
  const int32_t len = FlashHeaderLen(&header, got);
  // The size subtractions below are unsigned and would wrap for a file shorter than its header, so
  // they depend on such a file being turned away here.
  if (!FlashLenHoldsBlocks(len)) {
    *why = "File has invalid format (no signature, or less than one block of 16384 bytes)";
    return std::nullopt;
  }
  FirmwareImage f;
  f.name = path;
  // The division drops a part block: a length of 40000 gives 2 blocks, so the image is 32768 bytes
  // and the checksums are looked for right behind those.
  f.blocks = len / FLASH_BLOCK_SIZE;
  const size_t image_bytes = size_t(f.blocks) * FLASH_BLOCK_SIZE;
  if (file.size() - sizeof header < image_bytes) {
    *why = "Could not read from file (it holds " + std::to_string(file.size() - sizeof header) +
           " bytes of an image of " + std::to_string(image_bytes) + ")";
    return std::nullopt;
  }
  // At least 4 bytes must follow the image, two for each sum. More are accepted and play no part
  // in the sums.
  if (file.size() - sizeof header - image_bytes < 4) {
    *why = "Could not read checksum from file";
    return std::nullopt;
  }
  const uint8_t *image = file.data() + sizeof header;
  // Block by block, as the integrity check sums them.
  for (int32_t b = 0; b < f.blocks; ++b) {
    // Both sums live in `f` and run on from one block to the next, so the order of the blocks
    // matters and neither may be reset in the loop.
    calculate_cs_linear(&f.linear, image + size_t(b) * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
    calculate_cs_rotated(&f.rotated, image + size_t(b) * FLASH_BLOCK_SIZE, FLASH_BLOCK_SIZE);
  }
  const uint8_t *sums = image + image_bytes;
  // Low byte first, the linear sum before the rotated one: bytes 34h 12h give 1234h.
  const uint16_t ref_linear = uint16_t(sums[0] | sums[1] << 8);
  const uint16_t ref_rotated = uint16_t(sums[2] | sums[3] << 8);
  if (f.linear != ref_linear || f.rotated != ref_rotated) {
    char text[128];
    std::snprintf(text, sizeof text,
                  "Failed: linear checksum calculated %04X reference %04X, rotated checksum "
                  "calculated %04X reference %04X",
                  f.linear, ref_linear, f.rotated, ref_rotated);
    *why = text;
    return std::nullopt;
  }
  // Header and sums are left out, so block b starts at b * FLASH_BLOCK_SIZE, which flash_one()
  // relies on.
  f.image.assign(image, image + image_bytes);
  // The hash covers the whole file with header and sums, so it can be compared with what a common
  // SHA-256 tool prints for it.
  f.sha256 = sha256_hex(file.data(), file.size());
  return f;
}

// ------------------------------------------------------------ the plan

Plan make_plan(const std::vector<Candidate> &candidates, const std::vector<std::string> &named,
               const std::function<bool(const std::string &)> &listed) {
  Plan plan;
  // A refusal empties both lists, so a plan that failed halfway through the named drives cannot
  // carry the ones accepted before.
  auto refuse = [&](int status, const std::string &text) {
    plan.chosen.clear();
    plan.left_out.clear();
    plan.refusal = text;
    plan.status = status;
    return plan;
  };
  // Drives named by the user are all or nothing: the first unusable one refuses the run. Without
  // names, an unusable drive is only left out and the others go on.
  if (!named.empty()) {
    for (const std::string &node : named) {
      // The node is compared as text, so a symlink to the same device finds nothing.
      auto it = std::find_if(candidates.begin(), candidates.end(),
                             [&](const Candidate &c) { return c.device.node == node; });
      const std::string head = "kestrivo: --drive=" + node + " refused: ";
      if (it == candidates.end() || it->device.type != 5)
        return refuse(kExitNoKernelDrive,
                      head + "it is no CD/DVD device of the kernel (none of type 5 in " +
                          std::string(kSgClass) + " has that node)");
      if (!it->in_use.empty())
        return refuse(kExitDriveInUse, head + it->in_use + ", and start kestrivo again");
      // The identity is looked at last, once the drive is known to have answered.
      if (!it->no_answer.empty()) return refuse(kExitNoKernelDrive, head + it->no_answer);
      if (!listed(it->identity))
        return refuse(kExitNoKernelDrive,
                      head + "\"" + it->identity + "\" is not listed as flashable in KESTRIVO.INI");
      // The plan holds indexes into `candidates`, so that vector must keep its order for as long
      // as the plan is used.
      plan.chosen.push_back(size_t(it - candidates.begin()));
    }
    // Drives run in candidate order, not in the order typed: indexes 2, 0 become 0, 2.
    std::sort(plan.chosen.begin(), plan.chosen.end());
    return plan;
  }
  // Tells the two refusals below apart: no CD/DVD device at all, or some that were all left out.
  bool any_cd = false;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const Candidate &c = candidates[i];
    if (c.device.type != 5) continue;
    any_cd = true;
    // The first reason that fits is the one reported, in the same order as for named drives.
    if (!c.in_use.empty()) plan.left_out.push_back({i, LeftOut::in_use});
    else if (!c.no_answer.empty()) plan.left_out.push_back({i, LeftOut::no_answer});
    else if (!listed(c.identity)) plan.left_out.push_back({i, LeftOut::not_listed});
    else plan.chosen.push_back(i);
  }
  // left_out is kept here, unlike in refuse(): the message points to the reasons printed above it.
  if (plan.chosen.empty()) {
    plan.refusal = any_cd ? "kestrivo: no CD/DVD device of the kernel may be flashed now (above)"
                          : std::string("kestrivo: the kernel has no CD/DVD device (no type 5 in ") +
                                kSgClass + ")";
    plan.status = kExitNoKernelDrive;
  }
  return plan;
}

std::string left_out_text(const Candidate &c, LeftOut why) {
  std::string name = c.device.node + (c.device.block.empty() ? "" : " /dev/" + c.device.block);
  switch (why) {
    case LeftOut::in_use: return name + " left out: " + c.in_use + ", and start kestrivo again";
    case LeftOut::no_answer: return name + " left out: " + c.no_answer;
    case LeftOut::not_listed:
      return name + " left out: \"" + c.identity + "\" is not listed as flashable in KESTRIVO.INI";
  }
  // Reached only by a value outside the enum; the cases above all return.
  return name;
}

// ------------------------------------------------------- one drive's flash

namespace {

// Why a block was not taken whole, in words a technician can act on.
std::string block_failure(const ide::ScsiReply &r, int32_t block, int32_t blocks) {
  // Blocks count from 0, so the last one of 32 is reported as "block 31 of 32".
  std::string what = "block " + std::to_string(block) + " of " + std::to_string(blocks) + ": ";
  switch (r.outcome) {
    case ide::ScsiReply::Outcome::timed_out: return what + "no answer within the time-out";
    case ide::ScsiReply::Outcome::gone: return what + "the drive is gone";
    case ide::ScsiReply::Outcome::failed: return what + "the kernel lost the command";
    case ide::ScsiReply::Outcome::completed: break;
  }
  char text[96];
  if (r.status != ide::SCSI_GOOD) {
    int key = -1, asc = -1, ascq = -1;
    const std::vector<uint8_t> &s = r.sense;
    // The mask drops the top bit and the lowest one: F0h and 71h both become 70h, the fixed
    // format, with the key in byte 2 and the codes in bytes 12 and 13. The descriptor format, 72h
    // or 73h, has them in bytes 1 to 3. The size tests keep short sense data from being read past
    // its end.
    if (s.size() >= 14 && (s[0] & 0x7E) == 0x70) key = s[2] & 0x0F, asc = s[12], ascq = s[13];
    else if (s.size() >= 4 && (s[0] & 0x7E) == 0x72) key = s[1] & 0x0F, asc = s[2], ascq = s[3];
    // A key still at -1 means no usable sense data, and only the status is given.
    if (key >= 0)
      std::snprintf(text, sizeof text, "refused, status %02Xh, sense key %Xh, ASC %02Xh ASCQ %02Xh",
                    r.status, key, asc, ascq);
    else
      std::snprintf(text, sizeof text, "refused, status %02Xh", r.status);
    return what + text;
  }
  // Here the status was GOOD but bytes are missing: a residue of 512 reads "took 15872 of 16384
  // bytes".
  std::snprintf(text, sizeof text, "the drive took %u of %u bytes",
                unsigned(FLASH_BLOCK_SIZE - r.residue), unsigned(FLASH_BLOCK_SIZE));
  return what + text;
}

}  // namespace

// Runs one drive from start to end in the calling thread. The events come in a fixed order: start,
// one for each accepted block, programming, the countdown, done. A failure ends that order with a
// single failed event, and nothing follows it. On success give_back is not called, so the drive
// stays taken and its release is left to the caller.
DriveOutcome flash_one(ide::ScsiTransport &drive, const FirmwareImage &image, size_t index,
                       const FlashHooks &hooks) {
  DriveOutcome out;
  // One event is reused throughout, so a field set earlier keeps its value: a failed event still
  // carries the last accepted block.
  DriveEvent e;
  e.drive = index;
  e.blocks = image.blocks;
  auto fail = [&](const std::string &reason) {
    out.reason = reason;
    e.kind = EventKind::failed;
    e.reason = reason;
    hooks.emit(e);
    return out;
  };
  e.kind = EventKind::start;
  hooks.emit(e);
  // Nothing was taken, so this way out does not call give_back.
  if (const std::string why = hooks.take(); !why.empty())
    return fail("no byte of the image went to it: it could not be taken from the sr driver (" +
                why + ")");

  ide::ScsiRequest request;
  request.direction = ide::ScsiDirection::out;
  request.length = FLASH_BLOCK_SIZE;
  for (int32_t b = 0; b < image.blocks; ++b) {
    uint8_t packet[DOWNLOAD_PACKET_SIZE];
    // Each packet carries both checksums of the whole image along with its own block number, so
    // they must be final before the first block goes.
    MakeDownloadPacket(packet, image.linear, image.rotated, b);
    request.cdb.assign(packet, packet + ATAPI_PACKET_BYTES);
    const uint8_t *from = image.image.data() + size_t(b) * FLASH_BLOCK_SIZE;
    request.data_out.assign(from, from + FLASH_BLOCK_SIZE);
    const ide::ScsiReply r = drive.execute(request);
    // All three must hold, as a command can complete with GOOD status and still leave part of the
    // block behind.
    if (r.outcome != ide::ScsiReply::Outcome::completed || r.status != ide::SCSI_GOOD ||
        r.residue != 0) {
      // No further packet, nothing to tell the drive: as the screen does.
      hooks.give_back();
      return fail("Could not send firmware data to drive (" + block_failure(r, b, image.blocks) + ")");
    }
    // Set only after the block was accepted: a failure at block 5 leaves 5 here, for blocks 0 to
    // 4.
    out.blocks_sent = b + 1;
    e.kind = EventKind::block;
    e.block = b;
    hooks.emit(e);
  }
  e.kind = EventKind::programming;
  // One more than kCountdownFrom, because the loop below also waits for 0: counting from 3 would
  // make four waits.
  e.seconds = int((kCountdownFrom + 1) * kCountdownStepMs / 1000);
  hooks.emit(e);
  // The wait comes before the event, so the 0 is shown when the whole time has passed. No command
  // is sent meanwhile: `took` rests on the accepted blocks and the elapsed time.
  for (int secs = kCountdownFrom; secs >= 0; --secs) {
    hooks.delay_ms(kCountdownStepMs);
    e.kind = EventKind::countdown;
    e.seconds = secs;
    hooks.emit(e);
  }
  out.took = true;
  e.kind = EventKind::done;
  hooks.emit(e);
  return out;
}

// -------------------------------------------------------------- JSON

std::string json_string(const std::string &text) {
  std::string out = "\"";
  // Unsigned, so that bytes from 80h up compare as 128 to 255; as a signed char they would be
  // negative and land in the control character branch.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else if (c >= 0x80) {
      // Drive identities are ASCII; a byte beyond it is not passed on as
      // half a UTF-8 sequence.
      out += "\\u00";
      const char hex[] = "0123456789abcdef";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

namespace {

std::string seconds_text(double t) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", t);
  return text;
}

// JSON has no hexadecimal numbers, so the sum goes out as a string, padded to four digits: 255
// becomes "00FF".
std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "\"%04X\"", v);
  return text;
}

}  // namespace

// `drive` must be up to date before the call: the failed event takes blocks_sent from the record,
// not from the event. `t` is in seconds, and in flash_all() it counts from the start of the batch.
std::string event_json(const DriveEvent &event, const DriveRecord &drive, double t) {
  std::string head = "{\"event\":";
  const std::string where = ",\"device\":" + json_string(drive.device) + ",\"t\":" + seconds_text(t);
  switch (event.kind) {
    case EventKind::start:
      return head + "\"start\"" + where + ",\"hctl\":" + json_string(drive.hctl) +
             ",\"vendor\":" + json_string(drive.vendor) + ",\"product\":" +
             json_string(drive.product) + ",\"revision\":" + json_string(drive.revision) +
             ",\"blocks\":" + std::to_string(event.blocks) + "}";
    case EventKind::block:
      return head + "\"block\"" + where + ",\"block\":" + std::to_string(event.block) +
             ",\"blocks\":" + std::to_string(event.blocks) + "}";
    case EventKind::programming:
      return head + "\"programming\"" + where + ",\"wait_ms\":" +
             std::to_string((kCountdownFrom + 1) * kCountdownStepMs) + "}";
    case EventKind::done: return head + "\"done\"" + where + "}";
    case EventKind::failed:
      return head + "\"failed\"" + where + ",\"reason\":" + json_string(event.reason) +
             ",\"blocks_sent\":" + std::to_string(drive.outcome.blocks_sent) + "}";
    // A countdown step has no JSON form and gives an empty string, which the caller has to skip.
    // The programming event has already told the whole wait.
    case EventKind::countdown: break;
  }
  return {};
}

std::string summary_json(const Summary &s) {
  std::string out = "{\"event\":\"summary\"";
  // Without an image its fields are missing altogether, not empty; the lists and the counts are
  // still written.
  if (s.image) {
    out += ",\"file\":" + json_string(s.image->name) + ",\"sha256\":" + json_string(s.image->sha256) +
           ",\"linear\":" + hex4(s.image->linear) + ",\"rotated\":" + hex4(s.image->rotated) +
           ",\"blocks\":" + std::to_string(s.image->blocks);
  }
  out += ",\"drives\":[";
  int took = 0, failed = 0;
  for (size_t i = 0; i < s.drives.size(); ++i) {
    const DriveRecord &d = s.drives[i];
    (d.outcome.took ? took : failed)++;
    out += std::string(i ? "," : "") + "{\"device\":" + json_string(d.device) +
           ",\"hctl\":" + json_string(d.hctl) + ",\"vendor\":" + json_string(d.vendor) +
           ",\"product\":" + json_string(d.product) + ",\"revision\":" + json_string(d.revision) +
           ",\"result\":" + (d.outcome.took ? "\"done\"" : "\"failed\"") +
           ",\"reason\":" + json_string(d.outcome.reason) +
           ",\"blocks_sent\":" + std::to_string(d.outcome.blocks_sent) +
           ",\"started\":" + json_string(d.started) + ",\"ended\":" + json_string(d.ended) +
           ",\"seconds\":" + seconds_text(d.seconds) + "}";
  }
  out += "],\"left_out\":[";
  for (size_t i = 0; i < s.left_out.size(); ++i)
    out += std::string(i ? "," : "") + "{\"device\":" + json_string(s.left_out[i].first) +
           ",\"reason\":" + json_string(s.left_out[i].second) + "}";
  out += "],\"took\":" + std::to_string(took) + ",\"failed\":" + std::to_string(failed) +
         ",\"signal\":" + std::to_string(s.signal) + ",\"status\":" + std::to_string(s.status) + "}";
  return out;
}

int create_report(const std::string &path, std::string *why) {
  // O_EXCL makes the test for an existing file and the creation one step, so no earlier report is
  // overwritten. The caller owns the descriptor; -1 means failure with *why set.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) {
    // Saved first, because building the message can change errno.
    const int e = errno;
    *why = "kestrivo: --report=" + path + ": " + std::strerror(e) +
           (e == EEXIST ? ": the report goes only to a new file" : "");
  }
  return fd;
}

// The descriptor stays open on every path; closing it is up to the caller.
bool write_report(int fd, const Summary &summary, std::string *why) {
  const std::string text = summary_json(summary) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // A write interrupted before it moved a byte is repeated. A short write is no error either:
    // `done` advances and the loop sends the rest.
    if (n < 0 && errno == EINTR) continue;
    // A result of 0 sets no errno and would loop for ever, so it is reported as an I/O error.
    if (n <= 0) {
      *why = std::strerror(n < 0 ? errno : EIO);
      return false;
    }
    done += size_t(n);
  }
  // Some write errors show up only when the data is forced to the disk, so success is not reported
  // before this.
  if (::fsync(fd) != 0) {
    *why = std::strerror(errno);
    return false;
  }
  return true;
}


// ---------------------------------------------------- every drive at once

std::string utc_now() {
  // Seconds and milliseconds come from this one reading; two readings could fall on either side of
  // a full second.
  const auto now = std::chrono::system_clock::now();
  const std::time_t secs = std::chrono::system_clock::to_time_t(now);
  const long ms = long(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  std::tm tm{};
  // gmtime_r fills our own struct, where gmtime would share one buffer between threads.
  gmtime_r(&secs, &tm);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03ldZ", tm.tm_year + 1900,
                tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms);
  return text;
}

// Starts one thread for each drive and returns when all have ended. The workers keep references
// into `drives`, so the vector must not be resized meanwhile. With no drives it returns at once.
void flash_all(std::vector<BatchDrive> &drives, const FirmwareImage &image, const BatchHooks &hooks) {
  std::mutex lock;
  std::atomic<size_t> finished{0};
  const auto start = std::chrono::steady_clock::now();
  auto since = [&](std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(t - start).count();
  };
  std::vector<std::thread> workers;
  workers.reserve(drives.size());
  for (size_t i = 0; i < drives.size(); ++i) {
    // `i` is captured by value, since the loop changes it while the threads run. The other locals
    // may go by reference because every thread is joined before they go out of scope.
    workers.emplace_back([&, i] {
      BatchDrive &d = drives[i];
      std::chrono::steady_clock::time_point began;
      FlashHooks h;
      h.delay_ms = hooks.delay_ms;
      h.take = [&] { return hooks.take(i); };
      h.give_back = [&] { hooks.give_back(i); };
      // The lock is held through on_event as well, so events of different drives reach it one at a
      // time. A slow handler therefore holds up the other workers at their next event.
      h.emit = [&](const DriveEvent &e) {
        std::lock_guard<std::mutex> hold(lock);
        const auto now = std::chrono::steady_clock::now();
        if (e.kind == EventKind::start) {
          began = now;
          d.record.started = utc_now();
        }
        // Updated before on_event, so that the record passed along already counts this block:
        // block 4 makes it 5.
        if (e.kind == EventKind::block) d.record.outcome.blocks_sent = e.block + 1;
        if (e.kind == EventKind::done || e.kind == EventKind::failed) {
          d.record.ended = utc_now();
          d.record.seconds = std::chrono::duration<double>(now - began).count();
          d.record.outcome.took = e.kind == EventKind::done;
          d.record.outcome.reason = e.reason;
        }
        if (hooks.on_event) hooks.on_event(e, d.record, since(now));
      };
      const DriveOutcome out = flash_one(*d.transport, image, i, h);
      {
        std::lock_guard<std::mutex> hold(lock);
        d.record.outcome = out;
      }
      // Counted only after the final outcome is stored, so once the loop below ends no record is
      // still changing.
      ++finished;
    });
  }
  // The calling thread serves idle() until the last worker is done. idle() has to return for the
  // end to be noticed, and it sets the pace: one that does not wait makes this a busy loop.
  while (finished.load() < drives.size()) {
    if (hooks.idle) hooks.idle();
    else std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Still needed after the count is full: destroying a std::thread that was not joined ends the
  // process.
  for (std::thread &t : workers) t.join();
}

}  // namespace kestrivo::machine::linuxpc
