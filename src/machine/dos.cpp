// SPDX-License-Identifier: GPL-2.0-or-later
// DOS's services on the software PC (see dos.h), apart from its files.
#include "machine/dos.h"

#include <cstdint>

#include "machine/firmware_host.h"
#include "machine/keyboard_bios.h"
#include "machine/vectors.h"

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

DosServices::DosServices(const MachineOptions &options, Clock &clock, FirmwareHost &host,
                         KeyboardBios &keyboard, Vectors &vectors)
    : options_(options),
      clock_(clock),
      host_(host),
      keyboard_(keyboard),
      vectors_(vectors),
      files_(options.dir,
             [&host](const std::string &message) { host.stop_run(Outcome::fault, message); }) {}

int64_t DosServices::calendar_now() const {
  return int64_t(options_.calendar_start) + calendar_offset_ + int64_t(clock_.now_us() / 1000000);
}

void DosServices::call() {
  host_.sync(FirmwareHost::kServiceUs);
  if (options_.break_on) check_break();
}

void DosServices::check_break() {
  uint16_t k = 0;
  bool hit = false;
  if (break_pending_) {
    break_pending_ = false;
    hit = true;
    if (keyboard_.pop(&k, false) && k == 0x0000) keyboard_.pop(&k, true);
  } else if (keyboard_.pop(&k, false) && (k & 0xFF) == 0x03) {
    keyboard_.pop(&k, true);
    hit = true;
  }
  if (!hit) return;
  stdout_ += "^C\r\n";
  vectors_.run(PC_VECTOR_CTRL_BREAK);
}

uint8_t DosServices::set_date_probe(uint16_t cx, uint16_t dx) {
  call();
  if (options_.desqview) return options_.desqview_al;  // its installation check answers
  int year = cx, month = dx >> 8, day = dx & 0xFF;
  if (!valid_date(year, month, day)) return 0xFF;
  // A valid date is set, as DOS would: the calendar moves, the time of day stays.
  int64_t now = calendar_now();
  int64_t today = now >= 0 ? now / 86400 : (now - 86399) / 86400;
  calendar_offset_ += int32_t((days_from_civil(year, unsigned(month), unsigned(day)) - today) * 86400);
  return 0x00;
}

uint16_t DosServices::version() {
  call();
  return uint16_t(options_.dos_minor << 8 | options_.dos_major);
}

uint16_t DosServices::multiplex(uint16_t ax) {
  host_.sync(FirmwareHost::kServiceUs);
  if (options_.windows && ax == 0x160A) return options_.windows_ax;
  return ax;  // no multiplex handler answers: AX comes back as it went in
}

// No echo, no break check (not even with BREAK ON); an extended key is 0,
// then its scan code.
int DosServices::getch() {
  if (getch_pending_ >= 0) {
    host_.sync(FirmwareHost::kServiceUs);
    int scan = getch_pending_;
    getch_pending_ = -1;
    return scan;
  }
  uint16_t k = keyboard_.read();
  if ((k & 0xFF) == 0) {
    getch_pending_ = k >> 8;
    return 0;
  }
  return k & 0xFF;
}

int32_t DosServices::time_seconds() {
  call();
  clock_.advance_us(FirmwareHost::kCalendarReadUs);
  return int32_t(calendar_now());
}

void DosServices::stdout_write(const char *text, uint16_t count) {
  host_.sync(FirmwareHost::kServiceUs);
  check_break();  // console output checks for break even with BREAK OFF
  stdout_.append(text, count);
}

PcVector DosServices::getvect(uint8_t n) {
  call();
  return vectors_.get(n);
}

void DosServices::setvect(uint8_t n, PcVector value) {
  call();
  vectors_.set(n, value);
}

}  // namespace kestrivo::machine
