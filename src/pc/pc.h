// SPDX-License-Identifier: GPL-2.0-or-later
// The PC services: everything the program asks of the machine it runs on.
//
// KESTRIVO is a real-mode DOS program at heart. Its code (src/flow, src/ui,
// src/ata) reaches BIOS, DOS, video memory and the I/O ports only through
// this header, so the same sources run on the software PC, on Linux with the
// real IDE ports, and as a DOS executable. Each service is shaped like the
// BIOS or DOS call it stands for, so the DOS implementation is a thin layer
// of `int` instructions.
//
// Widths are those of the real calls: registers are 8 or 16 bits, far
// addresses are segment:offset pairs.
#ifndef KESTRIVO_PC_PC_H
#define KESTRIVO_PC_PC_H

#include <stddef.h>
#include <stdint.h>

// Every variable of the program with static storage (globals and static
// locals of src/flow, src/ui, src/ata) is declared with KS_STATE. On the
// software PC the section is restored before each run, so each run starts
// from the program's initial state, as a fresh start of the program would.
#ifndef KS_STATE
#define KS_STATE __attribute__((section("kstate")))
#endif

// ---------------------------------------------------------------- far memory
// A far address of real mode. The program's own buffers are made far with
// pc_far_seg/pc_far_off; video memory and the BIOS data area have fixed ones.
uint16_t pc_far_seg(const void *near_ptr);
uint16_t pc_far_off(const void *near_ptr);
// The near pointer of a far address that pc_far_seg/off produced (or of
// conventional memory on machines that have it mapped).
void *pc_near(uint16_t seg, uint16_t off);

uint8_t pc_peekb(uint16_t seg, uint16_t off);
uint16_t pc_peekw(uint16_t seg, uint16_t off);
void pc_pokeb(uint16_t seg, uint16_t off, uint8_t value);
// Block copies between a far address (video memory) and the program's memory.
void pc_far_read(uint16_t seg, uint16_t off, void *dst, uint16_t count);
void pc_far_write(uint16_t seg, uint16_t off, const void *src, uint16_t count);

// ---------------------------------------------------------- video BIOS (10h)
void pc_video_set_mode(uint8_t mode);                                     // 00h
void pc_video_set_cursor_shape(uint16_t shape);                           // 01h
void pc_video_set_cursor_pos(uint8_t page, uint8_t row, uint8_t col);     // 02h, 0-based
void pc_video_get_cursor(uint8_t page, uint8_t *row, uint8_t *col,        // 03h
                         uint16_t *shape);
void pc_video_scroll_up(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left,  // 06h
                        uint8_t bottom, uint8_t right);
void pc_video_scroll_down(uint8_t lines, uint8_t attr, uint8_t top, uint8_t left, // 07h
                          uint8_t bottom, uint8_t right);
uint16_t pc_video_read_char_attr(uint8_t page);                           // 08h: AH attr, AL char
void pc_video_write_char_attr(uint8_t ch, uint8_t page, uint8_t attr,     // 09h
                              uint16_t count);
void pc_video_get_state(uint8_t *mode, uint8_t *columns, uint8_t *page);  // 0Fh

// ------------------------------------------------------------------- ports
uint8_t pc_inb(uint16_t port);
uint16_t pc_inw(uint16_t port);
void pc_outb(uint16_t port, uint8_t value);
void pc_outw(uint16_t port, uint16_t value);
// rep insw / rep outsw: `words` 16-bit transfers between the port and the far
// buffer seg:off, in one call.
void pc_insw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words);
void pc_outsw(uint16_t port, uint16_t seg, uint16_t off, uint16_t words);

// -------------------------------------------------------------- interrupts
// A vector as the interrupt table holds it: segment in the high word.
typedef uint32_t PcVector;
// A handler the program runs at interrupt time. It is called with interrupts
// disabled and returns as an interrupt return would.
typedef void (*PcHandler)(void);

PcVector pc_getvect(uint8_t vector);                 // DOS 35h
void pc_setvect(uint8_t vector, PcVector value);     // DOS 25h
// The vector that makes the machine run `handler` at interrupt time.
PcVector pc_handler_vector(PcHandler handler);
// Call a previous handler as an interrupt would: pushf, far call.
void pc_call_vector(PcVector value);
void pc_disable(void);   // cli
void pc_enable(void);    // sti
// Nonzero when the machine delivers device interrupts (IRQ 8-15 through the
// slave controller). The Linux PC cannot; drivers poll there.
int pc_device_irqs(void);

