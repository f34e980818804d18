// SPDX-License-Identifier: GPL-2.0-or-later
// The boot sector's code. mkfs.fat writes the sector with its jump and its
// BIOS parameter block; this code replaces only the part after the BPB (from
// offset 3Eh to the 55AAh signature), so the file system stays as mkfs.fat
// made it. It loads the reserved sectors after the boot sector, where the
// image keeps the loader, to 0060h:0000h and jumps there with DL = the BIOS
// drive number. One sector per call: no track or 64 KiB DMA boundary can be
// crossed, whatever the geometry.
        .code16
        .section .text, "ax"
        .globl  _start

        .equ    BPB, 0x7C00
        .equ    RESERVED, BPB + 0x0E     // reserved sectors, boot sector included
        .equ    SPT, BPB + 0x18          // sectors per track
        .equ    HEADS, BPB + 0x1A
        .equ    HIDDEN, BPB + 0x1C       // sectors before the volume (a partition's start)
        .equ    LOADER_SEG, 0x0060
        .equ    LOADER, 0x0600           // LOADER_SEG:0000h, linear
        .equ    LOADER_MARK, 0x444C534B  // "KSLD"
        .equ    MAX_LOADER_SECTORS, 58   // 0600h + 58 * 512 stays below 7C00h

_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $BPB, %sp
        sti
        cld
        ljmp    $0, $1f                  // some BIOSes enter at 07C0h:0000h
1:      mov     %dl, drive
        // Hard disks (a USB stick) are read by LBA when the BIOS has the
        // extensions; floppies always by cylinder, head and sector.
        test    $0x80, %dl
        jz      2f
        mov     $0x41, %ah
        mov     $0x55AA, %bx
        int     $0x13
        jc      2f
        cmp     $0xAA55, %bx
        jne     2f
        test    $1, %cl
        jz      2f
        movb    $1, use_lba
        // A damaged BPB must end on a message, not in a division by zero
        // or a jump into whatever sectors it points at.
2:      mov     RESERVED, %cx
        cmp     $2, %cx                  // the boot sector and one more at least
        jb      damaged
        cmpb    $0, use_lba
        jne     3f
        cmpw    $0, SPT
        je      damaged
        cmpw    $0, HEADS
        je      damaged
3:      dec     %cx
        cmp     $MAX_LOADER_SECTORS, %cx
        jbe     4f
        mov     $MAX_LOADER_SECTORS, %cx
4:      mov     %cx, %di
        movl    HIDDEN, %eax
        incl    %eax
        mov     $LOADER_SEG, %bx
5:      call    read_sector
        add     $0x20, %bx
        incl    %eax
        loop    5b
        // The loader's mark and its length in sectors (entry.S).
        cmpl    $LOADER_MARK, LOADER + 2
        jne     damaged
        cmp     LOADER + 6, %di
        jb      damaged
        mov     drive, %dl
        ljmp    $LOADER_SEG, $0

// Reads sector EAX (absolute) to BX:0000; four tries. Keeps every register.
read_sector:
        pushal
        push    %es
        mov     %bx, %es
        movb    $4, tries
10:     cmpb    $0, use_lba
        je      11f
        movl    %eax, dap_lba
        mov     %bx, dap_seg
        mov     $dap, %si
        mov     drive, %dl
        mov     $0x42, %ah
        int     $0x13
        jnc     13f
        jmp     12f
11:     pushl   %eax
        xor     %edx, %edx
        movzwl  SPT, %ecx
        divl    %ecx                     // EAX = track, DX = sector - 1
        mov     %dx, %si
        inc     %si
        xor     %edx, %edx
        movzwl  HEADS, %ecx
        divl    %ecx                     // EAX = cylinder, DX = head
        mov     %dl, %dh
        mov     %al, %ch
        mov     %ah, %cl
        shl     $6, %cl
        or      %si, %cx                 // sector in bits 0-5, cylinder bits 8-9 in 6-7
        mov     drive, %dl
        xor     %bx, %bx
        mov     $0x0201, %ax
        int     $0x13
        popl    %eax
        jnc     13f
12:     decb    tries
        jz      fail
        xor     %ah, %ah                 // reset the drive, then again
        mov     drive, %dl
        int     $0x13
        mov     %es, %bx
        jmp     10b
13:     pop     %es
        popal
        ret

damaged:
        mov     $damaged_text, %si
        jmp     14f
fail:
        mov     $message, %si
14:     lodsb
        test    %al, %al
        jz      15f
        mov     $0x0E, %ah
        mov     $7, %bx
        int     $0x10
        jmp     14b
15:     sti
        hlt
        jmp     15b

message:
        .asciz  "KESTRIVO: cannot read the loader from this disk.\r\n"
damaged_text:
        .asciz  "KESTRIVO: the boot sector of this disk is damaged.\r\n"

        .balign 4
dap:    .byte   16, 0
        .word   1, 0
dap_seg:
        .word   0
dap_lba:
        .long   0, 0
drive:  .byte   0
use_lba:
        .byte   0
tries:  .byte   0
