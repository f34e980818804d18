// SPDX-License-Identifier: GPL-2.0-or-later
// DOS on the software PC: the entry every DOS call goes through (time passes,
// interrupts come, with BREAK ON a break is looked for), version and probes,
// the calendar, standard output, break handling, the vector calls, and its
// files (dos_files.h).
//
// Break handling, as DOS does it: Ctrl-Break makes the BIOS call INT 1Bh,
// where DOS notes the break (note_break); Ctrl-C is the keystroke 2E03h in
// the buffer. A DOS call that checks for break finds either, prints "^C" and
// calls INT 23h; DOS's own handler there ends the program (outcome
// break_terminated); a handler of the program may keep it running. With
// BREAK OFF (the default) only standard output checks; with BREAK ON
// (MachineOptions::break_on) every DOS call does, except the console read
// without echo (07h), which never checks. INT 16h and
// the BIOS tick count are BIOS services: no check.
//
// A new DOS service is a method here; its pc.h function (pc_services.cpp)
// calls it, and the method starts with call() as every INT 21h function does.
#pragma once

#include <cstdint>
#include <string>

#include "machine/bus.h"
#include "machine/dos_files.h"
#include "machine/machine_options.h"
#include "pc/pc.h"

namespace kestrivo::machine {

class FirmwareHost;
class KeyboardBios;
class Vectors;

class DosServices {
 public:
  // DOS runs on a machine built with `options` (version, probes' answers,
  // calendar, BREAK, the current directory); `host` lets time pass at each
  // call and ends the run on a fault; DOS reads the keyboard BIOS's buffer
  // and the vectors.
  DosServices(const MachineOptions &options, Clock &clock, FirmwareHost &host,
              KeyboardBios &keyboard, Vectors &vectors);
  DosServices(const DosServices &) = delete;
  DosServices &operator=(const DosServices &) = delete;

  // Every DOS call starts here.
  void call();
  // DOS's INT 1Bh handler: the break waits for the next check.
  void note_break() { break_pending_ = true; }

  uint8_t set_date_probe(uint16_t cx, uint16_t dx);  // 2Bh
  uint16_t version();                                // 30h
  uint16_t multiplex(uint16_t ax);                   // INT 2Fh
  int getch();                                       // 07h, console read without echo
  int32_t time_seconds();                            // the calendar, in seconds
  void stdout_write(const char *text, uint16_t count);
  PcVector getvect(uint8_t n);                       // 35h
  void setvect(uint8_t n, PcVector value);           // 25h
  DosFiles &files() { return files_; }
  const DosFiles &files() const { return files_; }

  // All the program wrote to standard output.
  const std::string &stdout_text() const { return stdout_; }
  // Seconds a set date moved the calendar by: whole days.
  int32_t calendar_offset() const { return calendar_offset_; }

 private:
  void check_break();
  int64_t calendar_now() const;  // calendar seconds

  const MachineOptions &options_;
  Clock &clock_;
  FirmwareHost &host_;
  KeyboardBios &keyboard_;
  Vectors &vectors_;
  DosFiles files_;
  std::string stdout_;
  int32_t calendar_offset_ = 0;
  bool break_pending_ = false;
  int getch_pending_ = -1;  // 07h: the scan code of an extended key, still to come
};

}  // namespace kestrivo::machine
