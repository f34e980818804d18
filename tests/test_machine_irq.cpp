// SPDX-License-Identifier: GPL-2.0-or-later
// Device interrupts of the software PC: IRQ 8-15 through the slave 8259 to
// vectors 70h-77h, on a rising edge, only while unmasked and with IF set,
// one at a time until the handler acknowledges.
#include <gtest/gtest.h>

#include <string>

#include "machine/machine.h"
#include "pc/pc.h"

using namespace kestrivo::machine;

namespace {

int calls;
bool acknowledge = true;
void device_handler() {
  ++calls;
  if (acknowledge) {
    pc_outb(0xA0, 0x20);
    pc_outb(0x20, 0x20);
  }
}

struct IrqFixture : ::testing::Test {
  Machine m;
  MachineScope scope{m};
  void SetUp() override {
    calls = 0;
    acknowledge = true;
    for (uint8_t v = 0x70; v < 0x78; ++v) pc_setvect(v, pc_handler_vector(device_handler));
  }
  void unmask(int irq) { pc_outb(0xA1, uint8_t(pc_inb(0xA1) & ~(1 << (irq - 8)))); }
};

TEST_F(IrqFixture, DeliveredAtTheNextServiceCallOnlyWhenUnmaskedAndEnabled) {
  // The BIOS leaves only the hard disk's IRQ 14 enabled on the slave.
  EXPECT_EQ(m.pics().slave().mask(), 0xBF);
  m.set_irq(14, true);
  EXPECT_EQ(calls, 0);  // between instructions, not inside set_irq
  pc_inb(0x80);
  EXPECT_EQ(calls, 1);

  m.set_irq(15, true);  // masked: requested, not delivered
  pc_inb(0x80);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.pics().slave().requests() & 0x80, 0x80);
  unmask(15);
  pc_inb(0x80);
  EXPECT_EQ(calls, 2);

  pc_disable();
  m.set_irq(14, false);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_EQ(calls, 2);
  pc_enable();
  pc_inb(0x80);
  EXPECT_EQ(calls, 3);
}

TEST_F(IrqFixture, OnlyARisingEdgeRequests) {
  m.set_irq(14, true);
  pc_inb(0x80);
  m.set_irq(14, true);  // still high: no new edge
  pc_inb(0x80);
  EXPECT_EQ(calls, 1);
  m.set_irq(14, false);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_EQ(calls, 2);
}

TEST_F(IrqFixture, UnacknowledgedInterruptBlocksItsLevelUntilEndOfInterrupt) {
  acknowledge = false;
  unmask(15);
  m.set_irq(14, true);
  pc_inb(0x80);
  m.set_irq(15, true);
  m.set_irq(14, false);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(m.pics().slave().in_service(), 0x40);
  EXPECT_EQ(m.pics().master().in_service(), 0x04);  // the cascade is in service on the master
  acknowledge = true;
  pc_outb(0xA0, 0x20);
  pc_outb(0x20, 0x20);
  pc_inb(0x80);
  EXPECT_EQ(calls, 3);  // both waiting requests, one after the other
}

TEST_F(IrqFixture, VectorsFollowTheIrqAndThePreviousHandlerCanBeCalled) {
  static int which;
  which = -1;
  pc_setvect(0x76, pc_handler_vector([] { which = 14; pc_outb(0xA0, 0x20); pc_outb(0x20, 0x20); }));
  pc_setvect(0x72, pc_handler_vector([] { which = 10; pc_outb(0xA0, 0x20); pc_outb(0x20, 0x20); }));
  unmask(10);
  m.set_irq(10, true);
  pc_inb(0x80);
  EXPECT_EQ(which, 10);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_EQ(which, 14);
  // Calling a vector as an interrupt would keeps the caller's flags.
  pc_call_vector(pc_getvect(0x72));
  EXPECT_EQ(which, 10);
  EXPECT_TRUE(m.vectors().interrupts_enabled());
}

