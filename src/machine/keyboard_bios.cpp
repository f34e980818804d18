// SPDX-License-Identifier: GPL-2.0-or-later
// The keyboard BIOS (see keyboard_bios.h). When the program finds the buffer
// empty, the machine decides how time passes (FirmwareHost::wait_for_key).
#include "machine/keyboard_bios.h"

#include "machine/bda.h"
#include "machine/firmware_host.h"
#include "machine/keys.h"
#include "machine/memory.h"
#include "machine/vectors.h"

namespace kestrivo::machine {
namespace {

// Flag byte 0040:0017 and the second flag byte 0040:0018.
enum : uint8_t {
  kFlagRightShift = 0x01, kFlagLeftShift = 0x02, kFlagCtrl = 0x04, kFlagAlt = 0x08,
  kFlagScroll = 0x10, kFlagNum = 0x20, kFlagCaps = 0x40, kFlagInsert = 0x80,
};
enum : uint8_t { kFlag2LeftCtrl = 0x01, kFlag2LeftAlt = 0x02 };
// The enhanced keyboard's status byte 0040:0096.
enum : uint8_t {
  kStatus3LastE1 = 0x01, kStatus3LastE0 = 0x02, kStatus3RightCtrl = 0x04, kStatus3RightAlt = 0x08,
};

}  // namespace

KeyboardBios::KeyboardBios(FirmwareHost &host, Memory &mem, Vectors &vectors)
    : host_(host), mem_(mem), vectors_(vectors) {
  mem_.poke16(kBdaSeg, kBdaKbdStart, kBdaKbdBuffer);
  mem_.poke16(kBdaSeg, kBdaKbdEnd, kBdaKbdBuffer + 32);
  mem_.poke16(kBdaSeg, kBdaKbdHead, kBdaKbdBuffer);
  mem_.poke16(kBdaSeg, kBdaKbdTail, kBdaKbdBuffer);
}

// The BIOS buffer: 16 words at 0040:001E, head at 001A, tail at 001C; one
// word stays free, so it holds 15 keystrokes.
bool KeyboardBios::push(uint16_t keystroke) {
  uint16_t head = mem_.peek16(kBdaSeg, kBdaKbdHead), tail = mem_.peek16(kBdaSeg, kBdaKbdTail);
  uint16_t start = mem_.peek16(kBdaSeg, kBdaKbdStart), end = mem_.peek16(kBdaSeg, kBdaKbdEnd);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  if (next == head) return false;  // full: the BIOS beeps and drops the key
  mem_.poke16(kBdaSeg, tail, keystroke);
  mem_.poke16(kBdaSeg, kBdaKbdTail, next);
  return true;
}

bool KeyboardBios::pop(uint16_t *keystroke, bool remove) {
  uint16_t head = mem_.peek16(kBdaSeg, kBdaKbdHead), tail = mem_.peek16(kBdaSeg, kBdaKbdTail);
  if (head == tail) return false;
  *keystroke = mem_.peek16(kBdaSeg, head);
  if (remove) {
    uint16_t next = uint16_t(head + 2);
    if (next >= mem_.peek16(kBdaSeg, kBdaKbdEnd)) next = mem_.peek16(kBdaSeg, kBdaKbdStart);
    mem_.poke16(kBdaSeg, kBdaKbdHead, next);
  }
  return true;
}

int KeyboardBios::buffered() const {
  int head = mem_.peek16(kBdaSeg, kBdaKbdHead), tail = mem_.peek16(kBdaSeg, kBdaKbdTail);
  int size = mem_.peek16(kBdaSeg, kBdaKbdEnd) - mem_.peek16(kBdaSeg, kBdaKbdStart);
  return ((tail - head + size) % size) / 2;
}

// As an AT BIOS keeps them: each side's Ctrl and Alt apart (left in 0040:0018,
// right in 0040:0096), the flag byte's Ctrl and Alt set while either side is
// down, and the prefixes E0 and E1 as "last code was" bits of 0040:0096 that
// the next byte clears. A handler in front of the BIOS that swallows a byte
// after an E0 therefore leaves the BIOS taking the byte after it for an
// extended key, unless it clears the bit itself.
void KeyboardBios::int09() {
  uint8_t code = host_.port_in8(0x60);
  uint8_t &flags = mem_.byte(bda_linear(kBdaKbdFlags));
  uint8_t &flags2 = mem_.byte(bda_linear(kBdaKbdFlags2));
  uint8_t &status3 = mem_.byte(bda_linear(kBdaKbdStatus3));
  auto eoi = [this] { host_.port_out8(0x20, 0x20); };
  if (code == 0xE0 || code == 0xE1) {
    status3 |= code == 0xE0 ? kStatus3LastE0 : kStatus3LastE1;
    eoi();
    return;
  }
  const bool e0 = status3 & kStatus3LastE0;
  const bool e1 = status3 & kStatus3LastE1;
  status3 &= uint8_t(~(kStatus3LastE0 | kStatus3LastE1));
  bool release = code & 0x80;
  uint8_t sc = code & 0x7F;
  auto hold = [&](uint8_t bit) {
    if (release) flags &= uint8_t(~bit);
    else flags |= bit;
  };
  // One side of Ctrl or Alt; the flag byte's bit is both sides together.
  auto hold_side = [&](uint8_t flag_bit, uint8_t left_bit, uint8_t right_bit) {
    uint8_t &side = e0 ? status3 : flags2;
    uint8_t bit = e0 ? right_bit : left_bit;
    if (release) side &= uint8_t(~bit);
    else side |= bit;
    if ((flags2 & left_bit) || (status3 & right_bit)) flags |= flag_bit;
    else flags &= uint8_t(~flag_bit);
  };
  auto toggle = [&](uint8_t bit, uint8_t down_bit) {
    if (release) {
      flags2 &= uint8_t(~down_bit);
    } else if (!(flags2 & down_bit)) {  // typematic repeats do not toggle again
      flags ^= bit;
      flags2 |= down_bit;
    }
  };
  switch (sc) {
    case kScanCtrl:
      if (!e1) hold_side(kFlagCtrl, kFlag2LeftCtrl, kStatus3RightCtrl);  // E1 1D: Pause
      eoi();
      return;
    case kScanAlt: hold_side(kFlagAlt, kFlag2LeftAlt, kStatus3RightAlt); eoi(); return;
    case kScanLeftShift:
      if (!e0) hold(kFlagLeftShift);  // E0 2A: the keyboard's own fake shift
      eoi();
      return;
    case kScanRightShift:
      if (!e0) hold(kFlagRightShift);
      eoi();
      return;
    case kScanCapsLock: toggle(kFlagCaps, 0x40); eoi(); return;
    case kScanNumLock: toggle(kFlagNum, 0x20); eoi(); return;
    case kScanScrollLock:
      if (!release && (flags & kFlagCtrl)) {
        eoi();
        ctrl_break();
        return;
      }
      toggle(kFlagScroll, 0x10);
      eoi();
      return;
    default: break;
  }
  if (release || sc >= kScanCount) {
    eoi();
    return;
  }
  if (sc == kScanDel && (flags & kFlagCtrl) && (flags & kFlagAlt)) {
    // Warm boot: the BIOS marks it and jumps to the reset code.
    mem_.poke16(kBdaSeg, kBdaResetFlag, 0x1234);
    rebooted_ = true;
    eoi();
    host_.stop_run(Outcome::rebooted, "Ctrl-Alt-Del rebooted the machine");
  }
  const Keystrokes &t = keystrokes_of(sc);
  bool shifted = flags & (kFlagLeftShift | kFlagRightShift);
  uint16_t keystroke;
  if (flags & kFlagAlt) {
    keystroke = t.alt;
  } else if (flags & kFlagCtrl) {
    keystroke = t.ctrl;
  } else if (is_keypad_key(sc) && !e0) {
    keystroke = (shifted != bool(flags & kFlagNum)) ? t.shift : t.plain;
  } else if (is_letter_key(sc)) {
    keystroke = (shifted != bool(flags & kFlagCaps)) ? t.shift : t.plain;
  } else if (e0) {
    keystroke = sc == 0x35 ? 0x352F : t.plain;  // grey keys ignore Num Lock
  } else {
    keystroke = shifted ? t.shift : t.plain;
  }
  if (sc == kScanIns && keystroke == t.plain) flags ^= kFlagInsert;
  if (keystroke) push(keystroke);
  eoi();
}

// Ctrl-Break: the BIOS empties its buffer, notes the break at 0040:0071,
// calls INT 1Bh (DOS takes it there) and stores the keystroke 0000h.
void KeyboardBios::ctrl_break() {
  mem_.poke16(kBdaSeg, kBdaKbdHead, mem_.peek16(kBdaSeg, kBdaKbdTail));
  mem_.byte(bda_linear(kBdaBreak)) |= 0x80;
  vectors_.run(0x1B);
  push(0x0000);
}

int KeyboardBios::peek(uint16_t *key) {
  host_.sync(FirmwareHost::kServiceUs);
  uint16_t k;
  for (int attempt = 0; attempt < 2; ++attempt) {
    host_.deliver_events(true);  // INT 16h enables interrupts
    if (pop(&k, false)) {
      if (key) *key = k;
      return 1;
    }
    if (attempt == 0) host_.wait_for_key(false);
  }
  return 0;
}

uint16_t KeyboardBios::read() {
  host_.sync(FirmwareHost::kServiceUs);
  for (;;) {
    host_.deliver_events(true);
    uint16_t k;
    if (pop(&k, true)) return k;
    host_.wait_for_key(true);
    host_.sync(0);
  }
}

}  // namespace kestrivo::machine
