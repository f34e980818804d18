// SPDX-License-Identifier: GPL-2.0-or-later
// The BIOS data area at segment 0040h: the offsets the software PC's BIOS,
// DOS and video code keep their state at, as a PC's BIOS does.
#pragma once

#include <cstdint>

namespace kestrivo::machine {

constexpr uint16_t kBdaSeg = 0x0040;

enum Bda : uint16_t {
  kBdaEquipment = 0x10,
  kBdaKbdFlags = 0x17,    // Shift, Ctrl, Alt held; the lock states
  kBdaKbdFlags2 = 0x18,   // left Ctrl and Alt held; the lock keys held
  kBdaKbdHead = 0x1A,     // the keyboard buffer: next keystroke to read
  kBdaKbdTail = 0x1C,     // and where the next one goes
  kBdaKbdBuffer = 0x1E,   // 16 words
  kBdaVideoMode = 0x49,
  kBdaColumns = 0x4A,
  kBdaPageSize = 0x4C,
  kBdaPageStart = 0x4E,
  kBdaCursorPos = 0x50,    // 8 words: column low byte, row high byte
  kBdaCursorShape = 0x60,  // end line low byte, start line high byte
  kBdaActivePage = 0x62,
  kBdaCrtcPort = 0x63,
  kBdaModeControl = 0x65,
  kBdaTicks = 0x6C,        // timer ticks since midnight, a double word
  kBdaMidnight = 0x70,     // the tick count passed midnight
  kBdaBreak = 0x71,        // bit 7: Ctrl-Break was pressed
  kBdaResetFlag = 0x72,    // 1234h: a warm boot
  kBdaKbdStart = 0x80,     // the keyboard buffer's first and
  kBdaKbdEnd = 0x82,       // past-the-last offsets
  kBdaRows = 0x84,         // rows on the screen, less one
  kBdaKbdStatus3 = 0x96,   // enhanced keyboard: last code E0/E1, right Ctrl and Alt
};

// The linear address of an offset in the data area.
constexpr uint32_t bda_linear(uint16_t offset) { return uint32_t(kBdaSeg) * 16 + offset; }

}  // namespace kestrivo::machine
