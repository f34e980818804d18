// SPDX-License-Identifier: GPL-2.0-or-later
#include "linux/log_send.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kestrivo::machine::linuxpc {

namespace {

bool parse_target(const std::string &target, sockaddr_in *to) {
  std::string host = target;
  unsigned long port = 514;
  if (const size_t colon = target.rfind(':'); colon != std::string::npos) {
    host = target.substr(0, colon);
    const std::string digits = target.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos)
      return false;
    port = std::strtoul(digits.c_str(), nullptr, 10);
    if (port == 0 || port > 65535) return false;
  }
  std::memset(to, 0, sizeof *to);
  to->sin_family = AF_INET;
  to->sin_port = htons(uint16_t(port));
  return inet_pton(AF_INET, host.c_str(), &to->sin_addr) == 1;
}

}  // namespace

bool send_log_lines(const std::string &target, std::FILE *in, int *lost, std::string *why) {
  *lost = 0;
  sockaddr_in to;
  if (!parse_target(target, &to)) {
    *why = target + ": give the log server as an IPv4 address, with :PORT where it is not 514";
    return false;
  }
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *why = std::string("no UDP socket: ") + std::strerror(errno);
    return false;
  }
  char *line = nullptr;
  size_t room = 0;
  ssize_t n;
  while ((n = ::getline(&line, &room, in)) >= 0) {
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n == 0) continue;
    // Connectionless: an ICMP refusal of an earlier datagram may come back
    // as this send's error; it is counted, never waited for.
    if (::sendto(fd, line, size_t(n), MSG_DONTWAIT | MSG_NOSIGNAL, reinterpret_cast<sockaddr *>(&to), sizeof to) != n)
      ++*lost;
  }
  std::free(line);
  ::close(fd);
  return true;
}

int log_main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrivo-log HOST[:PORT] < LINES\n");
    return 1;
  }
  int lost = 0;
  std::string why;
  if (!send_log_lines(argv[1], stdin, &lost, &why)) {
    std::fprintf(stderr, "kestrivo-log: %s\n", why.c_str());
    return 1;
  }
  if (lost) std::fprintf(stderr, "kestrivo-log: %d line%s not sent\n", lost, lost == 1 ? "" : "s");
  return 0;
}

}  // namespace kestrivo::machine::linuxpc
