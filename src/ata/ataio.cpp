// SPDX-License-Identifier: GPL-2.0-or-later
// ATAIO: the ATA/ATAPI register driver (see ataio.h).
//
// Programmed I/O on the task-file registers of one channel, after the
// ATA/ATAPI-4 protocols: device selection, soft reset, PIO data-in, and
// PACKET with PIO data transfer in both directions. The driver waits on the
// channel's interrupt when it has one and the machine delivers device
// interrupts; otherwise it polls alternate status with nIEN set. Each kind
// of wait has its own bound (REG_*_LIMIT_MS).
#include "ata/ataio.h"

#include <string.h>

// -------------------------------------------------------------- registers

enum {
  ATA_DATA = 0,
  ATA_ERROR = 1,     // write: features
  ATA_COUNT = 2,     // PACKET: interrupt reason
  ATA_LBA_LOW = 3,
  ATA_LBA_MID = 4,   // PACKET: byte count low
  ATA_LBA_HIGH = 5,  // PACKET: byte count high
  ATA_DEVICE = 6,
  ATA_STATUS = 7,    // write: command
  ATA_CONTROL = 6    // at base2: device control / alternate status
};

enum {
  ST_BSY = 0x80,
  ST_DRDY = 0x40,
  ST_DF = 0x20,
  ST_DRQ = 0x08,
  ST_ERR = 0x01,
  ST_FLOATING = 0xFF,       // no device drives the bus (pull-ups)
  ST_FLOATING_LOW7 = 0x7F,  // the same on controllers that pull bit 7 low
  ST_NOTHING = 0x00         // no bit at all: no device took the command
};
enum { IR_COD = 0x01, IR_IO = 0x02 };
// Device control: bit 3 is kept set for the controllers of before ATA-2.
enum { DC_NIEN = 0x02, DC_SRST = 0x04, DC_BASE = 0x08 };
enum { DEV_OBSOLETE = 0xA0, DEV_LBA = 0x40, DEV_SHIFT = 4 };

// Interrupt controllers.
enum { PIC1_CMD = 0x20, PIC1_MASK = 0x21, PIC2_CMD = 0xA0, PIC2_MASK = 0xA1 };
enum { PIC_EOI = 0x20, PIC_CASCADE_BIT = 0x04, IRQ8_VECTOR = 0x70 };

// The ATAPI signature in the byte count registers.
enum { SIG_ATAPI_MID = 0x14, SIG_ATAPI_HIGH = 0xEB };

// Waiting: a few quick looks, then one look per millisecond.
enum { ATA_FAST_POLLS = 2 };
// The BIOS tick count wraps at midnight after 1800B0h ticks.
#define ATA_TICKS_PER_DAY 0x1800B0UL
// Milliseconds per BIOS tick (54.9), rounded up: the tick bound errs early,
// by less than a fifth of a percent.
enum { ATA_MS_PER_TICK = 55 };
// Three tick changes take at most about 165 ms.
enum { ATA_TICK_DELAY_LIMIT_MS = 250 };
// SRST held for at least 5 us; the device is looked at 2 ms after release.
enum { ATA_SRST_HOLD_MS = 1, ATA_SRST_SETTLE_MS = 2 };
// The status is valid 400 ns after the Device or Command register is
// written or a data block is moved. One read of alternate status lasts that
// long only at ISA bus speed; the shortest delay the PC services offer is a
// millisecond.
enum { ATA_SETTLE_MS = 1 };

// ------------------------------------------------------------ public state

const char devTypeStr[4][16] = {"no device found", "unknown type", "ATA", "ATAPI"};

KS_STATE int16_t reg_config_info[2] = {DEVICE_NONE, DEVICE_NONE};
KS_STATE REG_CMD_INFO reg_cmd_info = {0, 0, 0, 0, 0};
KS_STATE int16_t reg_atapi_delay_flag = 0;
KS_STATE int32_t reg_atapi_max_bytes = REG_ATAPI_MAX_BYTES_DEFAULT;

// ----------------------------------------------------------- driver state

KS_STATE static uint16_t ata_base1 = 0x1F0;
KS_STATE static uint16_t ata_base2 = 0x3F0;
// Last value written to device control; 0: not known since the last change
// of channel or interrupt mode.
KS_STATE static uint8_t ata_devctl = 0;
// The device on the bus as far as the driver knows (-1: not known).
KS_STATE static int16_t ata_cur_dev = -1;
// Devices (bit 0: device 0; ATA_STUCK_UNKNOWN: the one on the bus of a
// channel just set, not known which) that sat out a bound since the last
// reset: the next selection does not wait for them again.
enum { ATA_STUCK_UNKNOWN = 0x04 };
KS_STATE static uint8_t ata_stuck = 0;
// The kind each device showed when last it could be read (a signature after
// a reset, or before it), for a device that then never leaves a reset.
KS_STATE static int16_t ata_known_kind[2] = {DEVICE_UNKNOWN, DEVICE_UNKNOWN};
// The kind each device's signature showed the moment it left the last
// pulsed reset (DEVICE_UNKNOWN: it did not).
KS_STATE static int16_t ata_reset_kind[2] = {DEVICE_UNKNOWN, DEVICE_UNKNOWN};

