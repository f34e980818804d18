// SPDX-License-Identifier: GPL-2.0-or-later
// The formatter of the DOS build (format.cpp): %d %i %u %ld %lu %s %c %x %X
// and %%, with flags '-' and '0', width and precision (also as '*').
// No floating point; output goes to a buffer only.
#ifndef KESTRIVO_DOS_STDIO_H
#define KESTRIVO_DOS_STDIO_H

#include <stdarg.h>
#include <stddef.h>

extern "C" {
int snprintf(char *buf, size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
int vsnprintf(char *buf, size_t size, const char *format, va_list args);
int sprintf(char *buf, const char *format, ...) __attribute__((format(printf, 2, 3)));
}

#endif
