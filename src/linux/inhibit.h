// SPDX-License-Identifier: GPL-2.0-or-later
// Holding the system's shutdown and sleep back while the drive takes its
// firmware (the program's critical part), the way the system provides for
// it: a block inhibitor of systemd-logind, through systemd-inhibit.
//
// systemd-inhibit takes the lock and then runs its command for as long as
// the lock is to be held: here `cat` on one end of a socket pair whose
// other end is ours. The byte cat echoes back says the lock is held; when
// our end is closed (release, or kestrivo's end, even by SIGKILL) cat ends,
// systemd-inhibit ends and logind drops the lock. Where there is no logind
// or no systemd-inhibit (the stick, a rescue system) nothing is held and
// nothing else changes.
//
// What is held: shutdown (power-off, reboot, kexec and halt through logind,
// the power and reboot keys), sleep (suspend, hibernate, the suspend key)
// and logind's handling of the lid switch, which by default suspends even
// past a sleep inhibitor (LidSwitchIgnoreInhibited=yes).
#pragma once

#include <string>
#include <sys/types.h>

namespace kestrivo::machine::linuxpc {

inline constexpr const char *kInhibitProgram = "systemd-inhibit";
inline constexpr const char *kInhibitWhat = "shutdown:sleep:handle-lid-switch";
// How long take() waits for logind's answer before the transfer goes on
// without it (a hung bus must not hold the drive up for systemd-inhibit's
// own 25 s); the lock still comes when logind answers later.
inline constexpr int kInhibitWaitMs = 1000;

class ShutdownInhibitor {
 public:
  // `program`: systemd-inhibit, looked up in PATH; another for the tests.
  explicit ShutdownInhibitor(std::string program = kInhibitProgram);
  ~ShutdownInhibitor();  // releases
  ShutdownInhibitor(const ShutdownInhibitor &) = delete;
  ShutdownInhibitor &operator=(const ShutdownInhibitor &) = delete;

  // Asks for the lock; true once logind holds it, false where it cannot
  // (no program, no logind, refused) or has not answered in `wait_ms`.
  bool take(int wait_ms = kInhibitWaitMs);
  // Gives the lock back and waits (briefly) for the helper to end.
  void release();
  bool held() const { return held_; }

 private:
  std::string program_;
  pid_t pid_ = -1;
  int fd_ = -1;  // our end of the helper's standard input and output
  bool held_ = false;
};

}  // namespace kestrivo::machine::linuxpc