KS_STATE static int16_t ata_irq_num = -1;  // IRQ the handler serves, -1: none
// Status register of the channel whose IRQ the handler serves; 0 until the
// caller sets that channel's base (it enables the IRQ first).
KS_STATE static volatile uint16_t ata_irq_status_port = 0;
KS_STATE static PcVector ata_old_vector = 0;
KS_STATE static uint8_t ata_old_slave_mask = 0;    // the IRQ's mask bit before
KS_STATE static uint8_t ata_old_cascade_mask = 0;  // IRQ 2's mask bit before
// The IRQ is hooked but still masked: it is unmasked once its channel is set.
KS_STATE static uint8_t ata_irq_unmask_due = 0;
KS_STATE static volatile uint8_t ata_irq_seen = 0;

// ----------------------------------------------------------------- basics

static uint8_t ata_in(uint16_t reg) { return pc_inb((uint16_t)(ata_base1 + reg)); }
static void ata_out(uint16_t reg, uint8_t value) { pc_outb((uint16_t)(ata_base1 + reg), value); }
static uint8_t ata_alt_status(void) { return pc_inb((uint16_t)(ata_base2 + ATA_CONTROL)); }

// At least the 400 ns the protocol asks before the status answers a write.
static void ata_settle(void) { pc_delay_ms(ATA_SETTLE_MS); }

// Nobody drives the bus: its pull-ups, or a controller that pulls bit 7 low.
static int16_t ata_floats(uint8_t st) { return st == ST_FLOATING || st == ST_FLOATING_LOW7; }

static int16_t ata_irq_active(void) { return ata_irq_num >= 0; }

static void ata_set_devctl(uint8_t extra) {
  uint8_t value = (uint8_t)(DC_BASE | (ata_irq_active() ? 0 : DC_NIEN) | extra);
  if (value == ata_devctl && !extra) return;
  pc_outb((uint16_t)(ata_base2 + ATA_CONTROL), value);
  ata_devctl = extra ? 0 : value;
}

static int16_t ata_fail(int16_t ec) {
  reg_cmd_info.ec = (uint8_t)ec;
  return ec;
}

// ---------------------------------------------------------------- waiting

typedef struct ATA_TIMER {
  uint32_t ticks0;
  uint16_t limit_ms;
  uint16_t ms;     // milliseconds delayed so far
  uint16_t polls;  // looks taken
} ATA_TIMER;

static void ata_timer_start(ATA_TIMER *t, uint16_t limit_ms) {
  t->ticks0 = pc_bios_ticks();
  t->limit_ms = limit_ms;
  t->ms = 0;
  t->polls = 0;
}

// Lets time pass before the next look. Returns 0 when the bound is spent:
// the earlier of the delays counted (the ticks stop while interrupts are
// off) and the BIOS ticks seen (a delay may last longer than asked).
static int16_t ata_timer_next(ATA_TIMER *t) {
  uint32_t now, ticks;
  if (t->polls < ATA_FAST_POLLS) {
    t->polls++;
    return 1;
  }
  now = pc_bios_ticks();
  ticks = now >= t->ticks0 ? now - t->ticks0 : now + ATA_TICKS_PER_DAY - t->ticks0;
  if (t->ms >= t->limit_ms || ticks * ATA_MS_PER_TICK >= t->limit_ms) return 0;
  pc_delay_ms(1);
  t->ms++;
  return 1;
}

// Until the `busy` bits of alternate status clear, within `limit_ms`. A bus
// that floats has nothing to wait for: with `floating_ok` that is success.
static int16_t ata_wait_clear(uint8_t busy, uint16_t limit_ms, int16_t floating_ok, uint8_t *st) {
  ATA_TIMER t;
  uint8_t s;
  ata_timer_start(&t, limit_ms);
  for (;;) {
    s = ata_alt_status();
    *st = s;
    if (ata_floats(s)) return floating_ok ? 0 : REG_EC_BUS_FLOATS;
    if (!(s & busy)) return 0;
    if (!ata_timer_next(&t)) return REG_EC_TIMEOUT;
  }
}

