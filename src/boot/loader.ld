/* SPDX-License-Identifier: GPL-2.0-or-later */
/* The loader: one flat segment at 0060h:0000h, loaded by the boot sector
 * from the reserved sectors of the image. Code and data are in the file;
 * .bss and the stack follow. */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

__stack_top = 0xA000;          /* linear A600h, below the program */

SECTIONS
{
  .text 0 :
  {
    *(.text.start)
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.data .data.*)
    . = ALIGN(16);
  }
  __file_size = SIZEOF(.text);
  __file_sectors = (__file_size + 511) / 512;
  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }
  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.init_array*) *(.debug*) }
}
/* 58 sectors fit between 0600h and the boot sector at 7C00h. */
ASSERT(__file_size <= 58 * 512, "loader too large for the reserved sectors")
ASSERT(__bss_end + 0x1000 <= __stack_top, "loader .bss runs into its stack")
