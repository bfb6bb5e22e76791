// The typed register values: field extraction and read-modify-write keep
// undeclared bits, the fields each register declares, the PCI configuration
// address assembled exactly, and the location-bound accessors of PCI
// configuration and local APIC registers on a simulated machine, each
// reaching its own register.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "core/setup_cpu_features.h"
#include "platform/boost_state_count.h"
#include "platform/chipset.h"
#include "platform/control_registers.h"
#include "platform/msr.h"
#include "sim/devices/board_devices.h"
#include "tests/sim/machine/machine_fixtures.h"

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

// The union of the declared fields: the overlap check's running mask, which
// a field must not meet (a second field over bit 12 of IcrLow would not
// compile).
TEST(RegisterValue, DeclaredFieldsAreTheUnionOfTheirBitRanges) {
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::PciConfigAddress>, 0x8FFFFFFCu);
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::apic::IcrLow>, 0x000CDFFFu);
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::apic::ApicId>, 0xFF000000u);
  EXPECT_EQ(base::kDeclaredFieldBits<msr::PstateDefinition17h>, 0x80000000FFFFFFFFull);
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::apic::SpuriousVector>, 0x100u);
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::apic::Lint0>, 0x1A700u);
  EXPECT_EQ(base::kDeclaredFieldBits<chipset::apic::Lint1>, 0x1A700u);
}

TEST(ChipsetRegisters, SmiAndSemaphoreBitsByName) {
  EXPECT_EQ(chipset::smi::kDisableBit, 0x80u);
  EXPECT_EQ(chipset::smi::kDriverFlag, 0x1u);
  EXPECT_EQ(chipset::smi::kAgentFlag, 0x2u);
  EXPECT_EQ(chipset::smi::kTurnAgent, 0x1u);
  EXPECT_EQ(chipset::smi::SemaphoreFlags::kOffset, 0x60u);
  EXPECT_EQ(chipset::smi::SemaphoreTurn::kOffset, 0x64u);
}

// A write through one APIC register type reaches that register alone, and
// its read gives the value back.
struct ApicCase {
  const char* name;
  std::function<void(uint32_t)> write;
  std::function<uint32_t()> read;
  uint32_t sim::LocalApicState::*state;
};

class ApicRegisterAccess : public ::testing::TestWithParam<ApicCase> {};

template <typename Register>
ApicCase Bound(const char* name, uint32_t sim::LocalApicState::*state) {
  return {name, [](uint32_t v) { Register(v).Write(); }, [] { return Register::Read().value(); }, state};
}

TEST_P(ApicRegisterAccess, WritesItsOwnOffsetOnly) {
  const ApicCase& c = GetParam();
  sim::Machine machine(testing_support::Processors({0x11}));
  sim::LocalApicState& apic = machine.bsp().apic;
  constexpr uint32_t sim::LocalApicState::*kAll[] = {&sim::LocalApicState::spuriousVector,
                                                     &sim::LocalApicState::lint0, &sim::LocalApicState::lint1,
                                                     &sim::LocalApicState::icrHigh};
  for (auto field : kAll) apic.*field = 0;
  constexpr uint32_t kValue = 0xA5000042;
  uint32_t readBack = 0;
  auto run = machine.Run([&] {
    c.write(kValue);
    readBack = c.read();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(readBack, kValue);
  for (auto field : kAll) EXPECT_EQ(apic.*field, field == c.state ? kValue : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Registers, ApicRegisterAccess,
    ::testing::Values(Bound<chipset::apic::SpuriousVector>("spurious_vector",
                                                           &sim::LocalApicState::spuriousVector),
                      Bound<chipset::apic::Lint0>("lint0", &sim::LocalApicState::lint0),
                      Bound<chipset::apic::Lint1>("lint1", &sim::LocalApicState::lint1),
                      Bound<chipset::apic::IcrHigh>("icr_high", &sim::LocalApicState::icrHigh)),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ApicRegisterAccess, IdAndInterruptCommand) {
  sim::Machine machine(testing_support::Processors({0x11, 0x22}));
  uint8_t id = 0;
  chipset::apic::IcrHigh high;
  auto run = machine.Run([&] {
    id = static_cast<uint8_t>(chipset::apic::ApicId::Read().id());
    chipset::apic::IcrHigh().set_destination(0x22).Write();
    high = chipset::apic::IcrHigh::Read();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(id, 0x11);
  EXPECT_EQ(high.destination(), 0x22u);
  EXPECT_EQ(machine.bsp().apic.icrHigh, 0x22000000u);
}

// PCI configuration registers reach their function and offset through
// 0xCF8/0xCFC and through the memory-mapped window.
TEST(PciRegisterAccess, ReadAndWriteAtTheirLocation) {
  sim::MachineConfig config = testing_support::Processors({0});
  config.family = 0x15;  // the ports reach registers above 0xFF with NB_CFG bit 46
  sim::Machine machine(config);
  machine.bsp().msrs.Define(msr::MmioConfigBase::kNumber, 0xF8000021);
  // Offset 0x15C needs the extended configuration address bits.
  machine.bsp().msrs.Define(msr::NbCfg::kNumber, msr::NbCfg().set_enable_cf8_extended_config(true).value());
  auto& pci = machine.devices().pci;
  pci.Set({0, 0x18, 3}, 0xE8, 0x1);
  pci.Set({0, 0x18, 4}, 0x15C, 0xFFFFFFE3);  // all but the boost-state count
  pci.Set({0, 8, 0}, 0x48, 0);
  bool multiNode = false;
  uint32_t boosted = 9;
  auto run = machine.Run([&] {
    multiNode = NorthbridgeCapabilities::Read().multi_node();
    boosted = static_cast<uint32_t>(chipset::BoostControl::Read().num_boost_states());
    chipset::BoostControl::Read().set_num_boost_states(5).Write();
    struct Window48
        : chipset::PciConfigRegister<Window48, chipset::PciLocation{0, 8, 0}, 0x48, chipset::ThroughWindow> {
      using PciConfigRegister::PciConfigRegister;
    };
    Window48(0x1000).Write();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_TRUE(multiNode);
  EXPECT_EQ(boosted, 0u);
  EXPECT_EQ(pci.Peek({0, 0x18, 4}, 0x15C), 0xFFFFFFF7u) << "bits outside the field kept";
  EXPECT_EQ(pci.Peek({0, 8, 0}, 0x48), 0x1000u);
}

}  // namespace