// Until BSY clears (and DRQ too, with `want_no_drq`): the device ready with
// data or done.
static int16_t ata_poll(int16_t want_no_drq, uint8_t *st) {
  return ata_wait_clear((uint8_t)(ST_BSY | (want_no_drq ? ST_DRQ : 0)), REG_DRQ_LIMIT_MS, 0, st);
}

// Until the device has something to say after a command or a data block:
// its interrupt, or BSY clear when polling. Ends with the status register,
// which acknowledges the device's interrupt.
static int16_t ata_wait_device(uint8_t *st) {
  ATA_TIMER t;
  int16_t rc;
  uint8_t s;
  if (ata_irq_active()) {
    ata_timer_start(&t, REG_IRQ_LIMIT_MS);
    while (!ata_irq_seen) {
      if (!ata_timer_next(&t)) {
        // Say which: a device still busy, or one done that never told.
        *st = ata_alt_status();
        return (*st & ST_BSY) ? REG_EC_TIMEOUT : REG_EC_NO_INTERRUPT;
      }
      if (ata_irq_seen || !t.ms) continue;
      // Once a millisecond: a bus that floats, or a status with no bit at
      // all (device 0 answering for an absent device 1 ignores commands),
      // will never interrupt, so the bound need not be sat out.
      s = ata_alt_status();
      if (ata_floats(s)) {
        *st = s;
        return REG_EC_BUS_FLOATS;
      }
      if (s == ST_NOTHING) {
        *st = s;
        return REG_EC_NO_DEVICE;
      }
    }
    ata_irq_seen = 0;
    *st = ata_in(ATA_STATUS);
    if (!(*st & ST_BSY)) return 0;
  }
  rc = ata_poll(0, st);
  if (rc) return rc;
  *st = ata_in(ATA_STATUS);
  return 0;
}

// With reg_atapi_delay_flag set, three changes of the BIOS tick count pass
// before an ATAPI device is looked at.
static void ata_atapi_delay(int16_t dev) {
  uint32_t last, now;
  int16_t changes = 0;
  uint16_t ms = 0;
  if (!reg_atapi_delay_flag || reg_config_info[dev] != DEVICE_ATAPI) return;
  last = pc_bios_ticks();
  while (changes < 3 && ms < ATA_TICK_DELAY_LIMIT_MS) {
    pc_delay_ms(1);
    ms++;
    now = pc_bios_ticks();
    if (now != last) {
      changes++;
      last = now;
    }
  }
}

// ------------------------------------------------------------ interrupts

// The status read acknowledges the device before the EOIs: on a
// level-triggered line (qemu's PC sets IRQ 10 and 11 so, for PCI) INTRQ
// would otherwise raise the interrupt again at once, for ever. It is the
// status of the channel this IRQ belongs to, so the line stays masked from
// int_enable_irq until pio_set_iobase_addr names that channel: the callers
// enable the IRQ before they set its base, and an INTRQ already pending
// then would find no status to read (or the channel probed before).
static void ata_irq_handler(void) {
  uint16_t port = ata_irq_status_port;
  ata_irq_seen = 1;
  if (port) (void)pc_inb(port);
  pc_outb(PIC2_CMD, PIC_EOI);
  pc_outb(PIC1_CMD, PIC_EOI);
}

static uint8_t ata_irq_vector(int16_t irq) { return (uint8_t)(IRQ8_VECTOR + irq - 8); }

int16_t int_enable_irq(int16_t irqNum) {
  uint8_t bit, mask;
  // Whatever happens, a handler installed before is taken out first.
  if (ata_irq_active()) int_disable_irq();
  if (irqNum < 8 || irqNum > 15) return 1;
  ata_devctl = 0;
  // Without device interrupts (the Linux PC) the driver polls; to its
  // caller that is the same.
  if (!pc_device_irqs()) return 0;

  bit = (uint8_t)(1 << (irqNum - 8));
  ata_irq_seen = 0;
  pc_disable();
  ata_irq_status_port = 0;
  ata_old_vector = pc_getvect(ata_irq_vector(irqNum));
  pc_setvect(ata_irq_vector(irqNum), pc_handler_vector(ata_irq_handler));
  // The line itself is masked until its channel is known (above).
  mask = pc_inb(PIC2_MASK);
  ata_old_slave_mask = (uint8_t)(mask & bit);
  if (!ata_old_slave_mask) pc_outb(PIC2_MASK, (uint8_t)(mask | bit));
  ata_old_cascade_mask = 0;
  ata_irq_unmask_due = 1;
  ata_irq_num = irqNum;
  pc_enable();
  return 0;
}

