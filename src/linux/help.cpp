// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/help.h"

#include <cstring>

#include "app/version.h"
#include "linux/exit_status.h"

namespace kestrivo::machine::linuxpc {

namespace {

// Answers --help and --version on the stream the caller passes in and leaves any other command
// line to the caller. The usage text stops at its "Exit status:" heading because the rows below it
// are printed from kExitStatuses, so the help follows that table when a code is added or changed.
constexpr char kHelp[] =
    "usage: kestrivo [--ports | --kernel] [--drive=N:/dev/sgM ...] [pXXX iXX]\n"
    "       kestrivo --flash FILE.CVT [--drive=/dev/sgM ...] [--yes] [--json] [--report=OUT.json]\n"
    "       kestrivo --help | --version\n"
    "\n"
    "KESTRIVO updates the firmware of ATAPI CD-RW drives: through the kernel's SCSI\n"
    "generic devices when it has CD/DVD devices, otherwise on the IDE ports.\n"
    "Run it as root on a terminal of at least 80 x 25, in the folder that holds\n"
    "KESTRIVO.INI and the firmware files (*.CVT).\n"
    "\n"
    "  --ports             the IDE ports only\n"
    "  --kernel            the kernel's CD/DVD devices only\n"
    "  --drive=N:/dev/sgM  that device at position N (0 to 5); implies --kernel\n"
    "  pXXX iXX            the tertiary channel's base (hexadecimal) and interrupt\n"
    "\n"
    "  --flash FILE.CVT    no screen: every listed CD/DVD device of the kernel takes\n"
    "                      FILE.CVT at once (--drive=/dev/sgM: only those), after the\n"
    "                      file's integrity check and one question on the terminal\n"
    "  --yes               with --flash: no question\n"
    "  --json              with --flash: one JSON object a line on standard output\n"
    "  --report=OUT.json   with --flash: the summary into the new file OUT.json\n"
    "\n"
    "Exit status:\n";

}  // namespace

bool answer_help_or_version(int argc, char **argv, std::FILE *out, int *status) {
  // Exactly one argument is accepted: "kestrivo --help --json" has an argc of 3, so it gets false
  // and nothing is printed.
  if (argc != 2) return false;
  if (std::strcmp(argv[1], "--help") == 0) {
    std::fputs(kHelp, out);
    for (const ExitStatus &s : kExitStatuses) {
      // The base entry stands for a range of statuses, so it is shown as 128+N instead of as one
      // number.
      if (s.code == kExitSignalBase)
        std::fprintf(out, "  128+N  %s\n", s.meaning);
      else
        std::fprintf(out, "  %-5d  %s\n", s.code, s.meaning);
    }
  } else if (std::strcmp(argv[1], "--version") == 0) {
    std::fprintf(out, "kestrivo %s\n", app::kToolsVersion);
  } else {
    return false;
  }
  *status = std::fflush(out) == 0 && !std::ferror(out) ? 0 : 1;
  // True even when writing failed: the failure shows only as 1 in *status.
  return true;
}

}  // namespace kestrivo::machine::linuxpc
