/*
 * Takes a drive away from the kernel's sr driver for a flash and gives it back afterwards, by
 * writing to sysfs. HeldTransport triggers the taking at a download command, and DriveHolds tracks
 * each change in changes_ and mirrors it in a record file before making it. Three paths lead back:
 * undo in the running process, a signal handler that writes to descriptors opened in advance, and
 * mend_left_behind, which reads the record at the next start. in_use stands apart and tells
 * whether a mount or another process is using the drive.
 */
#include "linux/drive_hold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "machine/ide/scsi.h"

namespace kestrivo::machine::linuxpc {

namespace fs = std::filesystem;

namespace {

// A record larger than this is refused by read_record before anything is parsed.
constexpr size_t kRecordLimit = 4096;

// A file that is missing, unreadable or empty gives an empty string, which the callers treat as no
// value.
std::string first_line(const fs::path &file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

// Returns 0 or an errno value. The text goes out in a single write because a sysfs attribute takes
// each write as a complete value; a short write is therefore reported as EIO and not continued.
// Without O_CREAT, a missing attribute is an error. The result is worked out before close, which
// could change errno.
int real_write(const std::string &path, const std::string &text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return errno;
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int err = n < 0 ? errno : n == ssize_t(text.size()) ? 0 : EIO;
  ::close(fd);
  return err;
}

// A write function set in the tree replaces the real one, so bind, unbind and polling changes made
// through here can be redirected. The signal handler does not come this way; it writes to its own
// descriptor.
int write_attr(const HostTree &tree, const std::string &path, const std::string &text) {
  return (tree.write ? tree.write : real_write)(path, text);
}

// Accepts a decimal number of at most ten characters with nothing after it, and leaves *value
// alone on failure. The caller's low decides about negatives: -1 passes for a polling interval,
// while valid_hctl asks for 0 or more.
bool number(const std::string &text, long *value, long low) {
  if (text.empty() || text.size() > 10) return false;
  char *end = nullptr;
  errno = 0;
  const long v = std::strtol(text.c_str(), &end, 10);
  if (errno || *end || v < low) return false;
  *value = v;
  return true;
}

// H:C:T:L as the kernel writes it, and nothing else: it goes into sysfs.
bool valid_hctl(const std::string &text) {
  std::stringstream in(text);
  std::string part;
  int parts = 0;
  while (std::getline(in, part, ':')) {
    long v;
    if (part.empty() || part[0] == '-' || part[0] == '+' || !number(part, &v, 0)) return false;
    ++parts;
  }
  // getline delivers no empty part after a final colon, so "1:0:0:0:" also counts four parts and
  // needs the second test. Empty text has no parts and fails before back() is reached.
  return parts == 4 && text.back() != ':';
}

// device and driver belong to one drive, but unbind and bind are files of the sr driver itself:
// the H:C:T:L written into them selects the drive.
struct ScsiPaths {
  fs::path device, driver, unbind, bind;
};
ScsiPaths scsi_paths(const HostTree &tree, const std::string &hctl) {
  const fs::path sys(tree.sys);
  return {sys / "bus/scsi/devices" / hctl, sys / "bus/scsi/devices" / hctl / "driver",
          sys / "bus/scsi/drivers/sr/unbind", sys / "bus/scsi/drivers/sr/bind"};
}

// The name of the driver the device is bound to, "" when none.
std::string driver_of(const HostTree &tree, const std::string &hctl) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(scsi_paths(tree, hctl).driver, ec);
  return ec ? std::string() : target.filename().string();
}

// The device's block device ("sr0"), "" when it has none.
std::string block_of(const HostTree &tree, const std::string &hctl) {
  // With the error code passed in, a missing block directory yields an empty range and not an
  // exception.
  std::error_code ec;
  for (const auto &e : fs::directory_iterator(scsi_paths(tree, hctl).device / "block", ec))
    return e.path().filename().string();
  return {};
}

fs::path polling_file(const HostTree &tree, const std::string &hctl, const std::string &block) {
  return scsi_paths(tree, hctl).device / "block" / block / "events_poll_msecs";
}

// "11:0" from a sysfs dev attribute.
bool dev_numbers(const fs::path &file, dev_t *dev) {
  unsigned major_no = 0, minor_no = 0;
  char tail = 0;
  // The third conversion catches trailing text: "11:0" converts two fields, "11:0x" three, and
  // only exactly two are accepted.
  if (std::sscanf(first_line(file).c_str(), "%u:%u%c", &major_no, &minor_no, &tail) != 2)
    return false;
  *dev = makedev(major_no, minor_no);
  return true;
}

// A mount point as mountinfo escapes it: space, tab, newline and backslash
// as three octal digits.
std::string unescape(const std::string &s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // "\040" becomes 0*64 + 4*8 + 0 = 32, a space. A first digit above 3 would exceed one byte, so
    // such a backslash is copied as it stands, as is one with fewer than three characters after
    // it.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3') {
      out += char((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// Where a block device with `dev` is mounted, "" when it is not.
std::string mount_point(const HostTree &tree, dev_t dev) {
  // In mountinfo the third field is the device's major:minor and the fifth the mount point. The
  // first matching line decides, even if the device is mounted in several places.
  std::ifstream in(fs::path(tree.proc) / "self/mountinfo");
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string id, parent, numbers, root, point;
    if (!(fields >> id >> parent >> numbers >> root >> point)) continue;
    unsigned major_no = 0, minor_no = 0;
    char tail = 0;
    if (std::sscanf(numbers.c_str(), "%u:%u%c", &major_no, &minor_no, &tail) != 2) continue;
    if (makedev(major_no, minor_no) == dev) return unescape(point);
  }
  return {};
}

// The programs other than us that hold one of `nodes` open: a descriptor
// naming the node, or opening a device file with its numbers.
struct Holder {
  std::string pid, name, node;
};
// Walks the numeric directories of proc and compares every descriptor link with the nodes. A
// process is listed once, with the first node found, because the caller counts programs and not
// descriptors.
std::vector<Holder> holders(const HostTree &tree,
                            const std::vector<std::pair<std::string, dev_t>> &nodes) {
  std::vector<Holder> out;
  const std::string self = std::to_string(::getpid());
  std::error_code ec;
  for (const auto &proc : fs::directory_iterator(tree.proc, ec)) {
    const std::string pid = proc.path().filename().string();
    if (pid.find_first_not_of("0123456789") != std::string::npos || pid == self) continue;
    // One of `nodes` by the name it was opened as, or the same device file.
    auto node_of = [&](const fs::path &fd) -> const std::string * {
      std::error_code lec;
      const std::string target = fs::read_symlink(fd, lec).string();
      // Only what was opened under /dev is looked at: a stat of a file on a
      // hung network mount could hang us too.
      struct stat st;
      const bool device = !lec && target.rfind("/dev/", 0) == 0 && ::stat(fd.c_str(), &st) == 0 &&
                          (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode));
      for (const auto &[node, dev] : nodes) {
        // Block and character devices are numbered separately, so equal numbers prove nothing
        // unless the kind matches as well. The kind of a node is taken from its name: /dev/sr is a
        // block device, anything else here a character device.
        const bool block_node = node.rfind("/dev/sr", 0) == 0;
        if ((!lec && target == node) ||
            (device && st.st_rdev == dev && bool(S_ISBLK(st.st_mode)) == block_node))
          return &node;
      }
      // The result points into nodes, which belongs to the caller and outlives the search.
      return nullptr;
    };
    std::error_code fec;
    for (const auto &fd : fs::directory_iterator(proc.path() / "fd", fec)) {
      if (const std::string *node = node_of(fd.path())) {
        const std::string name = first_line(proc.path() / "comm");
        out.push_back({pid, name.empty() ? "a program" : name, *node});
        break;
      }
    }
  }
  return out;
}

// --------------------------------------------------------- the last resort

// A signal that ends the process some other way than the ones the terminal
// holds (SIGUSR1, SIGPIPE, SIGSEGV, ...) still gives the drive back to sr:
// everything here is set before the handler can run, and the handler only
// writes to a descriptor opened beforehand. What else was changed is left
// to the next start, through the record.
constexpr int kSlots = 6;
// A slot is free while bind_fd is negative. The handler writes from a slot only when it has both a
// descriptor and a nonzero len.
struct LastResort {
  int bind_fd = -1;
  char hctl[40] = {0};
  size_t len = 0;
};
LastResort g_slots[kSlots];
// Gates the handler's writes to the slots: it is cleared while disarm_last_resort closes a
// descriptor and set once a slot is ready.
volatile sig_atomic_t g_armed = 0;
bool g_installed = false;
struct sigaction g_before[65];

// Clearing g_armed first keeps a second signal during the writes from repeating them. Afterwards
// the default action is restored and the signal raised again, so the process still ends by that
// signal, as its parent expects to see.
void on_last_signal(int sig) {
  if (g_armed) {
    g_armed = 0;
    for (const LastResort &s : g_slots)
      if (s.bind_fd >= 0 && s.len) (void)!::write(s.bind_fd, s.hctl, s.len);
  }
  // Whatever was there before (the terminal's own restore) goes on.
  if (sig > 0 && sig < 65 && g_before[sig].sa_handler != SIG_DFL &&
      g_before[sig].sa_handler != SIG_IGN && !(g_before[sig].sa_flags & SA_SIGINFO)) {
    // A handler installed with SA_SIGINFO expects three arguments, so only the one-argument kind
    // is called here.
    g_before[sig].sa_handler(sig);
  }
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

// The signals whose default ends the process and that the terminal does
// not hold for the critical part.
std::vector<int> last_signals() {
  std::vector<int> s = {SIGSEGV, SIGBUS,  SIGFPE,    SIGILL,  SIGABRT, SIGTRAP,
                        SIGSYS,  SIGUSR1, SIGUSR2,   SIGALRM, SIGPIPE, SIGVTALRM,
                        SIGPROF, SIGXCPU, SIGXFSZ,   SIGPWR,  SIGIO,   SIGSTKFLT};
  // g_before has 65 entries, indexed by signal number, so real-time signals stop at 64.
  for (int rt = SIGRTMIN; rt <= SIGRTMAX && rt < 65; ++rt) s.push_back(rt);
  return s;
}

// Called once the unbind is confirmed. The handlers are installed on the first call and stay for
// the life of the process; later calls just fill another slot, and g_armed decides whether the
// handlers write.
void arm_last_resort(const HostTree &tree, const std::string &hctl) {
  for (LastResort &s : g_slots) {
    if (s.bind_fd >= 0) continue;
    s.bind_fd = ::open(scsi_paths(tree, hctl).bind.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (s.bind_fd < 0 || hctl.size() >= sizeof s.hctl) return;
    std::memcpy(s.hctl, hctl.data(), hctl.size());
    s.len = hctl.size();
    break;
  }
  if (!g_installed) {
    g_installed = true;
    for (int sig : last_signals()) {
      struct sigaction sa;
      std::memset(&sa, 0, sizeof sa);
      // The earlier action must be stored before the new handler goes in, because the handler
      // looks it up in g_before.
      if (::sigaction(sig, nullptr, &g_before[sig]) != 0) continue;
      if (g_before[sig].sa_handler == SIG_IGN) continue;  // ignored: it ends nothing
      sa.sa_handler = on_last_signal;
      sigemptyset(&sa.sa_mask);
      // Without SA_NODEFER the signal would stay blocked inside its own handler, and the closing
      // raise would take effect only after the handler returned.
      sa.sa_flags = SA_NODEFER;
      ::sigaction(sig, &sa, nullptr);
    }
  }
  g_armed = 1;
}

// Must run before the drive is bound again in the ordinary way, or a signal could write a second
// bind. Other drives may still be held, so the flag is set again when any slot remains in use.
void disarm_last_resort(const std::string &hctl) {
  g_armed = 0;
  bool any = false;
  for (LastResort &s : g_slots) {
    if (s.bind_fd >= 0 && std::string(s.hctl, s.len) == hctl) {
      ::close(s.bind_fd);
      s = LastResort{};
    }
    any = any || s.bind_fd >= 0;
  }
  g_armed = any ? 1 : 0;
}

// --------------------------------------------------------- the record

// The record as written: one change a line.
//   unbound H:C:T:L          taken from sr
//   polling H:C:T:L MSECS    events_poll_msecs before it was set to 0
struct Recorded {
  // value has a meaning only for "polling"; an "unbound" line leaves it 0.
  std::string what, hctl;
  long value = 0;
};

// A missing record is success with nothing in *out. *why must be empty on entry, since its text is
// what marks a failure after the open. One bad line rejects the whole record, and entries already
// added to *out are then not to be used.
bool read_record(int dir, std::vector<Recorded> *out, std::string *why) {
  // O_NONBLOCK keeps the open from waiting if the name belongs to a FIFO. The checks below use
  // fstat on the open descriptor, so they concern the very file that is read.
  const int fd = ::openat(dir, kHoldRecord, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *why = errno == ELOOP ? "it is a symbolic link" : std::strerror(errno);
    return false;
  }
  struct stat st;
  std::string text;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid() || st.st_nlink != 1 ||
      st.st_size > off_t(kRecordLimit)) {
    *why = "it is not a regular file of ours with one name";
  } else {
    char buf[kRecordLimit + 1];
    const ssize_t n = ::pread(fd, buf, sizeof buf, 0);
    if (n < 0) *why = std::strerror(errno);
    else text.assign(buf, size_t(n));
  }
  ::close(fd);
  if (!why->empty()) return false;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream f(line);
    Recorded r;
    std::string value, extra;
    // Absent fields stay empty, so "unbound 1:0:0:0" must leave value empty and "polling 1:0:0:0
    // 2000" must leave extra empty.
    f >> r.what >> r.hctl >> value >> extra;
    const bool ok = valid_hctl(r.hctl) && extra.empty() &&
                    ((r.what == "unbound" && value.empty()) ||
                     (r.what == "polling" && number(value, &r.value, -1)));
    if (!ok) {
      *why = "a line that is not kestrivo's: " + line.substr(0, 60);
      return false;
    }
    out->push_back(r);
  }
  return true;
}

// The whole record anew, through a new file put in its place, so that a
// SIGKILL at any moment leaves the old record or the new one.
bool write_record(int dir, const std::string &text) {
  // Nothing to record means no file at all, and a file already gone counts as success.
  if (text.empty()) return ::unlinkat(dir, kHoldRecord, 0) == 0 || errno == ENOENT;
  static const char *const kNew = "drives.new";
  (void)::unlinkat(dir, kNew, 0);
  // O_EXCL demands a new file, so a drives.new left by a killed run is unlinked first. The fsync
  // comes before the rename so that the record's name does not come to stand for data not yet
  // written out.
  const int fd = ::openat(dir, kNew, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == ssize_t(text.size()) && ::fsync(fd) == 0;
  ::close(fd);
  ok = ok && ::renameat(dir, kNew, dir, kHoldRecord) == 0;
  if (!ok) (void)::unlinkat(dir, kNew, 0);
  return ok;
}

// Both lines start with '#', which read_record skips.
const char *const kRecordHead =
    "# kestrivo: what it changed of the kernel's drives while it runs; the next\n"
    "# start puts back what is left here\n";

// An accepted write is not enough: the driver link is read again, and the bind counts only if it
// now names sr.
bool bind_to_sr(const HostTree &tree, const std::string &hctl, std::string *why) {
  const ScsiPaths p = scsi_paths(tree, hctl);
  if (int err = write_attr(tree, p.bind.string(), hctl)) {
    *why = std::strerror(err);
    return false;
  }
  if (driver_of(tree, hctl) != "sr") {
    *why = "the sr driver did not take it";
    return false;
  }
  return true;
}

// Fails when the drive has no block device, because the polling attribute lives below it. A drive
// must therefore be bound to sr again before its interval can be put back.
bool set_polling(const HostTree &tree, const std::string &hctl, long value) {
  const std::string block = block_of(tree, hctl);
  return !block.empty() &&
         write_attr(tree, polling_file(tree, hctl, block).string(), std::to_string(value) + "\n") == 0;
}

}  // namespace

// --------------------------------------------------------- placement

std::string in_use(const SgDevice &device, const HostTree &tree) {
  // An empty result means no use was found. A mount is reported before any open descriptor, and
  // its message names the command that ends it.
  std::vector<std::pair<std::string, dev_t>> nodes;
  dev_t dev = 0;
  const fs::path sys(tree.sys);
  if (dev_numbers(sys / "class/scsi_generic" / device.name / "dev", &dev))
    nodes.emplace_back(device.node, dev);
  else
    nodes.emplace_back(device.node, dev_t(-1));
  // If a node's device numbers cannot be read, dev_t(-1) stands in for them, and the node can then
  // be matched by name.
  const std::string block = block_of(tree, device.hctl());
  if (!block.empty()) {
    dev_t bdev = dev_t(-1);
    const bool known = dev_numbers(scsi_paths(tree, device.hctl()).device / "block" / block / "dev", &bdev);
    if (known) {
      const std::string point = mount_point(tree, bdev);
      if (!point.empty())
        return "its medium is mounted on " + point + ": unmount it (umount " + point + ")";
    }
    nodes.emplace_back("/dev/" + block, bdev);
  }
  const std::vector<Holder> h = holders(tree, nodes);
  if (h.empty()) return {};
  std::string text = h[0].name + " (process " + h[0].pid + ") has " + h[0].node + " open";
  // With three holders the text names the first and adds "and 2 more".
  if (h.size() > 1) text += ", and " + std::to_string(h.size() - 1) + " more";
  return text + (h.size() > 1 ? ": close those programs" : ": close that program");
}

// --------------------------------------------------------- holds

DriveHolds::DriveHolds(int run_dir, HostTree tree) : run_dir_(run_dir), tree_(std::move(tree)) {}

// Covers the ways out that did not call restore() themselves.
DriveHolds::~DriveHolds() {
  if (!restored_) restore();
}

// The pointer is good until changes_ grows or is replaced, so callers add a missing entry first
// and look it up afterwards.
DriveHolds::Change *DriveHolds::find(const std::string &hctl) {
  for (Change &c : changes_)
    if (c.hctl == hctl) return &c;
  return nullptr;
}

bool DriveHolds::taken(const std::string &hctl) const {
  for (const Change &c : changes_)
    if (c.hctl == hctl) return c.unbound;
  return false;
}

// Rewrites the whole record from changes_; with no changes left, the empty text removes the file.
// A drive's unbound line comes before its polling line, and mend_left_behind depends on that
// order: the bind brings back the block device that the polling value is written to.
bool DriveHolds::record() {
  if (run_dir_ < 0) return false;
  std::string text;
  for (const Change &c : changes_) {
    if (c.unbound) text += "unbound " + c.hctl + "\n";
    if (c.polling) text += "polling " + c.hctl + " " + std::to_string(c.poll_before) + "\n";
  }
  return write_record(run_dir_, text.empty() ? text : kRecordHead + text);
}

// Stops the kernel's periodic media checks by setting the interval to 0. It is a best effort:
// without a block device or a readable interval nothing changes, and a failed write takes the
// entry out of the record again.
void DriveHolds::quiet_polling(const std::string &hctl) {
  const std::string block = block_of(tree_, hctl);
  long before = 0;
  if (block.empty() || !number(first_line(polling_file(tree_, hctl, block)), &before, -1)) return;
  if (!find(hctl)) changes_.push_back({hctl});
  Change &c = *find(hctl);
  c.polling = true;
  c.poll_before = before;
  (void)record();
  if (!set_polling(tree_, hctl, 0)) {
    c.polling = false;
    (void)record();
  }
}

// Taking a drive already held succeeds at once, so each download command can ask. True can also
// mean there was nothing to take; then no change is recorded and give_back has nothing to undo.
bool DriveHolds::take(const std::string &hctl, std::string *why) {
  if (taken(hctl)) return true;
  const std::string driver = driver_of(tree_, hctl);
  if (driver != "sr") {
    // No sr, no block device: nothing can open it by one.
    if (block_of(tree_, hctl).empty()) return true;
    *why = "its block device belongs to the driver " + (driver.empty() ? std::string("?") : driver);
    return false;
  }
  if (run_dir_ < 0) {
    *why = "kestrivo has no folder of its own under /run to keep a record in";
    return false;
  }
  if (!find(hctl)) changes_.push_back({hctl});
  Change &c = *find(hctl);
  // Recorded before it is done: a SIGKILL right after the unbind must not
  // leave a drive nobody knows about.
  c.unbound = true;
  if (!record()) {
    *why = std::string("cannot write the record in kestrivo's folder (") + std::strerror(errno) + ")";
    c.unbound = false;
    return false;
  }
  const std::string unbind = scsi_paths(tree_, hctl).unbind.string();
  const int err = write_attr(tree_, unbind, hctl);
  // The unbind counts only when the write succeeded and the driver link is gone. Otherwise the
  // entry made in advance is withdrawn from the record.
  if (err || !driver_of(tree_, hctl).empty()) {
    *why = err ? unbind + ": " + std::strerror(err) : std::string("the sr driver kept it");
    c.unbound = false;
    (void)record();
    return false;
  }
  // Before this point the record alone covers the drive; from here the signal handler can also
  // return it.
  arm_last_resort(tree_, hctl);
  return true;
}

// A failed bind leaves unbound set, so the entry stays in the record and the user is shown the
// command to run by hand. Polling is then left as well, since it needs the block device.
void DriveHolds::undo(Change &c, bool polling_too) {
  if (c.unbound) {
    disarm_last_resort(c.hctl);
    std::string why;
    if (bind_to_sr(tree_, c.hctl, &why)) {
      const std::string block = block_of(tree_, c.hctl);
      lines_.push_back("kestrivo: " + c.hctl + " is the sr driver's again" +
                       (block.empty() ? std::string() : " (/dev/" + block + ")"));
      c.unbound = false;
    } else {
      lines_.push_back("kestrivo: cannot give " + c.hctl + " back to the sr driver (" + why +
                       "): echo " + c.hctl + " > " + scsi_paths(tree_, c.hctl).bind.string());
    }
  }
  // A new sr device comes with the kernel's default polling: the value
  // before us goes onto it.
  if (polling_too && c.polling && !c.unbound && set_polling(tree_, c.hctl, c.poll_before))
    c.polling = false;
}

// Does nothing for a drive that is not held, so it may follow any failed command.
void DriveHolds::give_back(const std::string &hctl) {
  Change *c = find(hctl);
  if (!c || !c->unbound) return;
  undo(*c, true);
  (void)record();
}

void DriveHolds::restore() {
  // Set before the work begins, so the destructor does not run it a second time.
  restored_ = true;
  for (Change &c : changes_) undo(c, true);
  // What could not be put back stays in the record for the next start.
  std::vector<Change> left;
  for (const Change &c : changes_)
    if (c.unbound || c.polling) left.push_back(c);
  changes_ = left;
  (void)record();
}

// --------------------------------------------------------- the next start

std::vector<std::string> mend_left_behind(int run_dir, const HostTree &tree) {
  // Handles the record of an earlier run and returns the lines to show. A record that cannot be
  // accepted is left in place, and nothing in it is acted on.
  std::vector<std::string> lines;
  if (run_dir < 0) return lines;
  std::vector<Recorded> recorded;
  std::string why;
  if (!read_record(run_dir, &recorded, &why)) {
    lines.push_back(std::string("kestrivo: ignored the record ") + kHoldRecord +
                    " in kestrivo's folder (" + why + ")");
    return lines;
  }
  std::string left;
  for (const Recorded &r : recorded) {
    if (!fs::exists(scsi_paths(tree, r.hctl).device)) continue;  // that device is gone
    why.clear();
    if (r.what == "unbound") {
      // Some driver has the drive already, so there is nothing to give back and the entry is
      // dropped.
      if (!driver_of(tree, r.hctl).empty()) continue;
      if (bind_to_sr(tree, r.hctl, &why)) {
        const std::string block = block_of(tree, r.hctl);
        lines.push_back("kestrivo: gave " + r.hctl + " back to the sr driver" +
                        (block.empty() ? std::string() : " (/dev/" + block + ")") +
                        ": a kestrivo before this one had taken it for a flash and was killed");
      } else {
        lines.push_back("kestrivo: cannot give " + r.hctl + " back to the sr driver (" + why +
                        "), which a killed kestrivo had taken it from: echo " + r.hctl + " > " +
                        scsi_paths(tree, r.hctl).bind.string());
        left += "unbound " + r.hctl + "\n";
      }
    } else if (set_polling(tree, r.hctl, r.value)) {
      lines.push_back("kestrivo: media polling of " + r.hctl + " back to " + std::to_string(r.value) +
                      " ms, as before a kestrivo that was killed");
    } else if (block_of(tree, r.hctl).empty()) {
      // Kept only while there is no block device to write to; a failure with one present drops the
      // entry.
      left += "polling " + r.hctl + " " + std::to_string(r.value) + "\n";  // once it is bound again
    }
  }
  (void)write_record(run_dir, left.empty() ? left : kRecordHead + left);
  return lines;
}

// --------------------------------------------------------- the transport

HeldTransport::HeldTransport(std::shared_ptr<ide::ScsiTransport> inner, DriveHolds &holds,
                             std::string hctl, std::string node)
    : inner_(std::move(inner)), holds_(holds), hctl_(std::move(hctl)), node_(std::move(node)) {}

// Commands other than a download pass straight through with the drive still bound to sr. If the
// drive cannot be taken, the inner transport is not called: the caller gets a failed reply and
// refusal_ holds the reason.
ide::ScsiReply HeldTransport::execute(const ide::ScsiRequest &request) {
  if (request.cdb.empty() || request.cdb[0] != ide::OP_DOWNLOAD) return inner_->execute(request);
  std::string why;
  if (!holds_.take(hctl_, &why)) {
    refusal_ = "kestrivo: no byte of the image went to " + node_ + " [" + hctl_ +
               "]: it could not be taken from the sr driver (" + why + ")";
    return ide::ScsiReply{ide::ScsiReply::Outcome::failed, 0, {}, {}, 0};
  }
  ide::ScsiReply reply = inner_->execute(request);
  // All three conditions are needed: a GOOD status with a residue of 512 means part of the block
  // was not transferred. After a full block the drive stays held for the next one. After any other
  // ending it goes back to sr at once, and a further download would take it anew.
  const bool block_taken = reply.outcome == ide::ScsiReply::Outcome::completed &&
                           reply.status == ide::SCSI_GOOD && reply.residue == 0;
  if (!block_taken) holds_.give_back(hctl_);
  return reply;
}

}  // namespace kestrivo::machine::linuxpc
