// SPDX-License-Identifier: GPL-2.0-or-later
// The DOS build's own snprintf, run on the host: every conversion the
// program formats with, against what the C library prints for the same.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

extern "C" int dos_snprintf(char *buf, size_t size, const char *format, ...);

namespace {


TEST(DosFormat, AgreesWithTheCLibrary) {
  // DOS longs are 32-bit: values are passed as int32_t for %ld.
  const struct {
    const char *fmt;
    int32_t a;
    int32_t b;
  } numbers[] = {
      {"%d", 0, 0},         {"%d", -32768, 0},  {"%5d|%-5d|", 42, -42}, {"%05d|%-05d", -42, 42},
      {"%u", 65535, 0},     {"%x|%X", 0x1f0, 0xBEEF}, {"%04X", 0xA, 0}, {"%1d", 3, 0},
      {"%+d % d", 5, 5},    {"%.3d|%.0d", 7, 0}, {"%*d", 6, 42},         {"%-*d|", -4, 1},
      {"%hd", 70000, 0},    {"%hhu", 300, 0},   {"%2d:%02d", 1, 5},
  };
  for (const auto &c : numbers) {
    SCOPED_TRACE(c.fmt);
    char want[64], got[64];
    int n = std::snprintf(want, sizeof want, c.fmt, c.a, c.b);
    int m = dos_snprintf(got, sizeof got, c.fmt, c.a, c.b);
    EXPECT_STREQ(got, want);
    EXPECT_EQ(m, n);
  }
  // A DOS long is 32 bits, the host's is not: these are checked literally.
  char got[64];
  dos_snprintf(got, sizeof got, "%ld|%lu|%lX|%8ld", INT32_MIN, UINT32_MAX, 0xFFFFFFFFu, static_cast<int32_t>(-5));
  EXPECT_STREQ(got, "-2147483648|4294967295|FFFFFFFF|      -5");
  const struct {
    const char *fmt;
    const char *s;
  } strings[] = {{"%s", "Primary Master"}, {"[%10s]", "abc"}, {"[%-10s]", "abc"},
                 {"[%.2s]", "abc"},        {"%s.INI", "KESTRIVO"}, {"%c%c", "xy"}, {"100%%", ""}};
  for (const auto &c : strings) {
    SCOPED_TRACE(c.fmt);
    char want[64], got[64];
    bool chars = std::string(c.fmt) == "%c%c";
    int n = chars ? std::snprintf(want, sizeof want, c.fmt, c.s[0], c.s[1])
                  : std::snprintf(want, sizeof want, c.fmt, c.s);
    int m = chars ? dos_snprintf(got, sizeof got, c.fmt, c.s[0], c.s[1])
                  : dos_snprintf(got, sizeof got, c.fmt, c.s);
    EXPECT_STREQ(got, want);
    EXPECT_EQ(m, n);
  }
}

TEST(DosFormat, TruncatesAndCountsTheWholeText) {
  char buf[8];
  memset(buf, '#', sizeof buf);
  EXPECT_EQ(dos_snprintf(buf, 5, "%s-%d", "abcdef", 12), 9);
  EXPECT_STREQ(buf, "abcd");
  EXPECT_EQ(buf[5], '#');  // nothing written past the size
  EXPECT_EQ(dos_snprintf(buf, 1, "%d", 123), 3);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(dos_snprintf(nullptr, 0, "%d", 12345), 5);
}

}  // namespace
