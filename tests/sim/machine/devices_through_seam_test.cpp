// The board's devices as the driver reaches them through the processor
// seam: the family-15h extended-register gate follows the calling
// processor's NB_CFG bit, CMOS banks, POST writes with their time, and the
// keyboard controller's reset line ending the run.
#include <gtest/gtest.h>

#include "machine_fixtures.h"
#include "platform/msr.h"
#include "sim/devices/board_devices.h"

namespace {

using testing_support::Processors;

// Runs small pieces of driver-style code inside a simulated machine and checks what the device
// models and the run result show afterwards. Each test builds its machine, makes port, PCI or MSR
// accesses in the lambda given to Machine::Run, and then checks how the run ended. Two tests
// expect a completed run, while the other two expect it to be cut short by a reset or a fault.
constexpr chipset::PciLocation kNorthbridge{0, 0x18, 4};
constexpr uint32_t kExtendedOffset = 0x1F0;  // needs register bits 11:8
// Where the access lands when the upper register bits are dropped: 0x1F0 & 0xFF = 0xF0.
constexpr uint32_t kLowAlias = kExtendedOffset & 0xFF;

struct GateCase {
  uint8_t family;
  bool nbCfgBit46;
  uint32_t expected;  // what a read of the extended register returns
};

class ExtendedConfigGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(ExtendedConfigGate, FollowsTheCallersNbCfg) {
  const GateCase c = GetParam();
  sim::MachineConfig config = Processors({0});
  config.family = c.family;
  sim::Machine machine(config);
  machine.bsp().msrs.Define(msr::NbCfg::kNumber,
                            msr::NbCfg().set_enable_cf8_extended_config(c.nbCfgBit46).value());
  // The two registers hold different values, so the value read back tells which one was reached.
  machine.devices().pci.Set(kNorthbridge, kExtendedOffset, 0x11111111);
  machine.devices().pci.Set(kNorthbridge, kLowAlias, 0x22222222);
  uint32_t value = 0;
  auto result = machine.Run([&] { value = chipset::PciConfigRead32(kNorthbridge, kExtendedOffset); });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(value, c.expected);
}

// Only family 0x15 with the bit set reaches the extended register. Family 0x17 gets the low alias
// even with the bit set.
INSTANTIATE_TEST_SUITE_P(Families, ExtendedConfigGate,
                         ::testing::Values(GateCase{0x15, true, 0x11111111},
                                           GateCase{0x15, false, 0x22222222},
                                           GateCase{0x17, true, 0x22222222}));

TEST(DevicesThroughTheSeam, CmosBanksAndPostLog) {
  sim::MachineConfig config = Processors({0});
  config.devices.cmos = {{0x84, 0x01}};
  sim::Machine machine(config);
  uint8_t high = 0;
  auto result = machine.Run([&] {
    // The index must be written first, as it selects the byte that both data accesses use. The
    // write stores 0x01 | 0x02 = 0x03.
    cpu::Out8(chipset::port::kCmosExtendedIndex, 0x84);
    high = cpu::In8(chipset::port::kCmosExtendedData);
    cpu::Out8(chipset::port::kCmosExtendedData, high | 0x02);
    // Moves simulated time on before the POST write, so that its logged time is at least 5,000,000
    // ps, or 5 microseconds.
    sim::Machine::Current().Delay(5);
    cpu::Out32(chipset::port::kPostCode, 0x00090681);
  });
  ASSERT_EQ(result.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(high, 0x01);
  EXPECT_EQ(machine.devices().cmos.byte(0x84), 0x03);
  ASSERT_EQ(machine.devices().post.log().size(), 1u);
  EXPECT_EQ(machine.devices().post.log()[0].value, 0x00090681u);
  // A 32-bit write is logged as one entry 4 bytes wide, not as four single bytes.
  EXPECT_EQ(machine.devices().post.log()[0].width, 4u);
  EXPECT_GE(machine.devices().post.log()[0].timePs, 5'000'000u);
}

TEST(DevicesThroughTheSeam, KeyboardControllerResetEndsTheRun) {
  sim::Machine machine(Processors({0}));
  bool after = false;
  auto result = machine.Run([&] {
    cpu::Out8(chipset::port::kKeyboardControllerCommand, chipset::kKeyboardControllerPulseReset);
    // Must never execute, because the run ends inside the port write above.
    after = true;
  });
  EXPECT_EQ(result.end, sim::RunEnd::kReset);
  EXPECT_FALSE(after) << "code ran on after the reset line was pulsed";
}

TEST(DevicesThroughTheSeam, UnimplementedMsrFaultsNamingTheAccess) {
  sim::Machine machine(Processors({0}));
  auto result = machine.Run([] { cpu::ReadMsr(0xC0011020); });
  // An ASSERT_, because the lines below dereference result.fault, which is read here only for a
  // run that ended in a fault.
  ASSERT_EQ(result.end, sim::RunEnd::kFault);
  EXPECT_EQ(result.fault->kind, sim::FaultKind::kUnimplementedMsr);
  EXPECT_NE(result.fault->detail.find("0xc0011020"), std::string::npos) << result.fault->detail;
}

}  // namespace
