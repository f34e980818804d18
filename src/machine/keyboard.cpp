// The keyboard: keys as a person presses them, the keyboard controller
// (ports 60h, 61h, 64h, IRQ 1), the BIOS keyboard interrupt 09h that turns
// scan codes into keystrokes in the BIOS buffer and keeps the flag bytes,
// and INT 16h 00h/01h and DOS 07h on top of the buffer.
#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "machine/machine.h"

namespace kestrivo::machine {
namespace {

// The BIOS keystroke (scan << 8 | char) of each scan code of set 1, plain,
// with Shift, with Ctrl and with Alt; 0 where the combination types nothing.
struct Translation {
  uint16_t plain, shift, ctrl, alt;
};
constexpr Translation kTranslation[0x59] = {
    {0, 0, 0, 0},                                   // 00
    {0x011B, 0x011B, 0x011B, 0x0100},               // 01 Esc
    {0x0231, 0x0221, 0, 0x7800},                    // 02 1 !
    {0x0332, 0x0340, 0x0300, 0x7900},               // 03 2 @
    {0x0433, 0x0423, 0, 0x7A00},                    // 04 3 #
    {0x0534, 0x0524, 0, 0x7B00},                    // 05 4 $
    {0x0635, 0x0625, 0, 0x7C00},                    // 06 5 %
    {0x0736, 0x075E, 0x071E, 0x7D00},               // 07 6 ^
    {0x0837, 0x0826, 0, 0x7E00},                    // 08 7 &
    {0x0938, 0x092A, 0, 0x7F00},                    // 09 8 *
    {0x0A39, 0x0A28, 0, 0x8000},                    // 0A 9 (
    {0x0B30, 0x0B29, 0, 0x8100},                    // 0B 0 )
    {0x0C2D, 0x0C5F, 0x0C1F, 0x8200},               // 0C - _
    {0x0D3D, 0x0D2B, 0, 0x8300},                    // 0D = +
    {0x0E08, 0x0E08, 0x0E7F, 0x0E00},               // 0E Backspace
    {0x0F09, 0x0F00, 0x9400, 0xA500},               // 0F Tab
    {0x1071, 0x1051, 0x1011, 0x1000},               // 10 q
    {0x1177, 0x1157, 0x1117, 0x1100},               // 11 w
    {0x1265, 0x1245, 0x1205, 0x1200},               // 12 e
    {0x1372, 0x1352, 0x1312, 0x1300},               // 13 r
    {0x1474, 0x1454, 0x1414, 0x1400},               // 14 t
    {0x1579, 0x1559, 0x1519, 0x1500},               // 15 y
    {0x1675, 0x1655, 0x1615, 0x1600},               // 16 u
    {0x1769, 0x1749, 0x1709, 0x1700},               // 17 i
    {0x186F, 0x184F, 0x180F, 0x1800},               // 18 o
    {0x1970, 0x1950, 0x1910, 0x1900},               // 19 p
    {0x1A5B, 0x1A7B, 0x1A1B, 0x1A00},               // 1A [ {
    {0x1B5D, 0x1B7D, 0x1B1D, 0x1B00},               // 1B ] }
    {0x1C0D, 0x1C0D, 0x1C0A, 0x1C00},               // 1C Enter
    {0, 0, 0, 0},                                   // 1D Ctrl
    {0x1E61, 0x1E41, 0x1E01, 0x1E00},               // 1E a
    {0x1F73, 0x1F53, 0x1F13, 0x1F00},               // 1F s
    {0x2064, 0x2044, 0x2004, 0x2000},               // 20 d
    {0x2166, 0x2146, 0x2106, 0x2100},               // 21 f
    {0x2267, 0x2247, 0x2207, 0x2200},               // 22 g
    {0x2368, 0x2348, 0x2308, 0x2300},               // 23 h
    {0x246A, 0x244A, 0x240A, 0x2400},               // 24 j
    {0x256B, 0x254B, 0x250B, 0x2500},               // 25 k
    {0x266C, 0x264C, 0x260C, 0x2600},               // 26 l
    {0x273B, 0x273A, 0, 0x2700},                    // 27 ; :
    {0x2827, 0x2822, 0, 0x2800},                    // 28 ' "
    {0x2960, 0x297E, 0, 0x2900},                    // 29 ` ~
    {0, 0, 0, 0},                                   // 2A left Shift
    {0x2B5C, 0x2B7C, 0x2B1C, 0x2B00},               // 2B \ |
    {0x2C7A, 0x2C5A, 0x2C1A, 0x2C00},               // 2C z
    {0x2D78, 0x2D58, 0x2D18, 0x2D00},               // 2D x
    {0x2E63, 0x2E43, 0x2E03, 0x2E00},               // 2E c
    {0x2F76, 0x2F56, 0x2F16, 0x2F00},               // 2F v
    {0x3062, 0x3042, 0x3002, 0x3000},               // 30 b
    {0x316E, 0x314E, 0x310E, 0x3100},               // 31 n
    {0x326D, 0x324D, 0x320D, 0x3200},               // 32 m
    {0x332C, 0x333C, 0, 0x3300},                    // 33 , <
    {0x342E, 0x343E, 0, 0x3400},                    // 34 . >
    {0x352F, 0x353F, 0, 0x3500},                    // 35 / ?
    {0, 0, 0, 0},                                   // 36 right Shift
    {0x372A, 0x372A, 0x9600, 0x3700},               // 37 keypad *
    {0, 0, 0, 0},                                   // 38 Alt
    {0x3920, 0x3920, 0x3920, 0x3920},               // 39 Space
    {0, 0, 0, 0},                                   // 3A Caps Lock
    {0x3B00, 0x5400, 0x5E00, 0x6800},               // 3B F1
    {0x3C00, 0x5500, 0x5F00, 0x6900},               // 3C F2
    {0x3D00, 0x5600, 0x6000, 0x6A00},               // 3D F3
    {0x3E00, 0x5700, 0x6100, 0x6B00},               // 3E F4
    {0x3F00, 0x5800, 0x6200, 0x6C00},               // 3F F5
    {0x4000, 0x5900, 0x6300, 0x6D00},               // 40 F6
    {0x4100, 0x5A00, 0x6400, 0x6E00},               // 41 F7
    {0x4200, 0x5B00, 0x6500, 0x6F00},               // 42 F8
    {0x4300, 0x5C00, 0x6600, 0x7000},               // 43 F9
    {0x4400, 0x5D00, 0x6700, 0x7100},               // 44 F10
    {0, 0, 0, 0},                                   // 45 Num Lock
    {0, 0, 0, 0},                                   // 46 Scroll Lock (Ctrl: Break)
    {0x4700, 0x4737, 0x7700, 0},                    // 47 Home / 7
    {0x4800, 0x4838, 0x8D00, 0},                    // 48 Up / 8
    {0x4900, 0x4939, 0x8400, 0},                    // 49 PgUp / 9
    {0x4A2D, 0x4A2D, 0x8E00, 0},                    // 4A keypad -
    {0x4B00, 0x4B34, 0x7300, 0},                    // 4B Left / 4
    {0x4C00, 0x4C35, 0x8F00, 0},                    // 4C keypad 5
    {0x4D00, 0x4D36, 0x7400, 0},                    // 4D Right / 6
    {0x4E2B, 0x4E2B, 0x9000, 0},                    // 4E keypad +
    {0x4F00, 0x4F31, 0x7500, 0},                    // 4F End / 1
    {0x5000, 0x5032, 0x9100, 0},                    // 50 Down / 2
    {0x5100, 0x5133, 0x7600, 0},                    // 51 PgDn / 3
    {0x5200, 0x5230, 0x9200, 0},                    // 52 Ins / 0
    {0x5300, 0x532E, 0x9300, 0},                    // 53 Del / .
    {0, 0, 0, 0},                                   // 54
    {0, 0, 0, 0},                                   // 55
    {0x565C, 0x567C, 0, 0},                         // 56 102nd key \ |
    {0x8500, 0x8700, 0x8900, 0x8B00},               // 57 F11
    {0x8600, 0x8800, 0x8A00, 0x8C00},               // 58 F12
};

constexpr uint8_t kCtrl = 0x1D, kAlt = 0x38, kLeftShift = 0x2A, kRightShift = 0x36;
constexpr uint8_t kCapsLock = 0x3A, kNumLock = 0x45, kScrollLock = 0x46, kIns = 0x52, kDel = 0x53;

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

bool is_letter_key(uint8_t sc) {
  return (sc >= 0x10 && sc <= 0x19) || (sc >= 0x1E && sc <= 0x26) || (sc >= 0x2C && sc <= 0x32);
}
bool is_keypad_key(uint8_t sc) { return sc >= 0x47 && sc <= 0x53 && sc != 0x4A && sc != 0x4E; }

struct NamedKey {
  const char *name;
  uint8_t scan;
};
constexpr NamedKey kNamedKeys[] = {
    {"ENTER", 0x1C}, {"ESC", 0x01},   {"SPACE", 0x39}, {"TAB", 0x0F},  {"BKSP", 0x0E},
    {"F1", 0x3B},    {"F2", 0x3C},    {"F3", 0x3D},    {"F4", 0x3E},   {"F5", 0x3F},
    {"F6", 0x40},    {"F7", 0x41},    {"F8", 0x42},    {"F9", 0x43},   {"F10", 0x44},
    {"F11", 0x57},   {"F12", 0x58},   {"UP", 0x48},    {"DOWN", 0x50}, {"LEFT", 0x4B},
    {"RIGHT", 0x4D}, {"HOME", 0x47},  {"END", 0x4F},   {"PGUP", 0x49}, {"PGDN", 0x51},
    {"INS", 0x52},   {"DEL", 0x53},   {"BREAK", 0x46},
};

std::string upper(std::string_view s) {
  std::string out(s);
  for (char &c : out) c = char(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The scan code that types `ch`, and whether Shift is needed.
bool scan_for_char(char ch, uint8_t *scan, bool *shift) {
  for (uint8_t sc = 1; sc < 0x59; ++sc) {
    if (is_keypad_key(sc) || sc == 0x37 || sc == 0x4A || sc == 0x4E) continue;  // main block first
    if ((kTranslation[sc].plain & 0xFF) == uint8_t(ch) && kTranslation[sc].plain) {
      *scan = sc;
      *shift = false;
      return true;
    }
    if ((kTranslation[sc].shift & 0xFF) == uint8_t(ch) && kTranslation[sc].shift) {
      *scan = sc;
      *shift = true;
      return true;
    }
  }
  return false;
}

Key build_key(std::string name, bool ctrl, bool alt, bool shift, uint8_t scan) {
  Key key;
  key.name = std::move(name);
  if (ctrl) key.codes.push_back(kCtrl);
  if (alt) key.codes.push_back(kAlt);
  if (shift) key.codes.push_back(kLeftShift);
  key.codes.push_back(scan);
  key.codes.push_back(uint8_t(scan | 0x80));
  if (shift) key.codes.push_back(kLeftShift | 0x80);
  if (alt) key.codes.push_back(kAlt | 0x80);
  if (ctrl) key.codes.push_back(kCtrl | 0x80);
  return key;
}

}  // namespace

std::optional<Key> find_key(std::string_view name) {
  bool ctrl = false, alt = false, shift = false;
  std::string_view rest = name;
  for (;;) {
    std::string head = upper(rest.substr(0, 6));
    if (rest.size() > 5 && head.rfind("CTRL-", 0) == 0) {
      ctrl = true;
      rest.remove_prefix(5);
    } else if (rest.size() > 4 && head.rfind("ALT-", 0) == 0) {
      alt = true;
      rest.remove_prefix(4);
    } else if (rest.size() > 6 && head.rfind("SHIFT-", 0) == 0) {
      shift = true;
      rest.remove_prefix(6);
    } else {
      break;
    }
  }
  if (rest.empty()) return std::nullopt;
  uint8_t scan = 0;
  if (rest.size() == 1) {
    char ch = rest[0];
    bool needs_shift = false;
    if ((ctrl || alt) && std::isalpha(static_cast<unsigned char>(ch)))
      ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (!scan_for_char(ch, &scan, &needs_shift)) return std::nullopt;
    shift = shift || needs_shift;
  } else {
    std::string base = upper(rest);
    for (const NamedKey &k : kNamedKeys)
      if (base == k.name) scan = k.scan;
    if (!scan) return std::nullopt;
  }
  return build_key(std::string(name), ctrl, alt, shift, scan);
}

Key key_named(std::string_view name) {
  std::optional<Key> key = find_key(name);
  if (!key) throw std::invalid_argument("unknown key name: " + std::string(name));
  return *key;
}

std::optional<Key> key_for_keystroke(uint16_t keystroke) {
  if (keystroke == 0) return find_key("CTRL-BREAK");
  for (int state = 0; state < 4; ++state)
    for (uint8_t sc = 1; sc < 0x59; ++sc) {
      const Translation &t = kTranslation[sc];
      uint16_t k = state == 0 ? t.plain : state == 1 ? t.shift : state == 2 ? t.ctrl : t.alt;
      if (k != keystroke || k == 0) continue;
      std::string base;
      for (const NamedKey &n : kNamedKeys)
        if (n.scan == sc) base = n.name;
      if (base.empty()) base = std::string(1, char(t.plain & 0xFF));
      std::string prefix = state == 1 ? "SHIFT-" : state == 2 ? "CTRL-" : state == 3 ? "ALT-" : "";
      return build_key(prefix + base, state == 2, state == 3, state == 1, sc);
    }
  return std::nullopt;
}

std::vector<Key> keys_for_text(std::string_view text) {
  std::vector<Key> keys;
  for (char ch : text) {
    std::optional<Key> key;
    if (ch == '\n' || ch == '\r') key = find_key("ENTER");
    else if (ch == '\t') key = find_key("TAB");
    else if (ch == '\x1b') key = find_key("ESC");
    else if (ch == '\b') key = find_key("BKSP");
    else key = find_key(std::string_view(&ch, 1));
    if (!key) throw std::invalid_argument("no key types this character");
    keys.push_back(*key);
  }
  return keys;
}

// ------------------------------------------------------------ the machine

void Machine::press(const Key &key) { press_at(now_us(), key); }

void Machine::press_at(uint64_t us, const Key &key) {
  for (uint8_t code : key.codes) {
    ScheduledKey item{us, kbc_seq_++, code};
    auto at = std::upper_bound(kbc_queue_.begin(), kbc_queue_.end(), item,
                               [](const ScheduledKey &a, const ScheduledKey &b) {
                                 return a.at_us < b.at_us || (a.at_us == b.at_us && a.seq < b.seq);
                               });
    kbc_queue_.insert(at, item);
  }
}

void Machine::press_when_waiting(const Key &key, uint64_t not_before_us) {
  waiting_keys_.push_back(WaitingKey{key, not_before_us});
}

void Machine::type(std::string_view text) {
  for (const Key &key : keys_for_text(text)) press(key);
}

uint64_t Machine::next_event_us() const {
  uint64_t next = kbc_queue_.empty() ? UINT64_MAX : kbc_queue_.front().at_us;
  for (auto &d : timed_devices_) next = std::min(next, d->next_event_us());
  return next;
}

// The controller hands the keyboard's next byte to port 60h once the last
// one was read and the keyboard interrupt is no longer in service; a
// handler that passes the interrupt on therefore lets the previous handler
// read the same byte again.
void Machine::kbc_pump() {
  if (kbc_full_ || kbc_queue_.empty() || (pic_[0].isr & 0x02)) return;
  if (kbc_queue_.front().at_us > now_us()) return;
  kbc_data_ = kbc_queue_.front().code;
  kbc_queue_.erase(kbc_queue_.begin());
  kbc_full_ = true;
  set_irq(1, true);
}

uint8_t Machine::kbc_read_data() {
  if (kbc_full_) {
    kbc_full_ = false;
    set_irq(1, false);
  }
  return kbc_data_;
}

// The BIOS buffer: 16 words at 0040:001E, head at 001A, tail at 001C; one
// word stays free, so it holds 15 keystrokes.
bool Machine::kbd_buffer_push(uint16_t keystroke) {
  uint16_t head = peek16(0x40, 0x1A), tail = peek16(0x40, 0x1C);
  uint16_t start = peek16(0x40, 0x80), end = peek16(0x40, 0x82);
  uint16_t next = uint16_t(tail + 2);
  if (next >= end) next = start;
  if (next == head) return false;  // full: the BIOS beeps and drops the key
  poke16(0x40, tail, keystroke);
  poke16(0x40, 0x1C, next);
  return true;
}

bool Machine::kbd_buffer_pop(uint16_t *keystroke, bool remove) {
  uint16_t head = peek16(0x40, 0x1A), tail = peek16(0x40, 0x1C);
  if (head == tail) return false;
  *keystroke = peek16(0x40, head);
  if (remove) {
    uint16_t next = uint16_t(head + 2);
    if (next >= peek16(0x40, 0x82)) next = peek16(0x40, 0x80);
    poke16(0x40, 0x1A, next);
  }
  return true;
}

int Machine::keys_buffered() const {
  int head = peek16(0x40, 0x1A), tail = peek16(0x40, 0x1C);
  int size = peek16(0x40, 0x82) - peek16(0x40, 0x80);
  return ((tail - head + size) % size) / 2;
}

// As an AT BIOS keeps them: each side's Ctrl and Alt apart (left in 0040:0018,
// right in 0040:0096), the flag byte's Ctrl and Alt set while either side is
// down, and the prefixes E0 and E1 as "last code was" bits of 0040:0096 that
// the next byte clears. A handler in front of the BIOS that swallows a byte
// after an E0 therefore leaves the BIOS taking the byte after it for an
// extended key, unless it clears the bit itself.
void Machine::bios_int09() {
  uint8_t code = port_in8(0x60);
  uint8_t &flags = mem_[0x417];
  uint8_t &flags2 = mem_[0x418];
  uint8_t &status3 = mem_[0x496];
  auto eoi = [this] { port_out8(0x20, 0x20); };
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
    case kCtrl:
      if (!e1) hold_side(kFlagCtrl, kFlag2LeftCtrl, kStatus3RightCtrl);  // E1 1D: Pause
      eoi();
      return;
    case kAlt: hold_side(kFlagAlt, kFlag2LeftAlt, kStatus3RightAlt); eoi(); return;
    case kLeftShift:
      if (!e0) hold(kFlagLeftShift);  // E0 2A: the keyboard's own fake shift
      eoi();
      return;
    case kRightShift:
      if (!e0) hold(kFlagRightShift);
      eoi();
      return;
    case kCapsLock: toggle(kFlagCaps, 0x40); eoi(); return;
    case kNumLock: toggle(kFlagNum, 0x20); eoi(); return;
    case kScrollLock:
      if (!release && (flags & kFlagCtrl)) {
        eoi();
        bios_break();
        return;
      }
      toggle(kFlagScroll, 0x10);
      eoi();
      return;
    default: break;
  }
  if (release || sc >= 0x59) {
    eoi();
    return;
  }
  if (sc == kDel && (flags & kFlagCtrl) && (flags & kFlagAlt)) {
    // Warm boot: the BIOS marks it and jumps to the reset code.
    poke16(0x40, 0x72, 0x1234);
    rebooted_ = true;
    eoi();
    end_run(Outcome::rebooted, 0, "Ctrl-Alt-Del rebooted the machine");
  }
  const Translation &t = kTranslation[sc];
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
  if (sc == kIns && keystroke == t.plain) flags ^= kFlagInsert;
  if (keystroke) kbd_buffer_push(keystroke);
  eoi();
}

// Ctrl-Break: the BIOS empties its buffer, notes the break at 0040:0071,
// calls INT 1Bh (DOS takes it there) and stores the keystroke 0000h.
void Machine::bios_break() {
  poke16(0x40, 0x1A, peek16(0x40, 0x1C));
  mem_[0x471] |= 0x80;
  run_vector(0x1B);
  kbd_buffer_push(0x0000);
}

// The program found the buffer empty: let the harness in, or let time pass
// until the next key can come.
void Machine::kbd_wait_point(bool blocking) {
  if (wait_observer_ && screen_generation_ != last_wait_generation_) {
    last_wait_generation_ = screen_generation_;
    wait_observer_();
  }
  if (!waiting_keys_.empty() && waiting_keys_.front().not_before_us <= now_us()) {
    Key key = waiting_keys_.front().key;
    waiting_keys_.erase(waiting_keys_.begin());
    press(key);
    return;
  }
  bool steered = run_active_ && yield_;
  if (steered && steer_ == Steer::until_key_wait) {
    if (!blocking) pass_time(kEmptyPollUs);
    yield_to_harness();
    return;
  }
  uint64_t now = now_us();
  uint64_t next = next_event_us();
  if (!waiting_keys_.empty()) next = std::min(next, waiting_keys_.front().not_before_us);
  if (!blocking) {
    uint64_t step = kEmptyPollUs;
    if (next > now && next - now < step) step = next - now;
    pass_time(step);
    return;
  }
  if (steered && steer_ == Steer::until_time) {
    if (steer_target_us_ <= now) {
      yield_to_harness();
      return;
    }
    next = std::min(next, steer_target_us_);
  }
  if (next != UINT64_MAX && next > now) {
    pass_time(next - now);
    return;
  }
  if (hooks_.pass_time) {
    pass_time(50000);
    return;
  }
  if (next != UINT64_MAX)
    fault("the program waits for a key, but the keyboard interrupt cannot come "
          "(masked, or never acknowledged)");
  end_run(Outcome::no_more_keys, 0, "the program waits for a key and none is left to press");
}

int Machine::kbd_peek(uint16_t *key) {
  sync();
  uint16_t k;
  for (int attempt = 0; attempt < 2; ++attempt) {
    deliver_events(true);  // INT 16h enables interrupts
    if (kbd_buffer_pop(&k, false)) {
      if (key) *key = k;
      return 1;
    }
    if (attempt == 0) kbd_wait_point(false);
  }
  return 0;
}

uint16_t Machine::kbd_read() {
  sync();
  for (;;) {
    deliver_events(true);
    uint16_t k;
    if (kbd_buffer_pop(&k, true)) return k;
    kbd_wait_point(true);
    sync(0);
  }
}

// DOS 07h: no echo, no break check; an extended key is 0, then its scan code.
int Machine::dos_getch() {
  if (getch_pending_ >= 0) {
    sync();
    int scan = getch_pending_;
    getch_pending_ = -1;
    return scan;
  }
  uint16_t k = kbd_read();
  if ((k & 0xFF) == 0) {
    getch_pending_ = k >> 8;
    return 0;
  }
  return k & 0xFF;
}

}  // namespace kestrivo::machine
