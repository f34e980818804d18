#include "linux/kernel_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ata/ataio.h"
#include "linux/drive_hold.h"
#include "linux/drive_in_use.h"
#include "linux/host_run.h"
#include "linux/kernel_rights.h"
#include "linux/lock.h"
#include "linux/preflight.h"
#include "linux/run_dir.h"
#include "linux/sg_transport.h"
#include "machine/ide/ide.h"

namespace kestrivo::machine::linuxpc {

namespace {

std::string inquiry_text(const std::vector<uint8_t> &inq) {
  std::string s;
  for (size_t i = 8; i < 36 && i < inq.size(); ++i) {
    char c = char(inq[i]);
    s += (c >= 0x20 && c < 0x7F) ? c : '.';
  }
  return s;
}

}  // namespace

bool kernel_has_drives(const PathOptions &options, std::string *why) {
  std::vector<SgDevice> devices = list_sg_devices();
  Placement p = place_devices(devices, options);
  if (!p.error.empty()) {
    *why = p.error;
    return false;
  }
  for (int i : p.at)
    if (i >= 0) return true;
  *why = devices.empty()
             ? std::string("kestrivo: the kernel has no SCSI generic device either (") + kSgClass +
                   " is empty: load sg and the drive's driver)"
             : std::string("kestrivo: the kernel has no CD/DVD device either (no type 5 in ") +
                   kSgClass + ")";
  return false;
}

bool say_why_not_kernel(const PathOptions &options, int refusal_status, const std::string &why) {
  if (why.empty() || options.path == Path::ports || refusal_status == kExitAlreadyRunning ||
      refusal_status == kExitLockUnsafe)
    return false;
  std::error_code ec;
  return std::filesystem::exists(kSgClass, ec);
}

namespace {

// What must hold before the run may go on: devices at a position (or in
// use, which is judged under the lock) and the kernel's rights; then the
// lock, taken only by a run that may go on. 0, or the refusal's status with
// its line said.
int may_go_on(const std::vector<SgDevice> &devices, const Placement &placement, bool any_in_use,
              InstanceLock *lock) {
  if (!placement.error.empty()) {
    std::fprintf(stderr, "%s\n", placement.error.c_str());
    return kExitNoKernelDrive;
  }
  bool any = any_in_use;
  for (int i : placement.at) any = any || i >= 0;
  if (!any) {
    std::fprintf(stderr, "kestrivo: the kernel has no CD/DVD device (no type 5 in %s)\n", kSgClass);
    return kExitNoKernelDrive;
  }
  if (std::optional<std::string> refusal = kernel_rights_refusal(devices, placement)) {
    std::fprintf(stderr, "%s\n", refusal->c_str());
    return kExitNoKernelRight;
  }
  std::string message;
  bool running = false;
  *lock = InstanceLock::acquire(kLockPath, &message, &running);
  if (!lock->held()) {
    std::fprintf(stderr, "%s\n", message.c_str());
    return running ? kExitAlreadyRunning : kExitLockUnsafe;
  }
  return 0;
}

}  // namespace

int run_kernel_path(const PathOptions &options, const MachineOptions &machine,
                    const CommandLine &line, int argc, char **argv) {
  // A drive that something else uses is not offered; one named by --drive
  // refuses the run. Said once the lock is ours, before the device table,
  // so the user sees why a drive is missing: another kestrivo holds its
  // drives open, and must be told as such (12), not as a user of them.
  std::vector<SgDevice> devices = list_sg_devices();
  std::vector<std::string> left_out;
  if (options.placed.empty()) {
    std::vector<SgDevice> free;
    for (SgDevice &d : devices) {
      const std::string why = d.type == 5 ? in_use(d) : std::string();
      if (why.empty()) {
        free.push_back(std::move(d));
        continue;
      }
      left_out.push_back("kestrivo: " + d.node + (d.block.empty() ? "" : " /dev/") + d.block +
                         " left out: " + why + ", and start kestrivo again");
    }
    devices = std::move(free);
  }
  Placement placement = place_devices(devices, options);
  InstanceLock lock;
  if (int status = may_go_on(devices, placement, !left_out.empty(), &lock)) return status;
  for (const std::string &said : left_out) std::fprintf(stderr, "%s\n", said.c_str());
  if (!left_out.empty() && std::count(placement.at.begin(), placement.at.end(), -1) == 6) {
    std::fprintf(stderr, "kestrivo: every CD/DVD device of the kernel is in use (above)\n");
    return kExitNoKernelDrive;
  }
  for (const auto &[pos, node] : options.placed) {
    const SgDevice &d = devices[size_t(placement.at[size_t(pos)])];
    if (const std::string why = in_use(d); !why.empty()) {
      std::fprintf(stderr, "kestrivo: --drive=%d:%s refused: %s, and start kestrivo again\n", pos,
                   node.c_str(), why.c_str());
      return kExitDriveInUse;
    }
  }

  // The record of a kestrivo before this one that could not put its drive
  // back; under the lock, so never a running one's.
  std::string why_no_folder;
  const int run_dir = open_run_dir(kRunDir, why_no_folder);
  const std::vector<std::string> mended = mend_left_behind(run_dir);
  for (const std::string &said : mended) std::fprintf(stderr, "%s\n", said.c_str());
  // A drive given back has its block device again, for the table below.
  if (!mended.empty())
    for (const SgDevice &now : list_sg_devices())
      for (SgDevice &d : devices)
        if (d.name == now.name) d.block = now.block;
  if (run_dir < 0)
    std::fprintf(stderr, "kestrivo: %s: no drive can be taken from the sr driver for a flash\n",
                 why_no_folder.c_str());
  DriveHolds holds(run_dir);

  // The kernel path's waits are the driver's: no command outlasts the
  // driver's bound for a command's data or end.
  constexpr uint32_t kTimeoutMs = REG_DRQ_LIMIT_MS;
  std::string message;
  std::shared_ptr<HeldTransport> at[6];
  for (int pos = 0; pos < 6; ++pos) {
    int i = placement.at[size_t(pos)];
    if (i < 0) continue;
    std::unique_ptr<SgTransport> t = SgTransport::open(devices[size_t(i)], kTimeoutMs, &message);
    if (!t) {
      std::fprintf(stderr, "%s\n", message.c_str());
      return kExitNoKernelDrive;
    }
    const SgDevice &d = devices[size_t(i)];
    at[pos] = std::make_shared<HeldTransport>(std::move(t), holds, d.hctl(), d.node);
    holds.quiet_polling(d.hctl());
  }

  std::fprintf(stderr,
               "kestrivo: through the kernel's SCSI generic devices%s (--ports for the IDE ports "
               "themselves):\n",
               options.path == Path::automatic ? ", since it has CD/DVD devices" : "");
  for (int pos = 0; pos < 6; ++pos) {
    if (!at[pos]) continue;
    const SgDevice &d = devices[size_t(placement.at[size_t(pos)])];
    // "ATA identify": the drive's own IDENTIFY PACKET DEVICE data, through
    // libata's ATA PASS-THROUGH; otherwise one made from the INQUIRY data.
    std::fprintf(stderr, "kestrivo:   %d %-16s %-9s [%s]%s%s  %s%s\n", pos, position_name(pos),
                 d.node.c_str(), d.hctl().c_str(), d.block.empty() ? "" : " ",
                 d.block.c_str(), inquiry_text(at[pos]->inquiry_data()).c_str(),
                 at[pos]->identify_packet().empty() ? "" : "  ATA identify");
  }
  for (const std::string &node : placement.left_out)
    std::fprintf(stderr, "kestrivo:   %s left out: six positions are all there are\n", node.c_str());
  std::fflush(stderr);

  ide::IdeConfig config;
  config.channels = {ide::primary_channel(), ide::secondary_channel(),
                     ide::tertiary_channel(line.tertiary_base)};
  for (int pos = 0; pos < 6; ++pos) {
    if (!at[pos]) continue;
    ide::DriveConfig &d = config.channels[size_t(pos / 2)].device[size_t(pos % 2)];
    d.kind = ide::Kind::passthrough;
    d.transport = at[pos];
    // The model's own latencies are not wanted: the real drive has its own.
    d.timing = ide::Timing{10, 10, 0, 10, 0};
  }
  Machine m(machine);
  ide::Ide ide = ide::attach_ide(m, config);
  // Once the terminal is the user's again: what went wrong with a drive,
  // and each drive given back, before the run's last line.
  return run_on_terminal(m, argc, argv, [&] {
    for (const auto &t : at)
      if (t && !t->refusal().empty()) std::fprintf(stderr, "%s\n", t->refusal().c_str());
    holds.restore();
    for (const std::string &said : holds.lines()) std::fprintf(stderr, "%s\n", said.c_str());
  });
}

}  // namespace kestrivo::machine::linuxpc
