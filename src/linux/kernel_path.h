// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo through the kernel: the drives the kernel's SCSI layer has,
// each behind a passthrough drive on the software PC's IDE channels, so
// that the program and its register driver run as they do on the ports.
#pragma once

#include <string>

#include "linux/channels.h"
#include "linux/exit_status.h"
#include "linux/sg_devices.h"
#include "machine/machine.h"

namespace kestrivo::machine::linuxpc {

// Whether the kernel has a CD/DVD device to put at a position; when not,
// *why says so in one line.
bool kernel_has_drives(const PathOptions &options, std::string *why);

// Whether the line from kernel_has_drives goes before a refusal of the
// ports: where the kernel has the SCSI generic layer (sg loaded) it tells
// why the kernel path is no way either. Without sg, the refusal stays the
// one line it always was. Not for --ports, nor where the lock refused.
bool say_why_not_kernel(const PathOptions &options, int refusal_status, const std::string &why);

// The run on the kernel path: the devices placed, the kernel's rights
// (kernel_rights.h), the lock, the devices opened (and said on standard
// error), the program on the terminal. Returns the exit status.
int run_kernel_path(const PathOptions &options, const MachineOptions &machine,
                    const CommandLine &line, int argc, char **argv);

}  // namespace kestrivo::machine::linuxpc
