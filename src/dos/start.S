// SPDX-License-Identifier: GPL-2.0-or-later
// Start-up code, BIOS/DOS call routines and interrupt entry stubs of the DOS
// build. The program is small model: code in the segment DOS loads at, data,
// bss, heap and stack in one 64 KiB segment right after it (DGROUP).
// gcc's real-mode code takes 32-bit near pointers whose upper halves are
// zero, assumes DS = ES = SS = DGROUP and the direction flag clear; every
// path here that changes them puts them back.
        .code16

// ------------------------------------------------------------- start-up
        .section .text.start, "ax"
        .globl _start
_start:
        cli
        mov     %cs, %ax
        add     $__code_paras, %ax
        mov     %ax, %ss
        movl    $__stack_top, %esp
        sti
        mov     %es, %bx                // ES = DS = PSP at entry
        mov     %ax, %ds
        mov     %ax, %es
        mov     %ax, %cs:dgroup_cs
        cld
        // .bss is not in the file: clear it (it is not part of the image
        // DOS loaded, so it holds whatever the memory held).
        movl    $__bss_start, %edi
        movl    $__bss_end, %ecx
        subl    %edi, %ecx
        xor     %al, %al
        rep stosb
        mov     %ds, %ax
        mov     %bx, ks_psp             // both live in .bss: set after it
        mov     %ax, ks_dgroup
        xorl    %eax, %eax
        xorl    %ebx, %ebx
        xorl    %ebp, %ebp
        movzwl  %sp, %esp
        calll   ks_dos_start            // does not return
1:      hlt
        jmp     1b

// The data segment as a code-segment variable, for the interrupt stubs,
// which must find it before they can trust DS.
        .balign 2
dgroup_cs:
        .word   0

// ------------------------------------------------------ BIOS and DOS calls
#include "dos/intcall.inc"

        INTCALL intcall_10, 0x10
        INTCALL intcall_15, 0x15
        INTCALL intcall_16, 0x16
        INTCALL intcall_21, 0x21
        INTCALL intcall_2f, 0x2F


// ------------------------------------------------- calling a far handler
// void ks_call_vector(uint32_t vector): call an interrupt handler as an
// interrupt would (flags, then a far call); it returns with iret. Every
// register is kept, since the handler may be anything in the chain.
        .section .text.ks_call_vector, "ax"
        .globl  ks_call_vector
ks_call_vector:
        pushl   %ebp
        movl    %esp, %ebp
        pushal
        push    %ds
        push    %es
        push    %fs
        push    %gs
        pushfw
        lcallw  *8(%ebp)                // segment:offset, addressed in SS
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        popl    %ebp
        retl

// ------------------------------------------------------ interrupt stubs
// pc_handler_vector hands out CS:ks_isr_stub_N. A stub saves every 32-bit
// register and all segment registers, loads DGROUP into DS and ES, makes
// sure it runs on a stack in DGROUP, clears the direction flag and calls
// the C handler of slot N (ks_isr_handlers[N]); then it restores everything
// and irets.
//
// Stacks: interrupted on our own stack (SS = DGROUP: the program, or a
// handler of ours that chains on), the stub goes on below SP. Interrupted on
// a foreign stack (DOS, the BIOS, a TSR), it switches to the next free level
// of the interrupt stack (ks_isr_sp, ISR_LEVEL bytes a level); levels nest
// like the interrupts themselves and the deepest one is reused rather than
// overrun.
        .equ    ISR_LEVEL, 1024
        .section .text.isr, "ax"
        .irp    n, 0,1,2,3,4,5,6,7
isr_stub_\n:
        pushal
        movw    $(\n * 4), %si
        jmp     isr_common
        .endr

isr_common:
        push    %ds
        push    %es
        push    %fs
        push    %gs
        mov     %cs:dgroup_cs, %ax
        mov     %ss, %dx
        movl    %esp, %ecx
        mov     %ax, %ds
        mov     ks_isr_sp, %bx
        cmp     %ax, %dx
        je      1f
        mov     %bx, %di
        sub     $ISR_LEVEL, %di
        cmp     ks_isr_floor, %di
        jb      2f
        mov     %di, ks_isr_sp
2:      mov     %ax, %ss
        movzwl  %bx, %esp
        jmp     3f
1:      movzwl  %sp, %esp
3:      push    %bx                     // level to give back
        push    %dx                     // interrupted SS
        pushl   %ecx                    // interrupted ESP
        mov     %ax, %es
        cld
        movzwl  %si, %esi
        calll   *ks_isr_handlers(%esi)
        cli
        popl    %ecx
        pop     %dx
        pop     %bx
        mov     %bx, ks_isr_sp
        mov     %dx, %ss
        movl    %ecx, %esp
        pop     %gs
        pop     %fs
        pop     %es
        pop     %ds
        popal
        iretw

// The stubs' offsets, for pc_handler_vector.
        .section .rodata.isr, "a"
        .globl  ks_isr_stubs
        .balign 4
ks_isr_stubs:
        .irp    n, 0,1,2,3,4,5,6,7
        .long   isr_stub_\n
        .endr
