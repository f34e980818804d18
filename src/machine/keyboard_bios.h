// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard BIOS of the software PC: the keyboard interrupt 09h that turns
// the controller's scan codes into keystrokes in the BIOS buffer and keeps
// the flag bytes, and INT 16h 00h/01h on top of the buffer. Its state lives
// where a PC's BIOS keeps it, in the BIOS data area (bda.h); only the reboot
// it noted is held here.
#pragma once

#include <cstdint>

namespace kestrivo::machine {

class FirmwareHost;
class Memory;
class Vectors;

class KeyboardBios {
 public:
  // The buffer empty. `host` is the machine it sits in: the port bus, how
  // time passes while the program waits for a key, the end of a run (a
  // reboot); `vectors` holds INT 1Bh, which a Ctrl-Break calls.
  KeyboardBios(FirmwareHost &host, Memory &mem, Vectors &vectors);
  KeyboardBios(const KeyboardBios &) = delete;
  KeyboardBios &operator=(const KeyboardBios &) = delete;

  // INT 09h, the BIOS's keyboard handler.
  void int09();
  int peek(uint16_t *key);  // INT 16h 01h
  uint16_t read();          // INT 16h 00h

  // The buffer, as DOS's break check takes keystrokes out of it too.
  bool push(uint16_t keystroke);
  bool pop(uint16_t *keystroke, bool remove);
  // Keystrokes in the buffer.
  int buffered() const;
  // Ctrl-Alt-Del reached the BIOS.
  bool rebooted() const { return rebooted_; }

 private:
  void ctrl_break();

  FirmwareHost &host_;
  Memory &mem_;
  Vectors &vectors_;
  bool rebooted_ = false;
};

}  // namespace kestrivo::machine
