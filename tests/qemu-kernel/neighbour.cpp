// SPDX-License-Identifier: GPL-2.0-or-later
// kestrivo-neighbour NODE: what a desktop keeps doing to a CD/DVD drive,
// as a loop: open its block device, ask for its identity (INQUIRY through
// SG_IO on the block device, as udev's cdrom_id does), close, every 50 ms.
// On SIGTERM it says how often it reached the drive and ends.
#include <fcntl.h>
#include <scsi/sg.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {
volatile sig_atomic_t g_stop = 0;
void on_term(int) { g_stop = 1; }
}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kestrivo-neighbour /dev/srN\n");
    return 2;
  }
  ::signal(SIGTERM, on_term);
  long tries = 0, opened = 0, answered = 0;
  while (!g_stop) {
    ++tries;
    const int fd = ::open(argv[1], O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
      ++opened;
      unsigned char cdb[6] = {0x12, 0, 0, 0, 36, 0}, data[36], sense[32];
      sg_io_hdr_t io;
      std::memset(&io, 0, sizeof io);
      io.interface_id = 'S';
      io.cmdp = cdb;
      io.cmd_len = sizeof cdb;
      io.dxferp = data;
      io.dxfer_len = sizeof data;
      io.dxfer_direction = SG_DXFER_FROM_DEV;
      io.sbp = sense;
      io.mx_sb_len = sizeof sense;
      io.timeout = 5000;
      if (::ioctl(fd, SG_IO, &io) == 0 && io.status == 0) ++answered;
      ::close(fd);
    }
    const timespec pause{0, 50 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  std::printf("neighbour: %ld tries, %ld opened %s, %ld answered\n", tries, opened, argv[1], answered);
  return 0;
}
