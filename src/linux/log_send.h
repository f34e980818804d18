// SPDX-License-Identifier: GPL-2.0-or-later
// The booted PC's log lines to a log server: each line of the input one UDP
// datagram to HOST[:PORT] (the syslog port, 514, by default). The lines
// are made by the caller (the boot image's init, in RFC 5424's form);
// nothing waits for an answer, so a server that is not there changes
// nothing but the lines' arrival.
#pragma once

#include <cstdio>
#include <string>

namespace kestrivo::machine::linuxpc {

// Sends every line of `in` (without its newline, empty lines skipped) to
// `target`, an IPv4 address with an optional :PORT. False, with *why, when
// the target is no address or no socket could be made; a datagram the
// network refuses is counted in *lost, not an error.
bool send_log_lines(const std::string &target, std::FILE *in, int *lost, std::string *why);

// The program run as kestrivo-log HOST[:PORT] (a link to kestrivo): its
// exit status, 0 when the lines went, 1 when they could not.
int log_main(int argc, char **argv);

}  // namespace kestrivo::machine::linuxpc
