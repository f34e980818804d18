/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The boot sector's code, placed where mkfs.fat's jump lands (7C3Eh) and no
 * longer than the room between the BPB and the signature. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)
SECTIONS
{
  .text 0x7C3E : { *(.text) *(.data) *(.bss) }
  /DISCARD/ : { *(.note*) *(.comment) }
}
ASSERT(SIZEOF(.text) <= 0x1FE - 0x3E, "boot sector code too long")
