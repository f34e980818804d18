// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS PC's calendar clock: a DOS date and time of day as one count of
// seconds, for pc_time_seconds.
//
// DOS dates run from 1980 to 2107. Counted from 1980, a signed 32-bit count
// of seconds would overflow on 2048-01-19; counted from the middle of the
// range, 2044-01-01 00:00:00, every DOS date and time fits with room to
// spare, and the count rises by one a second from the first to the last.
// The program only measures waits with it, so where it starts does not
// matter.
#ifndef KESTRIVO_DOS_CALENDAR_H
#define KESTRIVO_DOS_CALENDAR_H

#include <stdint.h>

// Days from 1980-01-01, the first day DOS knows, to the given date.
inline int32_t dos_days_since_1980(int32_t year, int32_t month, int32_t day) {
  static const uint16_t before_month[12] = {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  int32_t y = year - 1980;
  int32_t days = y * 365 + (y + 3) / 4;  // 1980 is a leap year
  if (month < 1 || month > 12) month = 1;
  days += before_month[month - 1] + day - 1;
  if (month > 2 && year % 4 == 0 && (year % 100 != 0 || year % 400 == 0)) days += 1;
  // For the years after 2100, (y + 3) / 4 counts 2100 as leap, which it is
  // not; 2100 itself is settled by the test above. DOS dates end in 2107.
  if (year > 2100) days -= 1;
  return days;
}

enum : int32_t { DOS_CALENDAR_EPOCH_DAYS = 23376 };  // 2044-01-01 from 1980-01-01

inline int32_t dos_calendar_seconds(int32_t year, int32_t month, int32_t day, int32_t hour,
                                    int32_t minute, int32_t second) {
  return (dos_days_since_1980(year, month, day) - DOS_CALENDAR_EPOCH_DAYS) * 86400 + hour * 3600 +
         minute * 60 + second;
}

#endif