static void ata_irq_unmask(void) {
  uint8_t bit = (uint8_t)(1 << (ata_irq_num - 8)), mask;
  pc_disable();
  mask = pc_inb(PIC2_MASK);
  pc_outb(PIC2_MASK, (uint8_t)(mask & ~bit));
  mask = pc_inb(PIC1_MASK);
  ata_old_cascade_mask = (uint8_t)(mask & PIC_CASCADE_BIT);
  if (ata_old_cascade_mask) pc_outb(PIC1_MASK, (uint8_t)(mask & ~PIC_CASCADE_BIT));
  ata_irq_unmask_due = 0;
  pc_enable();
}

// Masks are put back as they were, not simply set: the BIOS may serve a
// disk on the same IRQ and needs it unmasked.
int16_t int_disable_irq(void) {
  uint8_t bit, mask;
  if (!ata_irq_active()) return 0;
  bit = (uint8_t)(1 << (ata_irq_num - 8));
  pc_disable();
  // The line was masked while it was hooked; unmasked only if it was before.
  if (ata_irq_unmask_due) {
    if (!ata_old_slave_mask) {
      mask = pc_inb(PIC2_MASK);
      pc_outb(PIC2_MASK, (uint8_t)(mask & ~bit));
    }
  } else if (ata_old_slave_mask) {
    mask = pc_inb(PIC2_MASK);
    pc_outb(PIC2_MASK, (uint8_t)(mask | bit));
  }
  if (ata_old_cascade_mask) {
    mask = pc_inb(PIC1_MASK);
    pc_outb(PIC1_MASK, (uint8_t)(mask | PIC_CASCADE_BIT));
  }
  pc_setvect(ata_irq_vector(ata_irq_num), ata_old_vector);
  ata_irq_num = -1;
  ata_irq_unmask_due = 0;
  ata_irq_status_port = 0;
  ata_irq_seen = 0;
  ata_devctl = 0;
  pc_enable();
  return 0;
}

// -------------------------------------------------------------- channel

// What the driver knows of the bus (the device on it, the ones that hang)
// holds as long as the channel stays the same.
void pio_set_iobase_addr(uint16_t base1, uint16_t base2) {
  if (base1 != ata_base1 || base2 != ata_base2) {
    ata_cur_dev = -1;
    ata_stuck = 0;
    ata_known_kind[0] = ata_known_kind[1] = DEVICE_UNKNOWN;
  }
  ata_base1 = base1;
  ata_base2 = base2;
  ata_devctl = 0;
  // One word store: the handler sees the old port or the new one.
  if (ata_irq_active()) {
    ata_irq_status_port = (uint16_t)(base1 + ATA_STATUS);
    if (ata_irq_unmask_due) ata_irq_unmask();
  }
}

// Device selection: the device on the bus must show BSY=0 and DRQ=0 before
// the Device register is written (within `limit_ms`; a bus that floats has
// nobody to wait for), and the status is valid only 400 ns after it. A
// device that sat out a bound is not waited for again. One that still
// shows BSY or DRQ is not written to at all: it may miss the write and go
// on driving the bus, so the other device is not reached past it (the
// result is then REG_EC_TIMEOUT and nothing is written); only a reset gets
// past it. The register is written every time, even for the device the
// driver selected last: the BIOS may have selected another one in between
// (a disk on the channel, for DOS's file reads). Otherwise returns the
// wait's result.
static int16_t ata_select_within(int16_t dev, uint8_t bits, uint16_t limit_ms) {
  int16_t rc = 0;
  uint8_t st;
  uint8_t on_bus = (uint8_t)(ata_cur_dev < 0 ? ATA_STUCK_UNKNOWN : 1 << ata_cur_dev);
  if (!(ata_stuck & on_bus)) {
    rc = ata_wait_clear(ST_BSY | ST_DRQ, limit_ms, 1, &st);
    if (rc) ata_stuck |= on_bus;
  }
  if (ata_stuck & on_bus) {
    st = ata_alt_status();
    if (!ata_floats(st) && (st & (ST_BSY | ST_DRQ))) return REG_EC_TIMEOUT;
  }
  ata_out(ATA_DEVICE, (uint8_t)(DEV_OBSOLETE | (dev << DEV_SHIFT) | bits));
  ata_settle();
  ata_cur_dev = dev;
  return rc;
}

static int16_t ata_select(int16_t dev, uint8_t bits) {
  return ata_select_within(dev, bits, REG_SELECT_LIMIT_MS);
}

// Selects `dev` for a command and waits until it is neither BSY nor DRQ.
static int16_t ata_select_ready(int16_t dev, uint8_t bits) {
  uint8_t st;
  int16_t rc = ata_select(dev, bits);
  if (rc) return rc;
  rc = ata_wait_clear(ST_BSY | ST_DRQ, REG_SELECT_LIMIT_MS, 0, &st);
  if (rc == REG_EC_TIMEOUT) ata_stuck |= (uint8_t)(1 << dev);
  return rc;
}

