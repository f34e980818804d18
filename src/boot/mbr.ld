/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The master boot record's code: runs at 0600h, before the partition table. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  .text 0x0600 : { *(.text) *(.data) *(.bss) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
ASSERT(SIZEOF(.text) <= 0x1B8, "master boot record code too long")
