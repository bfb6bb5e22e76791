// SetBspRole on both sides of a switch: the processor that becomes the BSP
// sets the APIC base MSR's BSP flag, software-enables its APIC and takes
// ExtINT on LINT0 and NMI on LINT1, edge and active high; the other clears
// the flag and masks both lines. Bits outside the fields it sets survive.
#include <gtest/gtest.h>

#include <string>

#include "mp/bsp_role.h"
#include "platform/msr.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

constexpr uint64_t kApicBase = 0xFEE00800;  // base page and global enable
constexpr uint64_t kBspFlag = uint64_t{1} << 8;

struct RoleCase {
  const char* name;
  uint8_t own;
  uint64_t newBsp;
  uint64_t apicBase;
  uint32_t lint0, lint1, spurious;  // before
  uint64_t expectedApicBase;
  uint32_t expectedLint0, expectedLint1, expectedSpurious;
};
void PrintTo(const RoleCase& c, std::ostream* os) {
  *os << c.name;
}

class BspRole : public ::testing::TestWithParam<RoleCase> {};

TEST_P(BspRole, LocalApicOfEachSide) {
  const RoleCase& c = GetParam();
  sim::Machine machine(testing_support::Processors({0}));
  sim::Processor& p = machine.bsp();
  p.msrs.Define(msr::ApicBase::kNumber, c.apicBase);
  p.apic.lint0 = c.lint0;
  p.apic.lint1 = c.lint1;
  p.apic.spuriousVector = c.spurious;
  auto run = machine.Run([&] { SetBspRole(c.own, c.newBsp); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(p.msrs.Peek(msr::ApicBase::kNumber).value_or(0), c.expectedApicBase);
  EXPECT_EQ(p.apic.lint0, c.expectedLint0);
  EXPECT_EQ(p.apic.lint1, c.expectedLint1);
  EXPECT_EQ(p.apic.spuriousVector, c.expectedSpurious);
}

// The LINT bits the procedure clears: delivery mode 10:8, polarity 13,
// trigger mode 15, mask 16.
constexpr uint32_t kKept = 0xFFFE58FF;

INSTANTIATE_TEST_SUITE_P(
    Sides, BspRole,
    ::testing::Values(RoleCase{"BecomesBsp", 3, 3, kApicBase, 0x0001A7FF, 0x0001A7FF, 0x000000FF,
                               kApicBase | kBspFlag, (0x0001A7FF & kKept) | 0x700,
                               (0x0001A7FF & kKept) | 0x400, 0x000001FF},
                      RoleCase{"BecomesBspFromResetLines", 0, 0, kApicBase, 0x00010000, 0x00010000,
                               0x000000FF, kApicBase | kBspFlag, 0x00000700, 0x00000400, 0x000001FF},
                      RoleCase{"GivesUpTheRole", 1, 3, kApicBase | kBspFlag, 0x00000700, 0x0000A4FF,
                               0x000001FF, kApicBase, 0x00010000, (0x0000A4FF & kKept) | 0x10000,
                               0x000001FF}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