// The kind a device's signature shows.
static int16_t ata_signature_kind(uint8_t st, uint8_t mid, uint8_t high) {
  if (mid == SIG_ATAPI_MID && high == SIG_ATAPI_HIGH) return DEVICE_ATAPI;
  if (mid == 0xFF && high == 0xFF) return DEVICE_NONE;  // the answer for a missing device
  if (mid == 0x00 && high == 0x00 && (st & ST_DRDY) && !(st & ST_DRQ)) return DEVICE_ATA;
  return DEVICE_UNKNOWN;
}

// SRST pulse, then BSY clear on each device in `wait_mask` (bit 0: device
// 0), each within the reset bound; rc[dev] is each one's result, and the
// result is the channel's: nonzero when any of them did not come back.
//
// The reset selects device 0 (each device clears its DEV bit), but qemu's
// and Bochs' channels keep the selection over it, so device 0 is selected
// before the pulse too, unless the device on the bus is busy. Each
// device's signature is taken the moment its BSY clears, into
// ata_reset_kind: device 0's before device 1 is selected, which a device 1
// that never leaves the reset would forbid. Device 1 is looked at only
// once device 0 is done: while device 0 shows BSY it may miss a write of
// the Device register and go on driving the bus, so a device 1 behind a
// device 0 that hangs is not reached (ATA_EC_NOT_REACHED).
enum { ATA_EC_NOT_REACHED = -1 };
static int16_t ata_pulse_reset(int16_t wait_mask, int16_t delay_dev, int16_t rc[2]) {
  int16_t dev, result = 0;
  uint8_t st;
  // No wait for the device on the bus: the pulse ends whatever it does.
  (void)ata_select_within(0, 0, 0);
  ata_set_devctl(DC_SRST);
  pc_delay_ms(ATA_SRST_HOLD_MS);
  ata_set_devctl(0);
  ata_cur_dev = 0;
  ata_stuck = 0;
  pc_delay_ms(ATA_SRST_SETTLE_MS);
  if (delay_dev >= 0) ata_atapi_delay(delay_dev);
  rc[0] = rc[1] = 0;
  ata_reset_kind[0] = ata_reset_kind[1] = DEVICE_UNKNOWN;
  for (dev = 0; dev < 2; dev++) {
    if (!(wait_mask & (1 << dev))) continue;
    if (dev == 1) {
      if (rc[0] == REG_EC_TIMEOUT) {
        rc[1] = ATA_EC_NOT_REACHED;
        break;
      }
      ata_select_within(1, 0, REG_RESET_LIMIT_MS);
    }
    rc[dev] = ata_wait_clear(ST_BSY, REG_RESET_LIMIT_MS, 0, &st);
    if (rc[dev] == REG_EC_TIMEOUT) ata_stuck |= (uint8_t)(1 << dev);
    if (rc[dev] == REG_EC_BUS_FLOATS) ata_reset_kind[dev] = DEVICE_NONE;
    if (!rc[dev])
      ata_reset_kind[dev] = ata_signature_kind(st, ata_in(ATA_LBA_MID), ata_in(ATA_LBA_HIGH));
    if (rc[dev] && !result) result = rc[dev];
  }
  return result;
}

// Something holds the position: its registers keep what is written, or it
// is busy (and may not be written), without being a floating bus. `sig`
// gets the kind its registers show before any reset: a device's signature
// from power-on, if nothing was written since.
static int16_t ata_present(int16_t dev, int16_t *sig) {
  uint8_t st, count, low;
  *sig = DEVICE_UNKNOWN;
  ata_select(dev, 0);
  st = ata_alt_status();
  if (ata_floats(st)) return 0;
  if (st & (ST_BSY | ST_DRQ)) return 1;
  *sig = ata_signature_kind(st, ata_in(ATA_LBA_MID), ata_in(ATA_LBA_HIGH));
  ata_out(ATA_COUNT, 0x55);
  ata_out(ATA_LBA_LOW, 0xAA);
  ata_out(ATA_COUNT, 0xAA);
  ata_out(ATA_LBA_LOW, 0x55);
  ata_out(ATA_COUNT, 0x55);
  ata_out(ATA_LBA_LOW, 0xAA);
  count = ata_in(ATA_COUNT);
  low = ata_in(ATA_LBA_LOW);
  return count == 0x55 && low == 0xAA;
}

