// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS build's calendar clock on the host: every DOS date from 1980 to
// 2107 against the C++ calendar, so the count neither wraps nor skips.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

#include "dos/calendar.h"

namespace {
using namespace std::chrono;

constexpr sys_days kEpoch = sys_days{year{2044} / January / 1};

TEST(DosCalendar, EveryDosDayIsItsDistanceFromTheEpoch) {
  int64_t last_second = int64_t((sys_days{year{1980} / January / 1} - kEpoch).count()) * 86400 - 1;
  for (sys_days d = sys_days{year{1980} / January / 1}; d <= sys_days{year{2107} / December / 31};
       d += days{1}) {
    const year_month_day ymd{d};
    const int32_t y = int(ymd.year()), m = int(unsigned(ymd.month())), dd = int(unsigned(ymd.day()));
    const int64_t want = int64_t((d - kEpoch).count()) * 86400;
    const int32_t midnight = dos_calendar_seconds(y, m, dd, 0, 0, 0);
    ASSERT_EQ(midnight, want) << y << "-" << m << "-" << dd;
    // The day's first second follows the last second of the day before.
    ASSERT_EQ(int64_t(midnight), last_second + 1) << y << "-" << m << "-" << dd;
    last_second = dos_calendar_seconds(y, m, dd, 23, 59, 59);
  }
}

TEST(DosCalendar, WaitsAcrossTheOldOverflowAndTheLastDosSecond) {
  // Counted from 1980, 2048-01-19 03:14:08 was 2^31 seconds and wrapped.
  const int32_t before = dos_calendar_seconds(2048, 1, 19, 3, 14, 7);
  EXPECT_EQ(dos_calendar_seconds(2048, 1, 19, 3, 14, 8), before + 1);
  // The longest wait the program asks for still has room after the last
  // second DOS can show.
  const int32_t last = dos_calendar_seconds(2107, 12, 31, 23, 59, 59);
  EXPECT_LT(int64_t(last) + 32767, int64_t(INT32_MAX));
  EXPECT_GT(int64_t(dos_calendar_seconds(1980, 1, 1, 0, 0, 0)), int64_t(INT32_MIN));
}

}  // namespace