// Taking an interrupt clears IF until the handler's return, so a request of
// higher priority that comes meanwhile waits for it, as on a PC.
TEST_F(IrqFixture, AHandlerRunsWithInterruptsOffAndAHigherRequestWaitsForItsReturn) {
  static std::string order;
  static bool enabled_inside;
  order.clear();
  enabled_inside = true;
  pc_setvect(0x76, pc_handler_vector([] {
    order += "14(";
    enabled_inside = current_machine()->vectors().interrupts_enabled();
    current_machine()->set_irq(10, true);  // higher than 14 on the slave
    pc_inb(0x80);
    pc_outb(0xA0, 0x20);
    pc_outb(0x20, 0x20);
    order += ")";
  }));
  pc_setvect(0x72, pc_handler_vector([] { order += "10"; pc_outb(0xA0, 0x20); pc_outb(0x20, 0x20); }));
  unmask(10);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_FALSE(enabled_inside);
  EXPECT_EQ(order, "14()10");
  EXPECT_TRUE(m.vectors().interrupts_enabled());
}

// Through the ELCR (4D0h, 4D1h) a line is level-triggered: it requests for
// as long as it is high, so a handler that ends its interrupt with the line
// still high is entered again, and one held high for ever is a hang the
// machine names. IRQ 0, 1, 2, 8 and 13 stay edge-triggered.
TEST_F(IrqFixture, LevelTriggeredLinesRequestWhileHigh) {
  pc_outb(0x4D0, 0xFF);
  pc_outb(0x4D1, 0xFF);
  EXPECT_EQ(pc_inb(0x4D0), 0xF8);
  EXPECT_EQ(pc_inb(0x4D1), 0xDE);
  pc_outb(0x4D0, 0x00);
  pc_outb(0x4D1, 0x04);  // IRQ 10
  unmask(10);
  static Machine *machine;
  static int lowered_after;
  machine = &m;
  lowered_after = 3;
  // The device lowers the line on the third entry.
  pc_setvect(0x72, pc_handler_vector([] {
    if (++calls == lowered_after) machine->set_irq(10, false);
    pc_outb(0xA0, 0x20);
    pc_outb(0x20, 0x20);
  }));
  m.set_irq(10, true);
  pc_inb(0x80);
  EXPECT_EQ(calls, 3);
  // Edge-triggered as before on a line the ELCR leaves alone.
  calls = 0;
  m.set_irq(14, true);
  pc_inb(0x80);
  pc_inb(0x80);
  EXPECT_EQ(calls, 1);
  // Masked, a level request waits and is taken once unmasked; gone if the
  // line falls first.
  calls = 0;
  lowered_after = 1;
  pc_outb(0xA1, uint8_t(pc_inb(0xA1) | 0x04));
  m.set_irq(10, true);
  m.set_irq(10, false);
  unmask(10);
  pc_inb(0x80);
  EXPECT_EQ(calls, 0);
  // Never lowered: a fault, not a machine that spins for ever.
  lowered_after = -1;
  EXPECT_THROW(
      {
        m.set_irq(10, true);
        pc_inb(0x80);
      },
      RunEnded);
  EXPECT_EQ(m.run().outcome(), Outcome::fault);
}

TEST(MachineIrq, CallingAVectorThatHoldsNoHandlerIsAFault) {
  Machine m;
  MachineScope scope(m);
  EXPECT_THROW(pc_call_vector(0x12345678), RunEnded);
  EXPECT_EQ(m.run().outcome(), Outcome::fault);
}

TEST(MachineIrq, MachineWithoutDeviceInterruptsSaysSoAndDeliversNone) {
  Machine m(MachineOptions{.device_irqs = false});
  MachineScope scope(m);
  calls = 0;
  pc_setvect(0x76, pc_handler_vector(device_handler));
  EXPECT_EQ(pc_device_irqs(), 0);
  m.set_irq(14, true);
  pc_inb(0x80);
  EXPECT_EQ(calls, 0);
}

}  // namespace