int16_t reg_config(void) {
  int16_t dev, found = 0, mask = 0, sig[2], rc[2];
  reg_config_info[0] = DEVICE_NONE;
  reg_config_info[1] = DEVICE_NONE;
  for (dev = 0; dev < 2; dev++) {
    if (ata_present(dev, &sig[dev])) mask |= (int16_t)(1 << dev);
    // Only the ATAPI signature stands out from what commands leave behind.
    if (sig[dev] == DEVICE_ATAPI) ata_known_kind[dev] = DEVICE_ATAPI;
  }
  // An empty channel is done here, before any reset and its waits.
  if (!mask) return 0;
  ata_pulse_reset(mask, -1, rc);
  for (dev = 0; dev < 2; dev++) {
    if (!(mask & (1 << dev))) continue;
    if (rc[dev] == ATA_EC_NOT_REACHED) {
      // Behind a device 0 that hangs: what it showed when it could be read.
      reg_config_info[dev] = ata_known_kind[dev] == DEVICE_ATAPI ? DEVICE_ATAPI
                             : sig[dev] == DEVICE_NONE            ? DEVICE_NONE
                                                                  : DEVICE_UNKNOWN;
    } else if (rc[dev] == REG_EC_TIMEOUT) {
      // A device that never leaves the reset shows no signature: of
      // unknown kind, whatever it showed before.
      reg_config_info[dev] = DEVICE_UNKNOWN;
    } else {
      reg_config_info[dev] = ata_reset_kind[dev];
      if (reg_config_info[dev] != DEVICE_UNKNOWN) ata_known_kind[dev] = reg_config_info[dev];
    }
    if (reg_config_info[dev] != DEVICE_NONE) found++;
  }
  // Device 0 back on the bus; a device that hangs is not written past.
  ata_select(0, 0);
  return found;
}

// The result is the channel's: 0 when every device on it came back from
// the reset and `devRtrn` is selected.
int16_t reg_reset(int16_t skipFlag, int16_t devRtrn) {
  int16_t dev, mask = 0, result, rc[2] = {0, 0};
  uint8_t st;
  memset(&reg_cmd_info, 0, sizeof reg_cmd_info);
  if (devRtrn < 0 || devRtrn > 1) return ata_fail(REG_EC_ARGUMENT);
  for (dev = 0; dev < 2; dev++)
    if (reg_config_info[dev] != DEVICE_NONE || dev == devRtrn) mask |= (int16_t)(1 << dev);
  if (!skipFlag) {
    result = ata_pulse_reset(mask, devRtrn, rc);
  } else {
    // No pulse: each device's own reset (power-on, DEVICE RESET) to end,
    // device 0 first, as after the pulse.
    result = 0;
    for (dev = 0; dev < 2 && !result; dev++) {
      if (!(mask & (1 << dev))) continue;
      ata_select(dev, 0);
      result = ata_wait_clear(ST_BSY, REG_RESET_LIMIT_MS, 0, &st);
      if (result == REG_EC_TIMEOUT) ata_stuck |= (uint8_t)(1 << dev);
    }
  }
  st = ata_alt_status();
  reg_cmd_info.st = st;
  if (result) return ata_fail(result);
  ata_select(devRtrn, 0);
  st = ata_alt_status();
  reg_cmd_info.st = st;
  if (ata_floats(st)) return ata_fail(REG_EC_BUS_FLOATS);
  if (st & ST_BSY) return ata_fail(REG_EC_TIMEOUT);
  return 0;
}

// ---------------------------------------------------------------- commands

// A data-in phase the driver gave up (too much data, no interrupt) is read
// to its end and the data thrown away: a device left with DRQ could be got
// past only by writing the Device register in its data phase or by a reset
// in the middle of it. Each DRQ block is the byte count's (a packet
// command) or one sector; the whole is bounded, and so is each wait. A
// data-out phase is never ended so: the device would take made-up data.
enum { ATA_DRAIN_LIMIT_BYTES = 0x20000L };
static void ata_drain(int16_t packet, uint8_t st) {
  uint32_t moved = 0;
  uint16_t words, i;
  uint8_t reason;
  while (!ata_floats(st) && (st & (ST_BSY | ST_DRQ | ST_ERR | ST_DF)) == ST_DRQ) {
    if (packet) {
      reason = ata_in(ATA_COUNT);
      if ((reason & (IR_COD | IR_IO)) != IR_IO) return;
      words = (uint16_t)(ata_in(ATA_LBA_MID) | (ata_in(ATA_LBA_HIGH) << 8));
      if (!words) return;
      words = (uint16_t)((words + 1U) / 2U);
    } else {
      words = 256;
    }
    moved += (uint32_t)words * 2UL;
    if (moved > ATA_DRAIN_LIMIT_BYTES) return;
    ata_irq_seen = 0;
    for (i = 0; i < words; i++) (void)pc_inw(ata_base1);
    ata_settle();
    if (ata_poll(0, &st)) return;
    st = ata_in(ATA_STATUS);
  }
}

