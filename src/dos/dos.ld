/* SPDX-License-Identifier: GPL-2.0-or-later */
/* KESTRIVO.EXE: a small-model MS-DOS executable written straight by the
 * linker. The file is a 32-byte MZ header, the code segment, then the
 * initialised part of the data segment. DOS loads code and data together;
 * the start-up code sets DS = SS = CS + code paragraphs, so the header needs
 * no relocations. The data segment (DGROUP) holds, from offset 0: a null
 * guard, read-only data, data, .bss, the heap, and the stack at its top.
 */
OUTPUT_FORMAT(binary)
OUTPUT_ARCH(i386)
ENTRY(_start)

STACK_SIZE = 0x2000;   /* the program's stack */
HEAP_MIN = 0x4000;     /* the window manager's save-under blocks */
__stack_top = 0xFFF0;  /* 32-bit offsets from ESP must stay below 64 KiB */

SECTIONS
{
  .header 0 : AT(0)
  {
    SHORT(0x5A4D)                              /* "MZ" */
    SHORT(__file_size % 512)                   /* bytes in the last page */
    SHORT((__file_size + 511) / 512)           /* pages in the file */
    SHORT(0)                                   /* relocations */
    SHORT(__header_size / 16)                  /* header paragraphs */
    SHORT(__min_alloc)                         /* paragraphs beyond the image */
    SHORT(__min_alloc)                         /* ... and no more */
    SHORT(__code_paras)                        /* SS, relative to the image */
    SHORT(__stack_top)                         /* SP */
    SHORT(0)                                   /* checksum */
    SHORT(_start)                              /* IP */
    SHORT(0)                                   /* CS, relative to the image */
    SHORT(0x1C)                                /* relocation table offset */
    SHORT(0)                                   /* overlay number */
    . = ALIGN(16);
  }
  __header_size = SIZEOF(.header);

  /* The code segment: offset 0 is the start of the load image. */
  .text 0 : AT(__header_size)
  {
    *(.text.start)
    *(.text .text.*)
    . = ALIGN(16);
  }
  __code_size = SIZEOF(.text);
  __code_paras = __code_size / 16;

  /* The data segment. Offset 0 stays unused, so no object is a null pointer. */
  .data 0 : AT(__header_size + __code_size)
  {
    LONG(0) LONG(0) LONG(0) LONG(0)
    *(.rodata .rodata.*)
    . = ALIGN(4);
    __init_array_start = .;
    KEEP(*(SORT_BY_INIT_PRIORITY(.init_array.*) .init_array))
    __init_array_end = .;
    *(.data .data.*)
    . = ALIGN(16);
  }
  __data_file_size = SIZEOF(.data);

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(16);
    __bss_end = .;
  }

  __heap_start = __bss_end;
  __heap_end = __stack_top - STACK_SIZE;
  __file_size = __header_size + __code_size + __data_file_size;
  __min_alloc = (0x10000 - __data_file_size) / 16;

  /DISCARD/ : { *(.comment) *(.note*) *(.eh_frame*) *(.gcc_except_table*) *(.debug*) }
}

/* ld's arithmetic is unsigned: compare sums, never differences. */
ASSERT(__code_size <= 0x10000, "code segment overflows 64 KiB")
ASSERT(__heap_start + HEAP_MIN <= __heap_end,
       "data segment overflows 64 KiB (data + bss + heap + stack)")
ASSERT(__header_size == 32, "MZ header is not 32 bytes")
