// SPDX-License-Identifier: GPL-2.0-or-later
// The master boot record of the USB-stick image: it moves itself out of
// the way to 0000h:0600h, loads the first sector of the active partition
// to 7C00h (by LBA when the BIOS has the extensions, else by the entry's
// cylinder, head and sector) and jumps there with DL = the drive and DS:SI
// at the partition entry, as BIOSes and boot sectors expect.
        .code16
        .section .text, "ax"
        .globl  _start
        .equ    ORIGIN, 0x0600
        .equ    TABLE, ORIGIN + 0x1BE

_start:
        cli
        xor     %ax, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        mov     $0x7C00, %sp
        sti
        cld
        mov     $0x7C00, %si
        mov     $ORIGIN, %di
        mov     $256, %cx
        rep movsw
        ljmp    $0, $moved
moved:
        mov     %dl, drive
        mov     $TABLE, %si
        mov     $4, %cx
1:      cmpb    $0x80, (%si)
        je      found
        add     $16, %si
        loop    1b
        jmp     fail
found:
        movb    $4, tries
2:      mov     $0x41, %ah
        mov     $0x55AA, %bx
        mov     drive, %dl
        int     $0x13
        jc      3f
        cmp     $0xAA55, %bx
        jne     3f
        test    $1, %cl
        jz      3f
        movl    8(%si), %eax
        movl    %eax, dap_lba
        push    %si
        mov     $dap, %si
        mov     drive, %dl
        mov     $0x42, %ah
        int     $0x13
        pop     %si
        jnc     4f
        jmp     5f
3:      mov     1(%si), %dh
        mov     2(%si), %cx
        mov     drive, %dl
        mov     $0x7C00, %bx
        mov     $0x0201, %ax
        int     $0x13
        jnc     4f
5:      xor     %ah, %ah
        mov     drive, %dl
        int     $0x13
        decb    tries
        jnz     2b
        jmp     fail
4:      cmpw    $0xAA55, 0x7DFE
        jne     fail
        mov     drive, %dl
        ljmp    $0, $0x7C00

fail:
        mov     $message, %si
6:      lodsb
        test    %al, %al
        jz      7f
        mov     $0x0E, %ah
        mov     $7, %bx
        int     $0x10
        jmp     6b
7:      sti
        hlt
        jmp     7b

message:
        .asciz  "KESTRIVO: no bootable partition on this disk.\r\n"
        .balign 4
dap:    .byte   16, 0
        .word   1, 0x7C00, 0
dap_lba:
        .long   0, 0
drive:  .byte   0
tries:  .byte   0
