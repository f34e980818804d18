// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo --flash: every chosen drive takes the image at once, each on its
// own thread with its own transport, by the rules the screens keep: the
// file checked as the integrity check does, the settings file's matching
// rule, the program's own download packet, 16384-byte blocks and the same
// programming wait. What here needs no kernel: the options, the file
// check, the plan, one drive's flash over any transport, the events and
// the summary as JSON. The run itself (flash_run.h) puts them together.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "linux/sg_devices.h"
#include "machine/ide/passthrough.h"

namespace kestrivo::machine::linuxpc {

// kestrivo --flash FILE.CVT [--drive=/dev/sgN ...] [--yes] [--json] [--report=OUT.json]
struct FlashOptions {
  bool asked = false;                // --flash is on the command line
  std::string file;
  std::vector<std::string> drives;   // as named, each once
  bool yes = false, json = false;
  std::string report;
  std::string error;                 // non-empty: the one-line complaint
  bool ports = false;                // --ports was asked for with it: refused
};
FlashOptions take_flash_options(int argc, char **argv);

// The firmware file as the integrity check accepts it: the header's
// signature and length, every whole block there, both checksums agreeing
// with the references behind the image. The image is kept: the bytes that
// were checked are the bytes every drive gets.
struct FirmwareImage {
  std::string name;                  // as given
  std::vector<uint8_t> image;        // blocks * 16384 bytes
  int32_t blocks = 0;
  uint16_t linear = 0, rotated = 0;
  std::string sha256;                // of the whole file
};
// Nothing, with the reason in *why, when the integrity check would refuse it.
std::optional<FirmwareImage> check_firmware_file(const std::string &path, std::string *why);

// ------------------------------------------------------------- the plan

// What the plan knows of one device of the kernel.
struct Candidate {
  SgDevice device;
  std::string in_use;     // why another program has it; empty when free
  std::string identity;   // INQUIRY bytes 8-31, vendor and product, as the scan copies them
  std::string revision;   // INQUIRY bytes 32-35
  std::string no_answer;  // why its identity could not be read; empty when it was
};

enum class LeftOut { in_use, not_listed, no_answer };
struct PlanLine {
  size_t candidate;
  LeftOut why;
};

struct Plan {
  std::vector<size_t> chosen;    // indices of the candidates, in their order
  std::vector<PlanLine> left_out;
  std::string refusal;           // non-empty: the run ends before any drive is touched
  int status = 0;                // with it
};

// Without names, every CD/DVD device that is free and that `listed` accepts
// is chosen; the others are left out. With names, each must be a CD/DVD
// device, free and listed, or the run is refused. `listed` is the settings
// file's rule on the identity. Only CD/DVD candidates need an identity.
Plan make_plan(const std::vector<Candidate> &candidates, const std::vector<std::string> &named,
               const std::function<bool(const std::string &identity)> &listed);

// The line that says why a candidate was left out, after "kestrivo: ".
std::string left_out_text(const Candidate &c, LeftOut why);

// ------------------------------------------------------- one drive's flash

enum class EventKind { start, block, programming, countdown, done, failed };
struct DriveEvent {
  EventKind kind = EventKind::start;
  size_t drive = 0;        // index among the chosen
  int32_t block = 0;       // block: the block that was taken (0-based)
  int32_t blocks = 0;
  int seconds = 0;         // programming: the whole wait; countdown: the number shown
  std::string reason;      // failed
};

struct FlashHooks {
  // Lets `ms` milliseconds pass: the programming wait's steps.
  std::function<void(uint32_t ms)> delay_ms;
  // Every event of this drive, on its own thread.
  std::function<void(const DriveEvent &)> emit;
  // Before the first block: the drive made ours alone (taken from sr).
  // Empty when it is; otherwise why not, and nothing is sent.
  std::function<std::string()> take;
  // After a failed block: the transfer is over, the drive goes back.
  std::function<void()> give_back;
};

struct DriveOutcome {
  bool took = false;       // every block taken and the programming wait run to its end
  int32_t blocks_sent = 0;
  std::string reason;      // why not
};

// The wait after the last block, as the flash screen counts it down: 61
// steps of 1.2 s, from 60 to 0.
inline constexpr int kCountdownFrom = 60;
inline constexpr uint32_t kCountdownStepMs = 1200;

// The image through `drive`, block by block with the download packet, then
// the programming wait. Stops at the first block that is not taken whole.
DriveOutcome flash_one(ide::ScsiTransport &drive, const FirmwareImage &image, size_t index,
                       const FlashHooks &hooks);

// -------------------------------------------------------------- JSON

// One chosen drive in the summary.
struct DriveRecord {
  std::string device, hctl, vendor, product, revision;
  DriveOutcome outcome;
  std::string started, ended;  // UTC, ISO 8601
  double seconds = 0;
};
struct Summary {
  const FirmwareImage *image = nullptr;
  std::vector<DriveRecord> drives;
  std::vector<std::pair<std::string, std::string>> left_out;  // device, why
  int status = 0;
  int signal = 0;              // a signal held until every drive was done; 0 for none
};

// A string as a JSON string, quotes included.
std::string json_string(const std::string &text);
// One event's line (without its newline); `drive` is its record, `t` the
// seconds since the run started.
std::string event_json(const DriveEvent &event, const DriveRecord &drive, double t);
// The summary object, on one line.
std::string summary_json(const Summary &summary);

// The report: the summary in a file that must not exist yet, created before
// the first block (so that a name taken refuses the run) and written at the
// end. -1 with *why when it cannot be made.
int create_report(const std::string &path, std::string *why);
bool write_report(int fd, const Summary &summary, std::string *why);

// ---------------------------------------------------- every drive at once

struct BatchDrive {
  std::shared_ptr<ide::ScsiTransport> transport;
  DriveRecord record;  // identity in; outcome and times out
};

struct BatchHooks {
  std::function<void(uint32_t ms)> delay_ms;
  std::function<std::string(size_t drive)> take;
  std::function<void(size_t drive)> give_back;
  // Each event, one at a time (under the batch's own lock), with the seconds
  // since the batch started.
  std::function<void(const DriveEvent &, const DriveRecord &, double t)> on_event;
  // Called on the starting thread again and again until every drive is
  // done: the place to wait for a signal or redraw a screen. Must return
  // within a fraction of a second.
  std::function<void()> idle;
};

// One thread per drive, each with its own transport; returns when every
// drive has taken its image or failed. One drive's end touches no other.
void flash_all(std::vector<BatchDrive> &drives, const FirmwareImage &image, const BatchHooks &hooks);

// Now, in UTC, as ISO 8601 to the millisecond.
std::string utc_now();

}  // namespace kestrivo::machine::linuxpc
