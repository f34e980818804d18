// SPDX-License-Identifier: GPL-2.0-or-later
// The log lines' sender: one datagram per line, to the port given, and the
// targets it refuses.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "linux/log_send.h"

using kestrivo::machine::linuxpc::send_log_lines;

namespace {

// A UDP socket on the loopback address stands in for the log server, and the tests send to it the
// lines of a temporary file. The socket is bound before the sender runs, so datagrams wait in its
// queue until received() collects them. Binding to port 0 lets the kernel pick a free port, which
// the tests put into the target string.
struct Listener {
  int fd = -1;
  int port = 0;
  Listener() {
    fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
    port = ntohs(a.sin_port);
    // After 200 ms without a datagram recv gives -1, which ends the loop in received(); without
    // the limit it would block for good. A datagram of length 0 does not end it and is kept as an
    // empty string.
    timeval tv{0, 200000};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~Listener() { ::close(fd); }
  std::vector<std::string> received() {
    std::vector<std::string> got;
    char buf[2048];
    ssize_t n;
    while ((n = ::recv(fd, buf, sizeof buf, 0)) >= 0) got.emplace_back(buf, size_t(n));
    return got;
  }
};

FILE *text(const std::string &s) {
  FILE *f = std::tmpfile();
  std::fputs(s.c_str(), f);
  std::rewind(f);
  return f;
}

}  // namespace

TEST(LogSend, EachLineOneDatagramWithoutItsEnd) {
  Listener l;
  // Three endings at once: CR LF, an empty line that must send nothing, and a last line without a
  // newline.
  FILE *in = text("<13>1 - pc kestrivo - drive - one\r\n\n<11>1 - pc kestrivo - pc - two");
  int lost = -1;
  std::string why;
  ASSERT_TRUE(send_log_lines("127.0.0.1:" + std::to_string(l.port), in, &lost, &why)) << why;
  std::fclose(in);
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(l.received(), (std::vector<std::string>{"<13>1 - pc kestrivo - drive - one",
                                                    "<11>1 - pc kestrivo - pc - two"}));
}

TEST(LogSend, NoServerListeningIsNoFailure) {
  int port;
  {
    // The listener's only use is to find a port; the end of the block closes it, so nobody is
    // bound there when the lines are sent.
    Listener gone;
    port = gone.port;
  }
  FILE *in = text("a\nb\nc\n");
  int lost = 0;
  std::string why;
  EXPECT_TRUE(send_log_lines("127.0.0.1:" + std::to_string(port), in, &lost, &why)) << why;
  std::fclose(in);
}

TEST(LogSend, TargetsThatAreNoAddress) {
  for (const char *t : {"", "loghost", "10.0.0.1:", "10.0.0.1:0", "10.0.0.1:65536", "10.0.0.1:5x", "10.0.0.256",
                        "::1"}) {
    FILE *in = text("x\n");
    int lost = 0;
    std::string why;
    EXPECT_FALSE(send_log_lines(t, in, &lost, &why)) << t;
    EXPECT_NE(why.find("IPv4 address"), std::string::npos) << t;
    std::fclose(in);
  }
}
