// SPDX-License-Identifier: GPL-2.0-or-later
// The small C library of the DOS build: the memory and string functions the
// program and the compiler call. Block moves use the string instructions;
// gcc keeps the direction flag clear everywhere.
#include <string.h>

extern "C" {

// The string instruction advances its pointers and counts n down, so a copy of dst is handed to it
// and dst itself is returned. It stores through ES, which must therefore equal DS here;
// pc_far_write puts ES back for this reason.
void *memcpy(void *dst, const void *src, size_t n) {
  void *d = dst;
  asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
  return dst;
}

void *memmove(void *dst, const void *src, size_t n) {
  unsigned char *d = static_cast<unsigned char *>(dst);
  const unsigned char *s = static_cast<const unsigned char *>(src);
  // The forward copy goes one byte at a time from the lowest address, so with d at or below s each
  // source byte is read before it is overwritten. memmove depends on memcpy keeping that order.
  if (d <= s || d >= s + n) return memcpy(dst, src, n);
  // Overlapping with the destination above the source: copy from the end.
  while (n) {
    // With s = 100, d = 102 and n = 4, byte 103 goes to 105 first; a forward copy would overwrite
    // 102 before reading it.
    --n;
    d[n] = s[n];
  }
  return dst;
}

void *memset(void *dst, int c, size_t n) {
  void *d = dst;
  // Only AL is stored, the low byte of c.
  asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(c) : "memory");
  return dst;
}

int memcmp(const void *a, const void *b, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(a);
  const unsigned char *q = static_cast<const unsigned char *>(b);
  // Bytes compare unsigned, so 0x80 ranks above 0x7F.
  for (; n; --n, ++p, ++q)
    if (*p != *q) return *p < *q ? -1 : 1;
  return 0;
}

void *memchr(const void *s, int c, size_t n) {
  const unsigned char *p = static_cast<const unsigned char *>(s);
  for (; n; --n, ++p)
    if (*p == static_cast<unsigned char>(c)) return const_cast<unsigned char *>(p);
  return nullptr;
}

size_t strlen(const char *s) {
  const char *p = s;
  while (*p) ++p;
  return static_cast<size_t>(p - s);
}

char *strcpy(char *dst, const char *src) {
  char *d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

char *strncpy(char *dst, const char *src, size_t n) {
  size_t i = 0;
  for (; i < n && src[i]; ++i) dst[i] = src[i];
  // Zeros fill what is left of n; a src of n or more characters leaves dst unterminated.
  for (; i < n; ++i) dst[i] = 0;
  return dst;
}

char *strcat(char *dst, const char *src) {
  strcpy(dst + strlen(dst), src);
  return dst;
}

// The terminator comes on top of n, so dst needs room for strlen(dst) + n + 1 bytes.
char *strncat(char *dst, const char *src, size_t n) {
  char *d = dst + strlen(dst);
  while (n-- && *src) *d++ = *src++;
  *d = 0;
  return dst;
}

int strcmp(const char *a, const char *b) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  while (*p && *p == *q) ++p, ++q;
  return *p == *q ? 0 : (*p < *q ? -1 : 1);
}

int strncmp(const char *a, const char *b, size_t n) {
  const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
  const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
  for (; n; --n, ++p, ++q) {
    if (*p != *q) return *p < *q ? -1 : 1;
    // Both strings end here, equal so far; going on would read past their terminators.
    if (!*p) break;
  }
  return 0;
}

char *strchr(const char *s, int c) {
  for (;; ++s) {
    // Matching before the end test lets c = 0 find the terminator.
    if (*s == static_cast<char>(c)) return const_cast<char *>(s);
    if (!*s) return nullptr;
  }
}

char *strrchr(const char *s, int c) {
  const char *found = nullptr;
  for (;; ++s) {
    if (*s == static_cast<char>(c)) found = s;
    if (!*s) return const_cast<char *>(found);
  }
}

char *strstr(const char *haystack, const char *needle) {
  size_t n = strlen(needle);
  for (; *haystack; ++haystack)
    if (strncmp(haystack, needle, n) == 0) return const_cast<char *>(haystack);
  // An empty needle matches at once in the loop, except in an empty haystack, which is settled
  // here.
  return n == 0 ? const_cast<char *>(haystack) : nullptr;
}

}  // extern "C"
