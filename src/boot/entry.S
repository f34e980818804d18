// SPDX-License-Identifier: GPL-2.0-or-later
// The loader's start-up, its BIOS call routines, its DOS entry points and
// the switch into and out of the program. The loader is one segment at
// 0060h (code, data, bss and stacks); gcc's real-mode code assumes
// DS = ES = SS = that segment and the direction flag clear.
        .code16
        .equ    LOADER_SEG, 0x0060

// ------------------------------------------------------------- start-up
        .section .text.start, "ax"
        .globl  _start
_start:
        jmp     1f
        // What the boot sector checks before it jumps here: that it loaded
        // this loader (not sectors a damaged BPB pointed at) and all of it.
        .ascii  "KSLD"
        .word   __file_sectors
1:      cli
        mov     $LOADER_SEG, %ax
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %ss
        movl    $__stack_top, %esp
        sti
        cld
        // The BPB first: the boot sector's memory lies in our .bss.
        push    %ds
        xor     %ax, %ax
        mov     %ax, %ds
        mov     $0x7C00, %si
        mov     $boot_bpb, %di
        mov     $64, %cx
        rep movsb
        pop     %ds
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xor     %al, %al
        rep stosb
        movzbl  %dl, %eax
        pushl   %eax
        xorl    %ebp, %ebp
        calll   loader_main             // does not return
2:      hlt
        jmp     2b

// ------------------------------------------------------------ BIOS calls
#include "dos/intcall.inc"

        INTCALL intcall_10, 0x10
        INTCALL intcall_12, 0x12
        INTCALL intcall_13, 0x13
        INTCALL intcall_16, 0x16
        INTCALL intcall_1a, 0x1A

// ------------------------------------------------------ the DOS entries
// INT 21h: the caller's registers go into a frame on the loader's own
// stack (the program's stack is not ours to fill), dos_dispatch(frame)
// answers from it, and the frame goes back into the registers. The
// caller's FLAGS stay on its stack, where dos_dispatch sets the carry.
// Interrupts are enabled while a call runs, as under DOS: the disk and the
// keyboard BIOS need them.
        .section .text.dos_entry, "ax"
        .globl  dos_int21_entry
dos_int21_entry:
        movw    %ss, %cs:caller_ss
        movl    %esp, %cs:caller_esp
        lssl    %cs:dos_stack, %esp
        push    %ds
        push    %es
        push    %fs
        push    %gs
        pushal
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cld
        sti
        movl    %esp, %eax
        pushl   %eax
        calll   dos_dispatch
        addl    $4, %esp
        cli
        popal
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        lssl    %cs:caller_esp, %esp
        iretw

// INT 20h: the old way to end, status 0.
        .globl  dos_int20_entry
dos_int20_entry:
        lssl    %cs:dos_stack, %esp
        mov     %cs, %ax
        mov     %ax, %ds
        mov     %ax, %es
        cld
        pushl   $0
        calll   leave_program

// INT 2Fh (no multiplex handler is installed: every call comes back as it
// went in, so the Windows probe AX = 160Ah reads as absent), INT 23h, 24h.
        .globl  dos_iret_entry
dos_iret_entry:
        iretw

        .balign 4
        .globl  caller_esp, caller_ss
caller_esp:
        .long   0
caller_ss:
        .word   0
dos_stack:
        .long   dos_stack_top
        .word   LOADER_SEG

// ------------------------------------------------- into and out of the program
// uint32_t run_program(uint32_t psp, uint32_t entry, uint32_t stack):
// entry and stack are segment:offset (segment in the high word). Returns the
// exit status when the program ends through leave_program.
        .section .text.run_program, "ax"
        .globl  run_program
run_program:
        pushl   %ebp
        pushl   %ebx
        pushl   %esi
        pushl   %edi
        movl    %esp, main_esp
        movl    20(%esp), %eax          // PSP
        movl    24(%esp), %ebx          // CS:IP
        movl    28(%esp), %ecx          // SS:SP
        movl    %ecx, %edx
        shrl    $16, %edx
        cli
        mov     %dx, %ss
        movzwl  %cx, %esp
        sti
        movl    %ebx, %edx
        shrl    $16, %edx
        push    %dx
        push    %bx
        mov     %ax, %ds
        mov     %ax, %es
        xorl    %eax, %eax              // AX: both FCB drives valid
        xorl    %ebx, %ebx
        xorl    %ecx, %ecx
        xorl    %edx, %edx
        xorl    %esi, %esi
        xorl    %edi, %edi
        xorl    %ebp, %ebp
        lretw

// [[noreturn]] void leave_program(uint32_t status): back to run_program's
// caller, from wherever the program's end was called.
        .globl  leave_program
leave_program:
        movl    4(%esp), %eax
        cli
        mov     %cs, %dx
        mov     %dx, %ss
        mov     %dx, %ds
        mov     %dx, %es
        movl    %cs:main_esp, %esp
        sti
        cld
        popl    %edi
        popl    %esi
        popl    %ebx
        popl    %ebp
        retl

        .balign 4
main_esp:
        .long   0

// ----------------------------------------------------------- stacks
        .section .bss.stacks, "aw", @nobits
        .balign 16
        .space  2048
dos_stack_top:
