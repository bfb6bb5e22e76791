// The 8259 pair and the edge/level registers: the initialisation sequence
// the driver writes, masks, end of interrupt, register read select, the
// cascade, and the ordered port-write log.
#include <gtest/gtest.h>

#include <vector>

#include "platform/chipset.h"
#include "sim/devices/interrupt_controllers.h"
#include "sim/devices/pic8259.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

using sim::devices::InterruptControllers;
using sim::devices::Pic8259;
using sim::testing::In8;
using sim::testing::Out8;
using Step = Pic8259::InitStep;
namespace port = chipset::port;

// Bit 4 marks a command byte as ICW1 and bit 0 announces an ICW4. Bit 1 is clear, which means
// cascaded, so an ICW3 is expected too.
constexpr uint8_t kIcw1CascadeIcw4 = 0x11;
constexpr uint8_t kIcw4X86 = 0x01;
constexpr uint8_t kNonSpecificEoi = 0x20;
constexpr uint8_t kSpecificEoi = 0x60;  // | line
constexpr uint8_t kReadIrr = 0x0A;
constexpr uint8_t kReadIsr = 0x0B;

class PicPair : public ::testing::Test {
 protected:
  // The controller programming of the legacy-interrupt service at start-up:
  // bases 0x58 and 0x70, slave on master line 2, 8086 mode.
  void ProgramLikeTheDriver(uint8_t masterBase = 0x58, uint8_t slaveBase = 0x70) {
    // The order is fixed: after ICW1 the chip takes the following data-port writes as ICW2, ICW3
    // and ICW4. ICW3 differs by role: the master gets a bit mask of its cascade lines (1 << 2 =
    // 0x04), the slave its line number, 2.
    Out8(pics, cpu.p0, port::kPic1Command, kIcw1CascadeIcw4);
    Out8(pics, cpu.p0, port::kPic1Data, masterBase);
    Out8(pics, cpu.p0, port::kPic1Data, 0x04);
    Out8(pics, cpu.p0, port::kPic1Data, kIcw4X86);
    Out8(pics, cpu.p0, port::kPic2Command, kIcw1CascadeIcw4);
    Out8(pics, cpu.p0, port::kPic2Data, slaveBase);
    Out8(pics, cpu.p0, port::kPic2Data, 0x02);
    Out8(pics, cpu.p0, port::kPic2Data, kIcw4X86);
  }
  // Call this only after both sequences are complete; until then a data-port write is consumed as
  // the next initialisation word instead of the mask.
  void SetMasks(uint8_t master, uint8_t slave) {
    Out8(pics, cpu.p0, port::kPic1Data, master);
    Out8(pics, cpu.p0, port::kPic2Data, slave);
  }

  // gtest builds a new fixture for each test, so the controllers and their write log start fresh
  // every time.
  sim::testing::TwoProcessors cpu;
  InterruptControllers pics;
};

TEST_F(PicPair, DriverInitialisationSequenceProgramsBothControllers) {
  ProgramLikeTheDriver();
  for (const Pic8259* pic : {&pics.master(), &pics.slave()}) {
    EXPECT_EQ(pic->init_step(), Step::kOperational);
    EXPECT_EQ(pic->completed_initializations(), 1u);
    EXPECT_EQ(pic->icw4(), kIcw4X86);
    EXPECT_EQ(pic->mask(), 0u) << "ICW1 clears the mask";
  }
  EXPECT_EQ(pics.master().vector_base(), 0x58);
  EXPECT_EQ(pics.slave().vector_base(), 0x70);
  EXPECT_EQ(pics.master().icw3(), 0x04);
  EXPECT_EQ(pics.slave().icw3(), 0x02);

  // Then SetMode (protected, all masked, all edge): four writes in order.
  SetMasks(0xFF, 0xFF);
  Out8(pics, cpu.p0, port::kElcr1, 0x00);
  Out8(pics, cpu.p0, port::kElcr2, 0x00);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Data), 0xFF);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic2Data), 0xFF);

  // Eight initialisation writes, two masks and two edge/level writes make twelve. The two mask
  // reads just above must leave no entry.
  const std::vector<std::pair<uint16_t, uint8_t>> expected = {
      {0x20, 0x11}, {0x21, 0x58}, {0x21, 0x04}, {0x21, 0x01}, {0xA0, 0x11},  {0xA1, 0x70},
      {0xA1, 0x02}, {0xA1, 0x01}, {0x21, 0xFF}, {0xA1, 0xFF}, {0x4D0, 0x00}, {0x4D1, 0x00}};
  ASSERT_EQ(pics.writes().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(pics.writes()[i].port, expected[i].first) << i;
    EXPECT_EQ(pics.writes()[i].value, expected[i].second) << i;
  }
}

TEST_F(PicPair, VectorBaseKeepsBits7To3Only) {
  // The low three bits of a vector come from the line number, so ICW2 loses them: 0x5F & 0xF8 =
  // 0x58 and 0x77 & 0xF8 = 0x70.
  ProgramLikeTheDriver(0x5F, 0x77);
  EXPECT_EQ(pics.master().vector_base(), 0x58);
  EXPECT_EQ(pics.slave().vector_base(), 0x70);
}

// One ICW1 value and the step the chip must report after each data write that follows; the length
// of the list is thus the number of data words this ICW1 asks for.
struct InitCase {
  uint8_t icw1;
  std::vector<Step> afterEachDataWrite;  // until operational
};

class PicInitSequence : public ::testing::TestWithParam<InitCase> {};

TEST_P(PicInitSequence, StepsFollowIcw1) {
  const InitCase& c = GetParam();
  Pic8259 pic;
  // This test drives a lone controller through its command and data entry points, without port
  // decoding or a partner.
  pic.WriteCommand(c.icw1);
  EXPECT_EQ(pic.init_step(), Step::kIcw2);
  // The first word becomes ICW2; its low three bits are clear, so the base reads back as exactly
  // 0x08.
  uint8_t word = 0x08;
  for (Step expected : c.afterEachDataWrite) {
    pic.WriteData(word++);
    EXPECT_EQ(pic.init_step(), expected);
  }
  EXPECT_EQ(pic.completed_initializations(), 1u);
  EXPECT_EQ(pic.vector_base(), 0x08);
  // The next data write is OCW1.
  pic.WriteData(0xA5);
  EXPECT_EQ(pic.mask(), 0xA5);
  // Had 0xA5 been taken as another ICW2, the base would now be 0xA0.
  EXPECT_EQ(pic.vector_base(), 0x08);
}

// Bit 1 of ICW1 drops ICW3 and a clear bit 0 drops ICW4. So 0x11 needs three data words, 0x13 and
// 0x10 need two, and 0x12 is finished after ICW2 alone.
INSTANTIATE_TEST_SUITE_P(
    Icw1, PicInitSequence,
    ::testing::Values(InitCase{0x11, {Step::kIcw3, Step::kIcw4, Step::kOperational}},  // cascade, ICW4
                      InitCase{0x13, {Step::kIcw4, Step::kOperational}},               // single, ICW4
                      InitCase{0x10, {Step::kIcw3, Step::kOperational}},               // cascade, no ICW4
                      InitCase{0x12, {Step::kOperational}}));                          // single, no ICW4

TEST_F(PicPair, Icw1ResetsMaskInServiceAndReadSelect) {
  ProgramLikeTheDriver();
  pics.RaiseIrq(1);
  // The vector is the base plus the line, 0x58 + 1. The acknowledge also sets an in-service bit,
  // which gives the later ICW1 something to clear.
  ASSERT_EQ(pics.Acknowledge(), 0x59);
  Out8(pics, cpu.p0, port::kPic1Command, kReadIsr);
  SetMasks(0xF0, 0x0F);
  ASSERT_TRUE(pics.master().reads_isr());

  // Only ICW1 is sent, so the master stays in mid-sequence and would take its next data write as a
  // vector base.
  Out8(pics, cpu.p0, port::kPic1Command, kIcw1CascadeIcw4);
  EXPECT_EQ(pics.master().init_step(), Step::kIcw2);
  EXPECT_EQ(pics.master().mask(), 0u);
  EXPECT_EQ(pics.master().isr(), 0u);
  EXPECT_FALSE(pics.master().reads_isr());
  EXPECT_EQ(pics.slave().mask(), 0x0F) << "the other controller is not touched";
}

TEST_F(PicPair, Ocw3SelectsIrrOrIsrForCommandPortReads) {
  ProgramLikeTheDriver();
  pics.RaiseIrq(3);
  pics.RaiseIrq(5);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Command), 0x28) << "IRR after initialisation";
  ASSERT_EQ(pics.Acknowledge(), 0x5B);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Command), 0x20);
  Out8(pics, cpu.p0, port::kPic1Command, kReadIsr);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Command), 0x08);
  Out8(pics, cpu.p0, port::kPic1Command, 0x08);  // OCW3 without a read command keeps the selection
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Command), 0x08);
  Out8(pics, cpu.p0, port::kPic1Command, kReadIrr);
  EXPECT_EQ(In8(pics, cpu.p0, port::kPic1Command), 0x20);
  EXPECT_EQ(pics.master().mask(), 0u) << "OCW3 is not a mask write";
}

TEST_F(PicPair, InServiceLineHoldsBackLowerPriorityUntilEoi) {
  ProgramLikeTheDriver();
  SetMasks(0x00, 0x00);
  pics.RaiseIrq(5);
  pics.RaiseIrq(3);
  EXPECT_EQ(pics.Acknowledge(), 0x5B) << "line 3 before line 5";
  EXPECT_FALSE(pics.master().Pending().has_value()) << "line 5 waits behind line 3 in service";
  EXPECT_EQ(pics.Acknowledge(), 0x5F) << "a spurious acknowledge reports line 7";
  EXPECT_EQ(pics.master().isr(), 0x08);

  Out8(pics, cpu.p0, port::kPic1Command, kNonSpecificEoi);
  EXPECT_EQ(pics.master().isr(), 0x00);
  EXPECT_EQ(pics.Acknowledge(), 0x5D);
}

struct EoiCase {
  const char* name;
  uint8_t command;
  uint8_t isrAfter;  // with lines 1 and 4 in service
};

// PicPair already derives from ::testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PicEndOfInterrupt : public PicPair, public ::testing::WithParamInterface<EoiCase> {};

TEST_P(PicEndOfInterrupt, ClearsTheRightInServiceBit) {
  ProgramLikeTheDriver();
  // Line 4 first, then line 1 (higher priority) nests above it.
  pics.RaiseIrq(4);
  ASSERT_EQ(pics.Acknowledge(), 0x5C);
  pics.RaiseIrq(1);
  ASSERT_EQ(pics.Acknowledge(), 0x59);
  ASSERT_EQ(pics.master().isr(), 0x12);
  Out8(pics, cpu.p0, port::kPic1Command, GetParam().command);
  EXPECT_EQ(pics.master().isr(), GetParam().isrAfter);
}

// Both bits in service give 0x12. Command 0x64 clears bit 4 and leaves 0x02; 0x66 names a line
// that is not in service and changes nothing; 0x40 lacks the EOI bit 0x20.
INSTANTIATE_TEST_SUITE_P(Ocw2, PicEndOfInterrupt,
                         ::testing::Values(EoiCase{"NonSpecificTakesHighest", kNonSpecificEoi, 0x10},
                                           EoiCase{"SpecificLine4", kSpecificEoi | 4, 0x02},
                                           EoiCase{"SpecificLine1", kSpecificEoi | 1, 0x10},
                                           EoiCase{"SpecificIdleLine", kSpecificEoi | 6, 0x12},
                                           EoiCase{"Nop", 0x40, 0x12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PicPair, RotateOnNonSpecificEoiMakesTheLineLowest) {
  ProgramLikeTheDriver();
  pics.RaiseIrq(0);
  ASSERT_EQ(pics.Acknowledge(), 0x58);
  Out8(pics, cpu.p0, port::kPic1Command, 0xA0);  // rotate on non-specific EOI
  EXPECT_EQ(pics.master().lowest_priority_line(), 0u);
  pics.LowerIrq(0);
  pics.RaiseIrq(0);
  pics.RaiseIrq(6);
  EXPECT_EQ(pics.Acknowledge(), 0x5E) << "line 6 now outranks line 0";
}

TEST_F(PicPair, MaskedLinesAreNotDelivered) {
  ProgramLikeTheDriver();
  SetMasks(0xFF & ~0x10, 0xFF);
  pics.RaiseIrq(3);
  pics.RaiseIrq(4);
  EXPECT_EQ(pics.master().Pending(), 4u);
  EXPECT_EQ(pics.Acknowledge(), 0x5C);
}

TEST_F(PicPair, SlaveInterruptsArriveThroughMasterLine2) {
  ProgramLikeTheDriver();
  pics.RaiseIrq(9);
  EXPECT_EQ(pics.master().irr() & 0x04, 0x04);
  EXPECT_EQ(pics.Acknowledge(), 0x71);
  EXPECT_EQ(pics.slave().isr(), 0x02);
  EXPECT_EQ(pics.master().isr(), 0x04);
  // The service's end of interrupt for IRQ 8-15: slave first, then master.
  Out8(pics, cpu.p0, port::kPic2Command, kNonSpecificEoi);
  Out8(pics, cpu.p0, port::kPic1Command, kNonSpecificEoi);
  EXPECT_EQ(pics.slave().isr(), 0u);
  EXPECT_EQ(pics.master().isr(), 0u);

  // A masked slave line does not reach the master at all.
  SetMasks(0x00, 0x08);
  pics.RaiseIrq(11);
  EXPECT_EQ(pics.master().irr() & 0x04, 0);
  EXPECT_FALSE(pics.master().Pending().has_value());
  Out8(pics, cpu.p0, port::kPic2Data, 0x00);  // unmasking it raises the cascade line
  EXPECT_EQ(pics.Acknowledge(), 0x73);
}

TEST_F(PicPair, EdgeAndLevelTriggering) {
  ProgramLikeTheDriver();
  Out8(pics, cpu.p0, port::kElcr1, 0x20);  // line 5 level-triggered
  EXPECT_EQ(pics.edge_level(), 0x0020);
  EXPECT_TRUE(pics.master().LevelTriggered(5));
  EXPECT_FALSE(pics.master().LevelTriggered(4));

  // Edge: a line held high requests once.
  pics.RaiseIrq(4);
  ASSERT_EQ(pics.Acknowledge(), 0x5C);
  Out8(pics, cpu.p0, port::kPic1Command, kNonSpecificEoi);
  // The line was never lowered, so this call makes no rising edge and no request.
  pics.RaiseIrq(4);
  EXPECT_FALSE(pics.master().Pending().has_value());

  // Level: the request stays while the line is high, and goes with it.
  pics.RaiseIrq(5);
  ASSERT_EQ(pics.Acknowledge(), 0x5D);
  Out8(pics, cpu.p0, port::kPic1Command, kNonSpecificEoi);
  // The line is still high after the end of interrupt, so a level-triggered input requests again
  // without another raise.
  EXPECT_EQ(pics.master().Pending(), 5u);
  pics.LowerIrq(5);
  EXPECT_FALSE(pics.master().Pending().has_value());
}

TEST_F(PicPair, ElcrPortsReadBackAndTakeAWordWrite) {
  pics.Out(cpu.p1, port::kElcr1, 2, 0x0E20);
  EXPECT_EQ(In8(pics, cpu.p1, port::kElcr1), 0x20);
  EXPECT_EQ(In8(pics, cpu.p1, port::kElcr2), 0x0E);
  EXPECT_EQ(pics.In(cpu.p1, port::kElcr1, 2), 0x0E20u);
  EXPECT_TRUE(pics.slave().LevelTriggered(1));
  ASSERT_EQ(pics.writes().size(), 2u);
  EXPECT_EQ(pics.writes()[1].port, port::kElcr2);
}

}  // namespace
