// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo [--ports | --kernel | --drive=N:/dev/sgM] [pXXX iXX]: the program
// on a real PC, through the kernel's CD/DVD devices or on the IDE ports
// themselves.
//
// Everything is the software PC (video memory drawn on the terminal, the
// BIOS keyboard fed by the terminal's keys, DOS over the current folder)
// except the drives: the task-file registers of the three channels, which
// are the machine's own, or the kernel's devices behind simulated channels.
// Before the screen or a drive is touched it makes sure it may use them,
// and that it runs alone.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "linux/channels.h"
#include "linux/drive_hold.h"
#include "linux/flash_run.h"
#include "linux/help.h"
#include "linux/host_run.h"
#include "linux/kernel_path.h"
#include "linux/lock.h"
#include "linux/log_send.h"
#include "linux/ports.h"
#include "linux/preflight.h"
#include "linux/run_dir.h"
#include "machine/machine.h"

namespace lp = kestrivo::machine::linuxpc;
using kestrivo::machine::Machine;
using kestrivo::machine::MachineOptions;

int main(int argc, char **argv) {
  // Called as kestrivo-log (a link, in the boot image): the log lines' sender.
  if (const char *slash = std::strrchr(argv[0], '/'); std::strcmp(slash ? slash + 1 : argv[0], "kestrivo-log") == 0)
    return lp::log_main(argc, argv);
  if (int status; lp::answer_help_or_version(argc, argv, stdout, &status)) return status;
  // --flash: no screen, every chosen drive at once.
  if (lp::FlashOptions flash = lp::take_flash_options(argc, argv); flash.asked) return lp::run_flash(flash);
  MachineOptions options;
  options.device_irqs = false;  // no device interrupts reach a program: the driver polls
  options.real_clock = true;
  options.dir = ".";

  // --ports, --kernel, --drive=N:/dev/sgM: which way to the drives.
  lp::PathOptions path = lp::take_path_options(&argc, argv);
  if (!path.error.empty()) {
    std::fprintf(stderr, "%s\n", path.error.c_str());
    return lp::kExitBadOption;
  }
  lp::CommandLine line = lp::read_command_line(argc, argv);
  if (!line.valid) {
    // The program prints its usage and ends; no port, no screen.
    Machine m(options);
    return lp::run_headless(m, argc, argv);
  }

  lp::ChannelTable channels = lp::channel_table(line.tertiary_base);
  // The third channel the command line asks for is judged before either
  // way: on the kernel path it is the software PC's, and the same ports.
  if (std::optional<std::string> bad = lp::tertiary_refusal(channels)) {
    std::fprintf(stderr, "%s\n", bad->c_str());
    return lp::kExitBadTertiary;
  }
  // The kernel's way when asked for, or by default when the kernel has a
  // CD/DVD device: SATA and USB drives are reached no other way. The ports
  // only when asked for, or when the kernel has none.
  std::string why;
  if (path.path == lp::Path::kernel ||
      (path.path == lp::Path::automatic && lp::kernel_has_drives(path, &why)))
    return lp::run_kernel_path(path, options, line, argc, argv);
  lp::InstanceLock lock;
  std::string refusal;
  if (int status = lp::preflight(channels, {}, &lock, &refusal)) {
    // The preflight has given the ports' right back and holds no lock.
    if (lp::say_why_not_kernel(path, status, why)) std::fprintf(stderr, "%s\n", why.c_str());
    std::fprintf(stderr, "%s\n", refusal.c_str());
    return status;
  }
  std::fprintf(stderr,
               "kestrivo: on the IDE ports themselves%s (--kernel for the kernel's CD/DVD "
               "devices)\n",
               path.path == lp::Path::automatic ? ", since the kernel has no CD/DVD device" : "");

  // A drive a killed kestrivo took from the sr driver: back, whichever way
  // this run goes.
  std::string no_folder;
  const int run_dir = lp::open_run_dir(lp::kRunDir, no_folder);
  for (const std::string &said : lp::mend_left_behind(run_dir)) std::fprintf(stderr, "%s\n", said.c_str());
  if (run_dir >= 0) ::close(run_dir);

  Machine m(options);
  m.add_port_device(std::make_shared<lp::RealPorts>(channels));
  return lp::run_on_terminal(m, argc, argv);
}
