// GetCoreCount per family: family 15h models 60h-6Fh read the node
// identification register's core count (whatever CPUID reports), every
// other processor CPUID 80000008h ECX[7:0]; a count above the table's 16
// entries is clamped.
#include <gtest/gtest.h>

#include <string>

#include "mp/core_count.h"
#include "mp/processor_table.h"
#include "platform/processor_family.h"
#include "sim/devices/board_devices.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// Bits 27:20 hold 6h, added to the base family Fh to give 15h; bits 19:16 hold 6h, the high digit
// of model 60h.
constexpr uint32_t kFamily15hModel60 = 0x00660F01;
constexpr uint32_t kFamily15hModel70 = 0x00670F00;  // family 15h, but not models 60h-6Fh
constexpr uint32_t kFamily17h = 0x00800F11;

// In each row the two sources encode different counts, so reading the wrong one fails: with nodeId
// 0x00030000 and ecx 7, the register gives 3 + 1 = 4 and CPUID gives 7 + 1 = 8.
struct CoreCountCase {
  const char* name;
  uint32_t signature;  // CPUID 80000001h EAX
  uint32_t nodeId;     // D18F0x60
  uint32_t ecx;        // CPUID 80000008h ECX
  uint32_t expected;
};
// GoogleTest finds this by argument lookup and prints the row's name in failures instead of its
// raw bytes.
void PrintTo(const CoreCountCase& c, std::ostream* os) {
  *os << c.name;
}

class CoreCount : public ::testing::TestWithParam<CoreCountCase> {};

TEST_P(CoreCount, FromTheFamilysSource) {
  const CoreCountCase& c = GetParam();
  sim::Machine machine(testing_support::Processors({0}));
  sim::Processor& bsp = machine.bsp();
  // Both sources and the signature must be in place before Run, since GetCoreCount reads them
  // during it.
  bsp.cpuid.Set(family::kCpuidExtendedSignature, {c.signature, 0, 0, 0});
  bsp.cpuid.Set(mp::kCpuidAddressSizes, {0, 0, c.ecx, 0});
  machine.devices().pci.Set(mp::NodeId::kLocation, mp::NodeId::kOffset, c.nodeId);
  uint32_t count = 0;
  auto run = machine.Run([&] { count = GetCoreCount(); });
  // Stops here on an incomplete run, where count could still be 0 and would look like a wrong
  // result.
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  EXPECT_EQ(count, c.expected);
}

// Both fields hold the count minus one. 0xFFE1FFFF has 1 in bits 20:16, giving 2; 0x1F gives 32,
// cut to kMaxProcessors, while 0x0F gives exactly 16.
INSTANTIATE_TEST_SUITE_P(
    Families, CoreCount,
    ::testing::Values(
        CoreCountCase{"Family17hFromCpuid", kFamily17h, 0x00030000, 0x00000007, 8},
        CoreCountCase{"Family17hIgnoresTheBitsAboveTheCount", kFamily17h, 0, 0x0000F003, 4},
        CoreCountCase{"Family17hOneCore", kFamily17h, 0x000F0000, 0, 1},
        CoreCountCase{"Family15hModel6xFromTheNodeIdRegister", kFamily15hModel60, 0x00030000, 0x00000007, 4},
        CoreCountCase{"Family15hModel6xOnlyBits20To16", kFamily15hModel60, 0xFFE1FFFF, 0x00000007, 2},
        CoreCountCase{"Family15hOtherModelFromCpuid", kFamily15hModel70, 0x00030000, 0x00000005, 6},
        CoreCountCase{"Family17hAbove16Clamped", kFamily17h, 0, 0x0000001F, kMaxProcessors},
        CoreCountCase{"Family15hModel6xAbove16Clamped", kFamily15hModel60, 0x001F0000, 0, kMaxProcessors},
        CoreCountCase{"Exactly16", kFamily17h, 0, 0x0000000F, 16}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