// Ends a command: its status, and the error register when ERR is set.
// `packet`: a packet command's data phase, else an ATA command's data-in.
static int16_t ata_end_of(int16_t packet, uint8_t st, int16_t ec) {
  reg_cmd_info.st = st;
  if (!ec && (st & (ST_ERR | ST_DF))) ec = REG_EC_DEVICE_ERROR;
  if (st != ST_FLOATING && (st & ST_ERR)) reg_cmd_info.er = ata_in(ATA_ERROR);
  if (ec && !ata_floats(st) && (st & (ST_BSY | ST_DRQ)) == ST_DRQ) {
    ata_drain(packet, st);
    st = ata_alt_status();
  }
  // A device left busy, or with a data phase the driver gave up, is not
  // waited for again before the next selection: it would not end.
  if (ec && !ata_floats(st) && (st & (ST_BSY | ST_DRQ)) && ata_cur_dev >= 0)
    ata_stuck |= (uint8_t)(1 << ata_cur_dev);
  return ata_fail(ec);
}
static int16_t ata_end(uint8_t st, int16_t ec) { return ata_end_of(0, st, ec); }
static int16_t ata_end_packet(uint8_t st, int16_t ec) { return ata_end_of(1, st, ec); }

int16_t reg_pio_data_in_lba(int16_t dev, int16_t cmd, uint16_t fr, uint16_t sc, uint32_t lba,
                            uint16_t seg, uint16_t off, int16_t numSect, int16_t multiCnt) {
  int16_t rc, left, per_block, n;
  uint32_t end;
  uint8_t st;

  memset(&reg_cmd_info, 0, sizeof reg_cmd_info);
  reg_cmd_info.cmd = (uint8_t)cmd;
  if (dev < 0 || dev > 1 || numSect <= 0) return ata_fail(REG_EC_ARGUMENT);
  end = (uint32_t)off + (uint32_t)numSect * 512UL;
  if (end > 0x10000UL) return ata_fail(REG_EC_ARGUMENT);
  per_block = multiCnt > 1 ? multiCnt : 1;

  // The identify commands take no address: their LBA and head bits are
  // reserved.
  rc = ata_select_ready(dev, (cmd == ATA_CMD_IDENTIFY_PACKET_DEVICE || cmd == ATA_CMD_IDENTIFY_DEVICE)
                                 ? (uint8_t)0
                                 : (uint8_t)(DEV_LBA | ((lba >> 24) & 0x0F)));
  if (rc) return ata_fail(rc);
  ata_set_devctl(0);
  ata_out(ATA_ERROR, (uint8_t)fr);
  ata_out(ATA_COUNT, (uint8_t)sc);
  ata_out(ATA_LBA_LOW, (uint8_t)lba);
  ata_out(ATA_LBA_MID, (uint8_t)(lba >> 8));
  ata_out(ATA_LBA_HIGH, (uint8_t)(lba >> 16));
  ata_irq_seen = 0;
  ata_out(ATA_STATUS, (uint8_t)cmd);
  ata_settle();
  ata_atapi_delay(dev);

  for (left = numSect; left > 0; left = (int16_t)(left - n)) {
    rc = ata_wait_device(&st);
    if (rc) return ata_end(st, rc);
    if (st & (ST_ERR | ST_DF)) return ata_end(st, REG_EC_DEVICE_ERROR);
    if (!(st & ST_DRQ)) return ata_end(st, REG_EC_NO_DRQ);
    n = left < per_block ? left : per_block;
    ata_irq_seen = 0;
    pc_insw(ata_base1, seg, off, (uint16_t)(n * 256));
    off = (uint16_t)(off + n * 512);
    reg_cmd_info.totalBytesXfer += (uint32_t)n * 512UL;
    ata_settle();
  }
  // After the last block the device ends the command without an interrupt.
  rc = ata_poll(0, &st);
  if (rc) return ata_end(st, rc);
  st = ata_in(ATA_STATUS);
  if (st & ST_DRQ) return ata_end(st, REG_EC_EXTRA_DRQ);
  return ata_end(st, 0);
}

