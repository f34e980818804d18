// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/kernel_path.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "ata/ataio.h"
#include "linux/drive_hold.h"
#include "linux/host_run.h"
#include "linux/kernel_checks.h"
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

int run_kernel_path(const PathOptions &options, const MachineOptions &machine,
                    const CommandLine &line, int argc, char **argv) {
  // A drive that something else uses is not offered; one named by --drive
  // refuses the run. Said before the device table, so the user sees why a
  // drive is missing.
  std::vector<SgDevice> devices;
  Placement placement;
  InstanceLock lock;
  if (int status = kernel_path_checks(options, {}, stderr, &devices, &placement, &lock))
    return status;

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
