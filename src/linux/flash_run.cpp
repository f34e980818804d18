// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/flash_run.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "ata/ataio.h"
#include "flow/kestrivo.h"
#include "linux/drive_hold.h"
#include "linux/exit_status.h"
#include "linux/kernel_rights.h"
#include "linux/lock.h"
#include "linux/run_dir.h"
#include "linux/sg_transport.h"
#include "machine/machine.h"
#include "ui/wincode.h"

namespace kestrivo::machine::linuxpc {

namespace {

// The signals the screens hold from the first block to the end of the
// countdown; SIGTSTP too, since a stopped kestrivo would stop every drive's
// transfer with it.
sigset_t held_signals() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP}) sigaddset(&set, sig);
  return set;
}

std::string trimmed(const std::vector<uint8_t> &inq, size_t from, size_t to) {
  std::string s;
  for (size_t i = from; i < to && i < inq.size(); ++i) {
    const char c = char(inq[i]);
    s += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The settings file as the program reads it, on a software PC over this
// folder; its strings stay in the program's table for FlashableAtapiDevice.
bool read_settings(std::string *why) {
  MachineOptions options;
  options.dir = ".";
  Machine m(options);
  MachineScope scope(m);
  NumInquiryStr = Read_Recorders_Ini_File();
  if (NumInquiryStr > 0) return true;
  *why = NumInquiryStr == -1   ? "there is no KESTRIVO.INI in this folder"
         : NumInquiryStr == -2 ? "KESTRIVO.INI has no [RECORDERS] section"
                               : "KESTRIVO.INI lists no drive between [RECORDERS] and [END]";
  return false;
}

// The identity as the device scan copies it into InquiryString: 24 bytes,
// ending at the first NUL as a C string does.
std::string scan_identity(const std::vector<uint8_t> &inq) {
  std::string s;
  for (size_t i = 8; i < 32 && i < inq.size() && inq[i]; ++i) s += char(inq[i]);
  return s;
}

bool listed(const std::string &identity) { return FlashableAtapiDevice(identity.c_str()) != 0; }

std::string hex4(uint16_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "%04X", v);
  return text;
}

// Where the people read: standard output, or standard error when standard
// output carries the JSON lines.
struct Out {
  std::FILE *human;
  bool json;
  bool redraw;  // the per-drive lines redrawn in place (a terminal)
  size_t width; // its columns: a line that wrapped would break the redraw
};

// The state of each drive's line, as the terminal shows it.
struct Line {
  std::string head;
  EventKind phase = EventKind::start;
  int32_t sent = 0, blocks = 0;
  int seconds = -1;
  std::string reason;
};

std::string line_text(const Line &l) {
  std::string s = l.head + "  ";
  switch (l.phase) {
    case EventKind::start:
    case EventKind::block: {
      const int width = 20;
      const int filled = l.blocks ? int(int64_t(l.sent) * width / l.blocks) : 0;
      s += "[" + std::string(size_t(filled), '#') + std::string(size_t(width - filled), '.') + "] " +
           std::to_string(l.sent) + "/" + std::to_string(l.blocks) + " blocks";
      break;
    }
    case EventKind::programming:
    case EventKind::countdown:
      s += "programming, do not power down: " +
           (l.seconds < 0 ? std::string("73 s") : std::to_string(l.seconds) + " s");
      break;
    case EventKind::done: s += UpdateCompleteString; break;
    case EventKind::failed: s += std::string(UpdateFailedString) + " " + l.reason; break;
  }
  return s;
}

const char *signal_name(int sig) {
  switch (sig) {
    case SIGINT: return "SIGINT";
    case SIGTERM: return "SIGTERM";
    case SIGHUP: return "SIGHUP";
    case SIGQUIT: return "SIGQUIT";
  }
  return "a signal";
}

// Asks once on the terminal; true for yes. *none when there is no terminal.
bool confirmed(size_t drives, const std::string &file, bool *none) {
  const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  *none = tty < 0;
  if (tty < 0) return false;
  const std::string question = "Flash " + std::to_string(drives) + (drives == 1 ? " drive" : " drives") +
                               " with " + file + "? Type yes to go on: ";
  (void)!::write(tty, question.data(), question.size());
  std::string answer;
  char c;
  while (::read(tty, &c, 1) == 1 && c != '\n') answer += c;
  ::close(tty);
  while (!answer.empty() && (answer.back() == '\r' || answer.back() == ' ')) answer.pop_back();
  return answer == "yes" || answer == "y" || answer == "YES" || answer == "Y";
}

}  // namespace

