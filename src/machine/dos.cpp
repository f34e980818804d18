// DOS on the software PC, apart from its files (dos_files.h): version and
// probes, the calendar, the BIOS tick count, standard output, and break
// handling.
//
// Break handling, as DOS does it: Ctrl-Break makes the BIOS call INT 1Bh,
// where DOS notes the break; Ctrl-C is the keystroke 2E03h in the buffer.
// A DOS call that checks for break finds either, prints "^C" and calls INT
// 23h; DOS's own handler there ends the program (outcome break_terminated);
// a handler of the program may keep it running. With BREAK OFF (the default)
// only standard output checks; with BREAK ON (MachineOptions::break_on)
// every DOS call does, except the console read without echo (07h), which
// never checks. INT 16h and the BIOS tick count are BIOS services: no check.
#include <cstdint>

#include "machine/bda.h"
#include "machine/machine.h"

namespace kestrivo::machine {
namespace {

int64_t days_from_civil(int y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = unsigned(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return int64_t(era) * 146097 + int64_t(doe) - 719468;
}

bool valid_date(int y, int m, int d) {
  static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 1980 || y > 2099 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

}  // namespace

// ------------------------------------------------------- break and probes

void Machine::check_break() {
  uint16_t k = 0;
  bool hit = false;
  if (break_pending_) {
    break_pending_ = false;
    hit = true;
    if (kbd_buffer_pop(&k, false) && k == 0x0000) kbd_buffer_pop(&k, true);
  } else if (kbd_buffer_pop(&k, false) && (k & 0xFF) == 0x03) {
    kbd_buffer_pop(&k, true);
    hit = true;
  }
  if (!hit) return;
  stdout_ += "^C\r\n";
  run_vector(PC_VECTOR_CTRL_BREAK);
}

uint8_t Machine::dos_set_date_probe(uint16_t cx, uint16_t dx) {
  dos_call();
  if (options_.desqview) return 0x00;  // DESQview's installation check answers
  int year = cx, month = dx >> 8, day = dx & 0xFF;
  if (!valid_date(year, month, day)) return 0xFF;
  // A valid date is set, as DOS would: the calendar moves, the time of day stays.
  int64_t now = int64_t(options_.calendar_start) + calendar_offset_ + int64_t(now_us() / 1000000);
  int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  calendar_offset_ += int32_t((days_from_civil(year, unsigned(month), unsigned(day)) - today) * 86400);
  return 0x00;
}

uint16_t Machine::dos_version() {
  dos_call();
  return uint16_t(options_.dos_minor << 8 | options_.dos_major);
}

uint16_t Machine::multiplex(uint16_t ax) {
  sync();
  if (options_.windows && ax == 0x160A) return 0x0000;
  return ax;  // no multiplex handler answers: AX comes back as it went in
}

int32_t Machine::time_seconds() {
  dos_call();
  clock_->advance_us(kCalendarReadUs);
  return int32_t(int64_t(options_.calendar_start) + calendar_offset_ + int64_t(now_us() / 1000000));
}

// The tick count since midnight at 0040:006C: 1193180 / 65536 ticks per
// second, 1800B0h ticks a day, with the midnight flag at 0040:0070. It
// follows the clock (the timer interrupt itself is not modelled).
void Machine::update_ticks() {
  constexpr uint64_t kTicksPerDay = 0x1800B0;
  int64_t start = int64_t(options_.calendar_start) + calendar_offset_;
  uint64_t seconds_of_day = uint64_t(((start % 86400) + 86400) % 86400);
  uint64_t ticks = seconds_of_day * 1193180 / 65536 + now_us() * 1193180 / (65536ull * 1000000);
  uint32_t today = uint32_t(ticks % kTicksPerDay);
  uint32_t before = uint32_t(peek16(kBdaSeg, kBdaTicks)) | uint32_t(peek16(kBdaSeg, kBdaTicks + 2)) << 16;
  if (today == before) return;
  if (today < before) poke8(kBdaSeg, kBdaMidnight, 1);
  poke16(kBdaSeg, kBdaTicks, uint16_t(today));
  poke16(kBdaSeg, kBdaTicks + 2, uint16_t(today >> 16));
}

uint32_t Machine::bios_ticks() {
  sync();
  clock_->advance_us(kTickReadUs);
  update_ticks();
  return uint32_t(peek16(kBdaSeg, kBdaTicks)) | uint32_t(peek16(kBdaSeg, kBdaTicks + 2)) << 16;
}

void Machine::stdout_write(const char *text, uint16_t count) {
  sync();
  check_break();  // console output checks for break even with BREAK OFF
  stdout_.append(text, count);
}

}  // namespace kestrivo::machine
