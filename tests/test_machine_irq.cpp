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