int run_flash(const FlashOptions &options) {
  if (!options.error.empty()) {
    std::fprintf(stderr, "%s\n", options.error.c_str());
    return kExitBadOption;
  }
  if (options.ports) {
    std::fprintf(stderr,
                 "kestrivo: --flash goes through the kernel's CD/DVD devices only: the drives on "
                 "one IDE channel cannot be flashed at once (leave out --ports)\n");
    return kExitBadOption;
  }
  std::FILE *human = options.json ? stderr : stdout;

  // The file first: a file that fails sends nothing anywhere.
  std::string why;
  std::optional<FirmwareImage> image = check_firmware_file(options.file, &why);
  if (!image) {
    std::fprintf(stderr, "kestrivo: %s refused: %s; nothing was sent to any drive\n",
                 options.file.c_str(), why.c_str());
    return kExitFileRefused;
  }
  if (!read_settings(&why)) {
    std::fprintf(stderr, "kestrivo: the settings file was refused: %s\n", why.c_str());
    return EXIT_SETTINGS_REFUSED;
  }
  if (!options.report.empty() && ::access(options.report.c_str(), F_OK) == 0) {
    std::fprintf(stderr, "kestrivo: --report=%s: the file exists: the report goes only to a new file\n",
                 options.report.c_str());
    return kExitBadOption;
  }

  // Every device of the kernel, and who else uses the CD/DVD ones.
  std::vector<Candidate> candidates;
  for (SgDevice &d : list_sg_devices()) {
    Candidate c;
    c.device = std::move(d);
    if (c.device.type == 5) c.in_use = in_use(c.device);
    candidates.push_back(std::move(c));
  }
  if (std::none_of(candidates.begin(), candidates.end(),
                   [](const Candidate &c) { return c.device.type == 5; })) {
    std::fprintf(stderr, "kestrivo: the kernel has no CD/DVD device (no type 5 in %s)\n", kSgClass);
    return kExitNoKernelDrive;
  }
  auto wanted = [&](const Candidate &c) {
    return c.device.type == 5 && c.in_use.empty() &&
           (options.drives.empty() || std::find(options.drives.begin(), options.drives.end(),
                                                c.device.node) != options.drives.end());
  };

  // The kernel's rights for the drives that may be flashed, six at a time
  // as the check takes them; then the lock.
  {
    std::vector<SgDevice> devices;
    for (const Candidate &c : candidates)
      if (wanted(c)) devices.push_back(c.device);
    for (size_t from = 0; from < devices.size(); from += 6) {
      Placement p;
      for (size_t i = from; i < devices.size() && i < from + 6; ++i) p.at[i - from] = int(i);
      if (std::optional<std::string> refusal = kernel_rights_refusal(devices, p)) {
        std::fprintf(stderr, "%s\n", refusal->c_str());
        return kExitNoKernelRight;
      }
    }
  }
  bool running = false;
  InstanceLock lock = InstanceLock::acquire(kLockPath, &why, &running);
  if (!lock.held()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return running ? kExitAlreadyRunning : kExitLockUnsafe;
  }
  std::string no_folder;
  const int run_dir = open_run_dir(kRunDir, no_folder);
  const std::vector<std::string> mended = mend_left_behind(run_dir);
  for (const std::string &said : mended) std::fprintf(stderr, "%s\n", said.c_str());
  if (!mended.empty())
    for (const SgDevice &now : list_sg_devices())
      for (Candidate &c : candidates)
        if (c.device.name == now.name) c.device.block = now.block;

  // Each drive that may be flashed opened: its INQUIRY data is what the
  // settings file is matched against, and the transport is its worker's.
  std::vector<std::shared_ptr<SgTransport>> transports(candidates.size());
  for (size_t i = 0; i < candidates.size(); ++i) {
    Candidate &c = candidates[i];
    if (!wanted(c)) continue;
    std::unique_ptr<SgTransport> t = SgTransport::open(c.device, REG_DRQ_LIMIT_MS, &c.no_answer);
    if (!t) {
      if (c.no_answer.rfind("kestrivo: ", 0) == 0) c.no_answer.erase(0, 10);
      continue;
    }
    c.identity = scan_identity(t->inquiry_data());
    transports[i] = std::move(t);
  }
  const Plan plan = make_plan(candidates, options.drives, listed);
  Summary summary;
  summary.image = &*image;
  for (const PlanLine &l : plan.left_out) {
    std::fprintf(stderr, "kestrivo: %s\n", left_out_text(candidates[l.candidate], l.why).c_str());
    const std::string text = left_out_text(candidates[l.candidate], l.why);
    summary.left_out.emplace_back(candidates[l.candidate].device.node,
                                  text.substr(text.find("left out: ") + 10));
  }
  if (!plan.refusal.empty()) {
    std::fprintf(stderr, "%s\n", plan.refusal.c_str());
    return plan.status;
  }

  std::vector<BatchDrive> drives;
  std::vector<Line> lines;
  for (size_t i : plan.chosen) {
    const Candidate &c = candidates[i];
    const std::vector<uint8_t> inq = transports[i]->inquiry_data();
    BatchDrive d;
    d.transport = transports[i];
    d.record.device = c.device.node;
    d.record.hctl = c.device.hctl();
    d.record.vendor = trimmed(inq, 8, 16);
    d.record.product = trimmed(inq, 16, 32);
    d.record.revision = trimmed(inq, 32, 36);
    char head[96];
    std::snprintf(head, sizeof head, "%-9s %-8s %-16s %-4s", d.record.device.c_str(),
                  d.record.vendor.c_str(), d.record.product.c_str(), d.record.revision.c_str());
    Line line;
    line.head = head;
    lines.push_back(line);
    drives.push_back(std::move(d));
  }

  // The plan, and the go-ahead.
  std::fprintf(human, "kestrivo: %s: %d blocks of 16384 bytes, linear checksum %s, rotated checksum %s\n",
               image->name.c_str(), image->blocks, hex4(image->linear).c_str(),
               hex4(image->rotated).c_str());
  for (const BatchDrive &d : drives)
    std::fprintf(human, "kestrivo:   %-9s [%s]  %-8s %-16s %s\n", d.record.device.c_str(),
                 d.record.hctl.c_str(), d.record.vendor.c_str(), d.record.product.c_str(),
                 d.record.revision.c_str());
  std::fflush(human);
  if (!options.yes) {
    bool no_terminal = false;
    if (!confirmed(drives.size(), image->name, &no_terminal)) {
      if (no_terminal) {
        std::fprintf(stderr, "kestrivo: --flash asks on the terminal before it sends anything, and "
                             "there is none: add --yes to flash without asking\n");
        return kExitNoTerminal;
      }
      std::fprintf(stderr, "kestrivo: nothing was flashed\n");
      return EXIT_DONE;
    }
  }

  // From here to the last drive's end the signals wait; one that came
  // before the first block ends the run with nothing sent.
  const sigset_t held = held_signals();
  sigset_t before;
  pthread_sigmask(SIG_BLOCK, &held, &before);
  // A reader of the JSON lines that goes away must not end the flash.
  ::signal(SIGPIPE, SIG_IGN);
  if (run_dir < 0)
    std::fprintf(stderr, "kestrivo: %s: no drive can be taken from the sr driver for a flash\n",
                 no_folder.c_str());
  DriveHolds holds(run_dir);
  for (const BatchDrive &d : drives) holds.quiet_polling(d.record.hctl);
  int report = -1;
  if (!options.report.empty()) {
    report = create_report(options.report, &why);
    if (report < 0) {
      holds.restore();
      std::fprintf(stderr, "%s\n", why.c_str());
      return kExitBadOption;
    }
  }
  sigset_t pending;
  sigpending(&pending);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
    if (!sigismember(&pending, sig)) continue;
    holds.restore();
    if (report >= 0) {
      ::close(report);
      ::unlink(options.report.c_str());
    }
    std::fprintf(stderr, "kestrivo: %s before the first block: nothing was sent\n", signal_name(sig));
    return kExitSignalBase + sig;
  }

  // Every drive at once. The holds are one record of the kernel's drives
  // for all of them: their calls are made one at a time.
  std::mutex holds_lock, screen;
  int signal_held = 0;
  // Redrawn in place only where every drive's line fits the terminal's
  // height; a taller tower gets the plain lines.
  struct winsize size {};
  const bool fits = ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > lines.size();
  const Out out{human, options.json, !options.json && ::isatty(STDOUT_FILENO) == 1 && fits,
                size.ws_col > 1 ? size_t(size.ws_col) : 80};
  bool drawn = false;
  auto draw = [&] {
    if (drawn) std::fprintf(out.human, "\033[%zuA", lines.size());
    for (const Line &l : lines) {
      std::string text = line_text(l);
      if (text.size() >= out.width) text.resize(out.width - 1);
      std::fprintf(out.human, "\r\033[K%s\n", text.c_str());
    }
    std::fflush(out.human);
    drawn = true;
  };
  BatchHooks hooks;
  hooks.delay_ms = [](uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
  hooks.take = [&](size_t i) {
    std::lock_guard<std::mutex> hold(holds_lock);
    std::string refusal;
    return holds.take(drives[i].record.hctl, &refusal) ? std::string() : refusal;
  };
  hooks.give_back = [&](size_t i) {
    std::lock_guard<std::mutex> hold(holds_lock);
    holds.give_back(drives[i].record.hctl);
  };
  hooks.on_event = [&](const DriveEvent &e, const DriveRecord &r, double t) {
    std::lock_guard<std::mutex> hold(screen);
    Line &l = lines[e.drive];
    if (e.kind != EventKind::countdown || l.phase == EventKind::programming ||
        l.phase == EventKind::countdown)
      l.phase = e.kind;
    l.blocks = e.blocks;
    if (e.kind == EventKind::block) l.sent = e.block + 1;
    if (e.kind == EventKind::countdown) l.seconds = e.seconds;
    if (e.kind == EventKind::failed) l.reason = e.reason;
    if (out.json) {
      const std::string text = event_json(e, r, t);
      if (!text.empty()) {
        std::fprintf(stdout, "%s\n", text.c_str());
        std::fflush(stdout);
      }
    } else if (!out.redraw && e.kind != EventKind::block && e.kind != EventKind::countdown) {
      // Plain lines: one for each change of phase.
      std::fprintf(out.human, "%s\n", line_text(l).c_str());
      std::fflush(out.human);
    }
  };
  hooks.idle = [&] {
    const struct timespec wait = {0, 100 * 1000 * 1000};
    siginfo_t info;
    const int sig = sigtimedwait(&held, &info, &wait);
    std::lock_guard<std::mutex> hold(screen);
    // A stop asked for during the flash is not one the run can keep for later.
    if (sig > 0 && sig != SIGTSTP && !signal_held) signal_held = sig;
    if (out.redraw) draw();
  };
  if (out.redraw) draw();
  flash_all(drives, *image, hooks);
  if (out.redraw) draw();

  // Each drive back to sr, then the outcome.
  holds.restore();
  for (const std::string &said : holds.lines()) std::fprintf(stderr, "%s\n", said.c_str());
  bool all = true, any = false;
  for (const BatchDrive &d : drives) {
    all = all && d.record.outcome.took;
    any = any || d.record.outcome.took;
    summary.drives.push_back(d.record);
  }
  summary.signal = signal_held;
  summary.status = signal_held ? kExitSignalBase + signal_held : all ? EXIT_DONE : kExitSomeNotFlashed;

  std::fprintf(out.human, "\n%-9s %-9s %-8s %-16s %-4s  %s\n", "device", "H:C:T:L", "vendor",
               "product", "rev", "result");
  for (const DriveRecord &d : summary.drives)
    std::fprintf(out.human, "%-9s %-9s %-8s %-16s %-4s  %s%s%s\n", d.device.c_str(), d.hctl.c_str(),
                 d.vendor.c_str(), d.product.c_str(), d.revision.c_str(),
                 d.outcome.took ? UpdateCompleteString : UpdateFailedString,
                 d.outcome.took ? "" : " ", d.outcome.reason.c_str());
  for (const auto &[node, reason] : summary.left_out)
    std::fprintf(out.human, "%-9s left out: %s\n", node.c_str(), reason.c_str());
  if (any)
    std::fprintf(out.human,
                 "\nThe drives that took their image are ready to be used after your system and "
                 "drives have been powered down and restarted.\n Please power down your computer "
                 "and drive now. \n");
  if (!all)
    std::fprintf(out.human, "\nPlease retry to flash the drives that failed after restarting your "
                            "drive and system.\n");
  std::fflush(out.human);
  if (out.json) {
    std::fprintf(stdout, "%s\n", summary_json(summary).c_str());
    std::fflush(stdout);
  }
  if (report >= 0) {
    if (!write_report(report, summary, &why))
      std::fprintf(stderr, "kestrivo: --report=%s: %s\n", options.report.c_str(), why.c_str());
    ::close(report);
  }
  // A signal waited for the end: one outcome line for each drive, as the
  // screens give the completion screen's first line, and the signal's status.
  if (signal_held) {
    for (const DriveRecord &d : summary.drives)
      std::fprintf(stderr, "kestrivo: %s: %s\n", d.device.c_str(),
                   d.outcome.took ? UpdateCompleteString : UpdateFailedString);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return summary.status;
}

}  // namespace kestrivo::machine::linuxpc