// One DRQ block of a packet command's data: one string transfer, and one
// word more for an odd last byte.
static void ata_move(int16_t dir, uint16_t seg, uint16_t off, uint16_t bytes) {
  uint16_t words = (uint16_t)(bytes / 2);
  uint16_t last = (uint16_t)(off + bytes - 1);
  if (dir == 0) {
    if (words) pc_insw(ata_base1, seg, off, words);
    if (bytes & 1) pc_pokeb(seg, last, (uint8_t)pc_inw(ata_base1));
  } else {
    if (words) pc_outsw(ata_base1, seg, off, words);
    if (bytes & 1) pc_outw(ata_base1, pc_peekb(seg, last));
  }
}

static int16_t ata_packet(int16_t dev, uint16_t cpbc, uint16_t pseg, uint16_t poff, int16_t dir,
                          int32_t dpbc, uint16_t dseg, uint16_t doff) {
  int32_t limit, most;
  uint32_t total = 0;
  uint16_t n;
  uint8_t st, reason;
  int16_t rc;

  reg_cmd_info.cmd = ATA_CMD_PACKET;
  if (dev < 0 || dev > 1 || (dir != REG_DIR_DATA_IN && dir != REG_DIR_DATA_OUT) ||
      (cpbc != ATAPI_PACKET_BYTES && cpbc != 16) || dpbc < 0)
    return ata_fail(REG_EC_ARGUMENT);
  most = reg_atapi_max_bytes;
  if (most > (int32_t)(0x10000UL - doff)) most = (int32_t)(0x10000UL - doff);
  limit = dpbc > 0xFFFE ? 0xFFFE : dpbc;
  if (limit > most) limit = most;

  rc = ata_select_ready(dev, 0);
  if (rc) return ata_fail(rc);
  ata_set_devctl(0);
  ata_out(ATA_ERROR, 0);  // PIO, no overlap
  ata_out(ATA_LBA_MID, (uint8_t)limit);
  ata_out(ATA_LBA_HIGH, (uint8_t)(limit >> 8));
  ata_out(ATA_STATUS, ATA_CMD_PACKET);
  ata_settle();
  ata_atapi_delay(dev);

  // The packet goes at the first DRQ: within 50 us, 3 ms or 10 ms as the
  // device's DRQ type says, with an interrupt for the interrupt type, which
  // the status read acknowledges. So this wait polls.
  rc = ata_poll(0, &st);
  if (rc) return ata_end_packet(st, rc);
  st = ata_in(ATA_STATUS);
  if (st & (ST_ERR | ST_DF)) return ata_end_packet(st, REG_EC_DEVICE_ERROR);
  if (!(st & ST_DRQ)) return ata_end_packet(st, REG_EC_NO_DRQ);
  reason = ata_in(ATA_COUNT);
  if ((reason & (IR_COD | IR_IO)) != IR_COD) return ata_end_packet(st, REG_EC_REASON);
  ata_irq_seen = 0;
  pc_outsw(ata_base1, pseg, poff, (uint16_t)(cpbc / 2));

  for (;;) {
    ata_settle();
    rc = ata_wait_device(&st);
    if (rc) return ata_end_packet(st, rc);
    if (st & (ST_ERR | ST_DF)) return ata_end_packet(st, REG_EC_DEVICE_ERROR);
    // The end of the command is BSY=0, DRQ=0 and no ERR. IO=1 and CoD=1
    // there are the device's duty; a drive that leaves its data phase's
    // reason still took the command.
    if (!(st & ST_DRQ)) return ata_end_packet(st, 0);
    reason = ata_in(ATA_COUNT);
    if (reason & IR_COD) return ata_end_packet(st, REG_EC_REASON);
    if (((reason & IR_IO) ? REG_DIR_DATA_IN : REG_DIR_DATA_OUT) != dir)
      return ata_end_packet(st, REG_EC_DIRECTION);
    n = (uint16_t)(ata_in(ATA_LBA_MID) | (ata_in(ATA_LBA_HIGH) << 8));
    if (n == 0 || (int32_t)n > limit) return ata_end_packet(st, REG_EC_BYTE_COUNT);
    if ((int32_t)(total + n) > most) return ata_end_packet(st, REG_EC_TOO_MUCH);
    ata_irq_seen = 0;
    ata_move(dir, dseg, (uint16_t)(doff + total), n);
    total += n;
    reg_cmd_info.totalBytesXfer = total;
  }
}

int16_t reg_packet(int16_t dev, uint16_t cpbc, uint16_t pseg, uint16_t poff, int16_t dir,
                   int32_t dpbc, uint16_t dseg, uint16_t doff) {
  int16_t rc;
  memset(&reg_cmd_info, 0, sizeof reg_cmd_info);
  rc = ata_packet(dev, cpbc, pseg, poff, dir, dpbc, dseg, doff);
  reg_atapi_max_bytes = REG_ATAPI_MAX_BYTES_DEFAULT;
  return rc;
}