// ------------------------------------------------------------- keyboard
// INT 16h 01h: nonzero when a keystroke waits; *key gets scan << 8 | char.
int pc_kbd_peek(uint16_t *key);
// INT 16h 00h: waits for and removes a keystroke: scan << 8 | char.
uint16_t pc_kbd_read(void);
// Console read without echo (DOS 07h): one character; an extended key comes
// as 0, then its scan code on the next call. Waits for a key.
int pc_getch(void);

// ------------------------------------------------------------------- DOS
// AL after INT 21h AX=2B01h (set date) with CX and DX; plain DOS answers FFh.
uint8_t pc_dos_set_date_probe(uint16_t cx, uint16_t dx);
// INT 21h 30h: AL major, AH minor, returned as AX.
uint16_t pc_dos_version(void);
// INT 2Fh with AX; returns AX as the multiplex handler left it.
uint16_t pc_multiplex(uint16_t ax);
// The calendar clock in whole seconds (DOS 2Ah/2Ch turned into a count).
int32_t pc_time_seconds(void);
// The BIOS tick count at 0040:006C (about 18.2 per second).
uint32_t pc_bios_ticks(void);

// Files by handle, in the current directory. Open modes as DOS 3Dh.
enum { PC_O_RDONLY = 0 };
int pc_open(const char *name, int mode);             // handle, or -1
int pc_read(int handle, void *buf, uint16_t count);  // bytes read, or -1
int pc_close(int handle);                            // 0, or -1

// Buffered streams: "rb" binary, "rt" (or "r") DOS text mode: CR dropped,
// Ctrl-Z ends the file.
typedef struct PcFile PcFile;
PcFile *pc_fopen(const char *name, const char *mode);
size_t pc_fread(void *buf, size_t size, size_t count, PcFile *f);
int pc_fgetc(PcFile *f);      // a byte 0-255, or -1 at the end or on an error
int pc_feof(PcFile *f);
int pc_fclose(PcFile *f);

// Find first / find next (DOS 4Eh/4Fh) with its find record.
enum { PC_FA_NORMAL = 0 };
typedef struct PcFfblk {
  char ff_reserved[21];
  uint8_t ff_attrib;
  uint16_t ff_ftime;   // DOS time word
  uint16_t ff_fdate;   // DOS date word: day bits 0-4, month 5-8, year-1980 9-15
  int32_t ff_fsize;
  char ff_name[13];    // 8.3, NUL-terminated
} PcFfblk;
int pc_findfirst(const char *pattern, PcFfblk *blk, int attrib);  // 0 found, -1 none
int pc_findnext(PcFfblk *blk);                                    // 0 found, -1 none

// Standard output (DOS 40h on handle 1).
void pc_stdout_write(const char *text, uint16_t count);

// Break handling: INT 23h is the vector DOS calls on Ctrl-C / Ctrl-Break.
enum { PC_VECTOR_KEYBOARD = 0x09, PC_VECTOR_CTRL_BREAK = 0x23 };

// ---------------------------------------------------------------- other
// The drive is taking or programming firmware: from pc_critical(1) until
// pc_critical(0) nothing outside the program may end or stop it, since a cut
// transfer or countdown can ruin the drive. A host whose user can end the
// program in other ways than the program allows (a signal on Linux) holds
// them until the critical part is over; on DOS only Ctrl-Alt-Del and
// Ctrl-Break could, and the program locks both itself, so there it does nothing.
void pc_critical(int on);
// The completion screen's first line, said just before the critical part
// ends: a host that a held signal ends before that screen is drawn tells the
// user this instead, so that the status is not all they learn.
void pc_critical_outcome(const char *line);
void pc_delay_ms(uint16_t ms);          // busy delay
void *pc_malloc(uint16_t size);         // the program's heap; null when full
void pc_free(void *block);
[[noreturn]] void pc_exit(int status);  // DOS 4Ch: AL = status & FFh
// The last screen: the program stays here until the machine is switched off.
[[noreturn]] void pc_idle_forever(void);

#endif
