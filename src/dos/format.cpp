// SPDX-License-Identifier: GPL-2.0-or-later
// snprintf for the DOS build: the conversions the program formats with, in
// 32-bit integer arithmetic only.
//   %d %i %u %x %X %c %s %%, length modifiers h, hh, l;
//   flags '-' (left-justify), '0' (zero-pad), '+', ' ';
//   width and precision, as digits or '*'.
// Like the standard function it returns the length the whole text would
// have, and always terminates the buffer when size > 0.
#include <stdio.h>
#include <stdint.h>

namespace {

struct Out {
  char *buf;
  size_t size;
  size_t len;
  void put(char c) {
    if (len + 1 < size) buf[len] = c;
    ++len;
  }
  void repeat(char c, int n) {
    for (; n > 0; --n) put(c);
  }
};

// Digits of v in the base, least significant first; returns their count.
int digits(uint32_t v, unsigned base, bool upper, char *tmp) {
  const char *set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int n = 0;
  do {
    tmp[n++] = set[v % base];
    v /= base;
  } while (v);
  return n;
}

}  // namespace

extern "C" int vsnprintf(char *buf, size_t size, const char *f, va_list ap) {
  Out out = {buf, size, 0};
  while (*f) {
    if (*f != '%') {
      out.put(*f++);
      continue;
    }
    ++f;
    bool left = false, zero = false, plus = false, space = false;
    for (;; ++f) {
      if (*f == '-') left = true;
      else if (*f == '0') zero = true;
      else if (*f == '+') plus = true;
      else if (*f == ' ') space = true;
      else break;
    }
    int width = 0;
    if (*f == '*') {
      width = va_arg(ap, int);
      if (width < 0) left = true, width = -width;
      ++f;
    } else {
      while (*f >= '0' && *f <= '9') width = width * 10 + (*f++ - '0');
    }
    int precision = -1;
    if (*f == '.') {
      ++f;
      precision = 0;
      if (*f == '*') {
        precision = va_arg(ap, int);
        ++f;
      } else {
        while (*f >= '0' && *f <= '9') precision = precision * 10 + (*f++ - '0');
      }
    }
    int length = 0;  // -2 hh, -1 h, 0 int, 1 l
    if (*f == 'h') {
      ++f, length = -1;
      if (*f == 'h') ++f, length = -2;
    } else if (*f == 'l') {
      ++f, length = 1;
    }
    char conv = *f;
    if (!conv) break;
    ++f;

    char tmp[12];
    const char *body = tmp;
    int body_len = 0;
    char sign = 0;
    bool number = false;
    switch (conv) {
      case 'd':
      case 'i': {
        int32_t v = va_arg(ap, int32_t);
        if (length == -1) v = static_cast<int16_t>(v);
        if (length == -2) v = static_cast<int8_t>(v);
        uint32_t mag = v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
        if (v < 0) sign = '-';
        else if (plus) sign = '+';
        else if (space) sign = ' ';
        body_len = digits(mag, 10, false, tmp);
        number = true;
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        uint32_t v = va_arg(ap, uint32_t);
        if (length == -1) v = static_cast<uint16_t>(v);
        if (length == -2) v = static_cast<uint8_t>(v);
        body_len = digits(v, conv == 'u' ? 10 : 16, conv == 'X', tmp);
        number = true;
        break;
      }
      case 'c':
        tmp[0] = static_cast<char>(va_arg(ap, int));
        body_len = 1;
        break;
      case 's': {
        body = va_arg(ap, const char *);
        if (!body) body = "(null)";
        while (body[body_len] && (precision < 0 || body_len < precision)) ++body_len;
        break;
      }
      case '%':
        out.put('%');
        continue;
      default:  // unknown conversion: shown as written
        out.put('%');
        out.put(conv);
        continue;
    }

    if (number) {
      // Digits are in tmp backwards. A precision sets the least number of
      // digits (and zero with precision 0 prints none); it turns off '0'.
      int lead = 0;
      if (precision >= 0) {
        zero = false;
        if (precision == 0 && body_len == 1 && tmp[0] == '0') body_len = 0;
        if (precision > body_len) lead = precision - body_len;
      }
      int total = body_len + lead + (sign ? 1 : 0);
      int pad = width > total ? width - total : 0;
      if (!left && !zero) out.repeat(' ', pad);
      if (sign) out.put(sign);
      if (!left && zero) out.repeat('0', pad);
      out.repeat('0', lead);
      for (int i = body_len - 1; i >= 0; --i) out.put(tmp[i]);
      if (left) out.repeat(' ', pad);
    } else {
      int pad = width > body_len ? width - body_len : 0;
      if (!left) out.repeat(zero ? '0' : ' ', pad);
      for (int i = 0; i < body_len; ++i) out.put(body[i]);
      if (left) out.repeat(' ', pad);
    }
  }
  if (size) buf[out.len < size ? out.len : size - 1] = 0;
  return static_cast<int>(out.len);
}

extern "C" int snprintf(char *buf, size_t size, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, size, format, ap);
  va_end(ap);
  return n;
}

extern "C" int sprintf(char *buf, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, 0x7FFF, format, ap);
  va_end(ap);
  return n;
}
