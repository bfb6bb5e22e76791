// The typed register values: field extraction and read-modify-write keep
// undeclared bits, and the PCI configuration address is assembled exactly.
#include <gtest/gtest.h>

#include "platform/chipset.h"
#include "platform/control_registers.h"
#include "platform/msr.h"

namespace {

TEST(RegisterValue, FieldsAndUndeclaredBitsSurvive) {
  // Bits 0 and 63 are not declared in Syscfg; a set of bit 19 keeps them.
  msr::Syscfg syscfg(0x8000000000000001ULL);
  syscfg.set_mtrr_fix_dram_mod_en(true).set_mtrr_fix_dram_en(true);
  EXPECT_EQ(syscfg.value(), 0x80000000000C0001ULL);
  syscfg.set_mtrr_fix_dram_mod_en(false);
  EXPECT_EQ(syscfg.value(), 0x8000000000040001ULL);
  EXPECT_TRUE(syscfg.mtrr_fix_dram_en());
  EXPECT_FALSE(syscfg.mtrr_fix_dram_mod_en());
}

TEST(RegisterValue, WideFieldsTruncateToTheirWidth) {
  chipset::apic::IcrLow icr;
  icr.set_vector(0x1FF).set_delivery_mode(chipset::apic::kDeliveryStartup).set_shorthand(7);
  EXPECT_EQ(icr.vector(), 0xFFu);
  EXPECT_EQ(icr.shorthand(), 3u);
  EXPECT_EQ(icr.value(), 0x000C06FFu);
}

struct PciAddressCase {
  chipset::PciLocation location;
  uint32_t offset;
  uint32_t expected;
};

class PciAddressFormation : public ::testing::TestWithParam<PciAddressCase> {};

TEST_P(PciAddressFormation, MatchesTheHardwareLayout) {
  const auto& c = GetParam();
  EXPECT_EQ(chipset::MakePciConfigAddress(c.location, c.offset).value(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PciAddressFormation,
                         ::testing::Values(
                             // The processor-count register of the northbridge function.
                             PciAddressCase{{0, 0x18, 0}, 0x60, 0x8000C060u},
                             // Register bits 11:8 go to bits 27:24; bits 1:0 are dropped.
                             PciAddressCase{{0, 0x18, 4}, 0x1F3, 0x8100C4F0u},
                             PciAddressCase{{0xFF, 31, 7}, 0xFFC, 0x8FFFFFFCu},
                             PciAddressCase{{1, 2, 3}, 0x00, 0x80011300u}));

TEST(PciConfigWindow, AddressFormation) {
  EXPECT_EQ(chipset::PciConfigWindowAddress({0, 8, 0}, 0x48), 0xF8040048u);
  EXPECT_EQ(chipset::PciConfigWindowAddress({2, 1, 3}, 0x10),
            0xF8000000u + 0x200000u + 0x8000u + 0x3000u + 0x10u);
}

}  // namespace
