// PCI configuration: the shared store, the 0xCF8/0xCFC front end with the
// family-15h gate on the extended register bits, the memory-mapped window,
// and the internal-register index/data pair reached through both.
#include <gtest/gtest.h>

#include "platform/chipset.h"
#include "platform/msr.h"
#include "sim/devices/bus.h"
#include "sim/devices/internal_registers.h"
#include "sim/devices/pci_config_ports.h"
#include "sim/devices/pci_config_space.h"
#include "sim/devices/pci_config_window.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

using sim::devices::ExtendedRegisterBits;
using sim::devices::PciConfigSpace;
namespace port = chipset::port;

// Runs the PCI configuration models against one store of 32-bit registers, keyed by bus, device,
// function and offset. The port pair and the memory-mapped window are two ways into that store:
// the ports need an address write before the data access, while the window carries the location in
// the address itself. The internal-register model attaches to the store and answers for an
// index/data pair there, so it is reached by either way. Tests place values with Set, access them
// by one path, and check the outcome with Peek or by the other path.
constexpr chipset::PciLocation kNb{0, 0x18, 4};
constexpr chipset::PciLocation kDevice8{0, 8, 0};
constexpr uint64_t kNbCfgExtended = msr::NbCfg().set_enable_cf8_extended_config(true).value();

class PciConfig : public ::testing::Test {
 protected:
  // Latches the address first, since the data port acts on whatever address was written last. The
  // fixture defines no NbCfg MSR, so the gate stays closed and these helpers suit offsets below
  // 0x100.
  uint32_t PortRead32(sim::Processor& p, chipset::PciLocation location, uint32_t offset) {
    ports.Out(p, port::kPciConfigAddress, 4, chipset::MakePciConfigAddress(location, offset).value());
    return ports.In(p, port::kPciConfigData, 4);
  }
  void PortWrite32(sim::Processor& p, chipset::PciLocation location, uint32_t offset, uint32_t value) {
    ports.Out(p, port::kPciConfigAddress, 4, chipset::MakePciConfigAddress(location, offset).value());
    ports.Out(p, port::kPciConfigData, 4, value);
  }

  sim::testing::TwoProcessors cpu;
  // Declared before the ports and the window because both are constructed from it.
  PciConfigSpace space;
  sim::devices::PciConfigPorts ports{space, ExtendedRegisterBits::kGatedByNbCfg};
  sim::devices::PciConfigWindow window{space};
};

TEST(PciConfigSpaceStore, KeysAreWindowOffsets) {
  // The bus starts at bit 20, the device at bit 15 and the function at bit 12. Device 8 gives 8 <<
  // 15 = 0x40000, plus offset 0x48. In the next case 0x200000 + 0x8000 + 0x3000 + 0x10 makes
  // 0x20B010.
  EXPECT_EQ(PciConfigSpace::Key(kDevice8, 0x48), 0x40048u);
  EXPECT_EQ(PciConfigSpace::Key({2, 1, 3}, 0x13), 0x20B010u) << "offsets round down to the dword";
  EXPECT_EQ(PciConfigSpace::Key({0xFF, 31, 7}, 0xFFC), 0xFFFFFFCu);
  const uint32_t key = PciConfigSpace::Key({0x12, 0x1A, 5}, 0x2F4);
  EXPECT_EQ(PciConfigSpace::LocationOf(key).bus, 0x12);
  EXPECT_EQ(PciConfigSpace::LocationOf(key).device, 0x1A);
  EXPECT_EQ(PciConfigSpace::LocationOf(key).function, 5);
  EXPECT_EQ(PciConfigSpace::OffsetOf(key), 0x2F4u);
}

TEST_F(PciConfig, UnsetRegistersReadAllOnesAndBoardValuesReadBack) {
  space.Set(kNb, 0x60, 0x00000300);
  EXPECT_EQ(PortRead32(cpu.p0, kNb, 0x60), 0x00000300u);
  EXPECT_EQ(PortRead32(cpu.p0, kNb, 0x64), 0xFFFFFFFFu);
  EXPECT_EQ(PortRead32(cpu.p0, {1, 0, 0}, 0x00), 0xFFFFFFFFu);
  EXPECT_EQ(space.Peek(kNb, 0x60), 0x00000300u);
  // Peek returns an empty optional here, which tells a register that was never set from one that
  // really holds all ones.
  EXPECT_FALSE(space.Peek(kNb, 0x64).has_value());
}

struct GateCase {
  const char* name;
  ExtendedRegisterBits mode;
  bool nbCfgBit46;
  // When false, the MSR is left undefined on the calling processor, which must count as a closed
  // gate and not as an error.
  bool nbCfgImplemented;
  uint32_t offsetReached;  // for an access to register 0x1F0
};

class PciExtendedGate : public ::testing::TestWithParam<GateCase> {};

TEST_P(PciExtendedGate, RegisterBits11To8CountOnlyWhenGateIsOpen) {
  const GateCase& c = GetParam();
  sim::testing::TwoProcessors cpu;
  PciConfigSpace space;
  sim::devices::PciConfigPorts ports(space, c.mode);
  if (c.nbCfgImplemented) cpu.p0.msrs.Define(msr::NbCfg::kNumber, c.nbCfgBit46 ? kNbCfgExtended : 0);
  // The other processor's MSR does not matter: the gate is per caller.
  cpu.p1.msrs.Define(msr::NbCfg::kNumber, c.nbCfgBit46 ? 0 : kNbCfgExtended);
  // The two offsets differ in bit 8 alone, so an access that drops bits 11 to 8 turns 0x1F0 into
  // 0x0F0 and meets the other value.
  space.Set(kNb, 0x1F0, 0x11111111);
  space.Set(kNb, 0x0F0, 0x22222222);

  ports.Out(cpu.p0, port::kPciConfigAddress, 4, chipset::MakePciConfigAddress(kNb, 0x1F0).value());
  EXPECT_EQ(ports.In(cpu.p0, port::kPciConfigData, 4), c.offsetReached == 0x1F0 ? 0x11111111u : 0x22222222u);
  ports.Out(cpu.p0, port::kPciConfigData, 4, 0xABCD0123);
  EXPECT_EQ(space.Peek(kNb, c.offsetReached), 0xABCD0123u);
  // Flipping bit 8 names the other register of the two, which must still hold its first value.
  EXPECT_EQ(space.Peek(kNb, c.offsetReached ^ 0x100), c.offsetReached == 0x1F0 ? 0x22222222u : 0x11111111u);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, PciExtendedGate,
    ::testing::Values(GateCase{"GatedOpen", ExtendedRegisterBits::kGatedByNbCfg, true, true, 0x1F0},
                      GateCase{"GatedClosed", ExtendedRegisterBits::kGatedByNbCfg, false, true, 0x0F0},
                      GateCase{"GatedNoMsr", ExtendedRegisterBits::kGatedByNbCfg, false, false, 0x0F0},
                      GateCase{"IgnoredEvenWithBit46", ExtendedRegisterBits::kIgnored, true, true, 0x0F0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PciConfig, EnableBitClearReachesNothing) {
  space.Set(kNb, 0x60, 0x1234);
  const uint32_t disabled = chipset::MakePciConfigAddress(kNb, 0x60).set_enable(false).value();
  ports.Out(cpu.p0, port::kPciConfigAddress, 4, disabled);
  // The address register keeps and returns the value even with the enable bit clear; it is the
  // data port that stops reaching the store.
  EXPECT_EQ(ports.In(cpu.p0, port::kPciConfigAddress, 4), disabled);
  EXPECT_EQ(ports.In(cpu.p0, port::kPciConfigData, 4), 0xFFFFFFFFu);
  ports.Out(cpu.p0, port::kPciConfigData, 4, 0);
  EXPECT_EQ(space.Peek(kNb, 0x60), 0x1234u);
  // The dropped write is not logged, and neither is the Set that prepared the register.
  EXPECT_TRUE(space.writes().empty());
}

TEST_F(PciConfig, NarrowAddressAccessesDoNotReachTheAddressRegister) {
  const uint32_t address = chipset::MakePciConfigAddress(kNb, 0x60).value();
  ports.Out(cpu.p0, port::kPciConfigAddress, 4, address);
  // Zeros are written so that an accepted byte would show: it would wipe the offset 0x60 from the
  // low lane of the address.
  ports.Out(cpu.p0, port::kPciConfigAddress, 1, 0x00);
  ports.Out(cpu.p0, port::kPciConfigAddress, 2, 0x0000);
  EXPECT_EQ(ports.address(), address);
}

// One access at a data port whose distance from 0xCFC picks the first byte lane.
struct NarrowCase {
  uint16_t port;
  unsigned width;
  uint32_t read;        // from 0x44332211
  uint32_t written;     // value written at the same port and width
  uint32_t afterWrite;  // the register then
};

class PciNarrowData : public ::testing::TestWithParam<NarrowCase> {};

TEST_P(PciNarrowData, ByteAndWordAccessesUseTheirLanes) {
  const NarrowCase& c = GetParam();
  sim::testing::TwoProcessors cpu;
  PciConfigSpace space;
  sim::devices::PciConfigPorts ports(space, ExtendedRegisterBits::kIgnored);
  space.Set(kDevice8, 0x20, 0x44332211);
  ports.Out(cpu.p0, port::kPciConfigAddress, 4, chipset::MakePciConfigAddress(kDevice8, 0x20).value());
  EXPECT_EQ(ports.In(cpu.p0, c.port, c.width), c.read);
  ports.Out(cpu.p0, c.port, c.width, c.written);
  EXPECT_EQ(space.Peek(kDevice8, 0x20), c.afterWrite);
}

// At 0xCFD the access starts in lane 1, so it reads 0x22 and writing 0xAA gives 0x4433AA11. The
// word at 0xCFF has one byte inside the register: it reads 0x44 with 0xFF above it, and of 0xBBAA
// just the 0xAA is stored.
INSTANTIATE_TEST_SUITE_P(Lanes, PciNarrowData,
                         ::testing::Values(NarrowCase{0xCFC, 1, 0x11, 0xAA, 0x443322AA},
                                           NarrowCase{0xCFD, 1, 0x22, 0xAA, 0x4433AA11},
                                           NarrowCase{0xCFF, 1, 0x44, 0xAA, 0xAA332211},
                                           NarrowCase{0xCFC, 2, 0x2211, 0xBBAA, 0x4433BBAA},
                                           NarrowCase{0xCFE, 2, 0x4433, 0xBBAA, 0xBBAA2211},
                                           // Past the dword: ones read, bytes beyond dropped.
                                           NarrowCase{0xCFF, 2, 0xFF44, 0xBBAA, 0xAA332211},
                                           NarrowCase{0xCFC, 4, 0x44332211, 0xDDCCBBAA, 0xDDCCBBAA}));

TEST_F(PciConfig, WindowAndPortsShareOneStore) {
  constexpr chipset::PciLocation kFunction{2, 1, 3};
  const uint64_t address = chipset::PciConfigWindowAddress(kFunction, 0x10);
  window.Write(cpu.p0, address, 4, 0xFEDC0000);
  EXPECT_EQ(PortRead32(cpu.p1, kFunction, 0x10), 0xFEDC0000u);
  PortWrite32(cpu.p1, kFunction, 0x14, 0x00000001);
  EXPECT_EQ(window.Read(cpu.p0, address + 4, 4), 1u);
  // Narrow and wide window accesses.
  EXPECT_EQ(window.Read(cpu.p0, address + 2, 2), 0xFEDCu);
  // An 8-byte read joins two registers, with the one at 0x10 in the low half and the one at 0x14
  // in the high half.
  EXPECT_EQ(window.Read(cpu.p0, address, 8), 0x00000001FEDC0000ULL);
  // Byte 3 is the top lane, so 0xFEDC0000 becomes 0x12DC0000.
  window.Write(cpu.p0, address + 3, 1, 0x12);
  EXPECT_EQ(space.Peek(kFunction, 0x10), 0x12DC0000u);
  // The window reaches extended registers without any gate.
  window.Write(cpu.p0, chipset::PciConfigWindowAddress(kNb, 0x1F0), 4, 7);
  EXPECT_EQ(space.Peek(kNb, 0x1F0), 7u);
}

TEST_F(PciConfig, WriteLogRecordsLanesProcessorAndTime) {
  cpu.p1.clock = 42'000;
  // A byte written at offset 0x49 is logged under the key of its dword, 0x48, with value and mask
  // shifted to lane 1: 0x10 becomes 0x1000 under mask 0xFF00.
  window.Write(cpu.p1, chipset::PciConfigWindowAddress(kDevice8, 0x48) + 1, 1, 0x10);
  ASSERT_EQ(space.writes().size(), 1u);
  const auto& w = space.writes()[0];
  EXPECT_EQ(w.key, PciConfigSpace::Key(kDevice8, 0x48));
  EXPECT_EQ(w.bits, 0x1000u);
  EXPECT_EQ(w.byteMask, 0xFF00u);
  EXPECT_EQ(w.processor, 1);
  EXPECT_EQ(w.timePs, 42'000u);
  EXPECT_EQ(space.Peek(kDevice8, 0x48), 0xFFFF10FFu) << "an unset register starts from all ones";
}

TEST_F(PciConfig, WindowIsClaimedBelowTheChipsetPages) {
  sim::IoBus bus;
  window.Install(bus);
  EXPECT_NE(bus.FindMmio(chipset::kPciConfigWindowBase), nullptr);
  // The last dword of bus 63 lies 0x3FFFFFC bytes into the window. A bus takes 1 MiB, so the claim
  // must span at least 64 MiB to cover it.
  EXPECT_NE(bus.FindMmio(chipset::PciConfigWindowAddress({63, 31, 7}, 0xFFC)), nullptr);
  EXPECT_EQ(bus.FindMmio(0xFED8029B), nullptr);
  EXPECT_EQ(bus.FindMmio(chipset::apic::kBase), nullptr);
}

// Building the model on the fixture's space is what attaches the index/data pair, at offsets 0xB8
// and 0xBC of bus 0, device 0, function 0. The base class has already constructed the space by
// then.
class InternalRegisterPair : public PciConfig {
 protected:
  sim::devices::InternalRegisters internal{space};
};

TEST_F(InternalRegisterPair, IndexSelectsAndDataReadsAndWrites) {
  internal.Set(0x13B102E0, 0xFEC12345);
  window.Write(cpu.p0, chipset::kInternalRegisterIndex, 4, 0x13B102E0);
  EXPECT_EQ(window.Read(cpu.p0, chipset::kInternalRegisterIndex, 4), 0x13B102E0u);
  EXPECT_EQ(window.Read(cpu.p0, chipset::kInternalRegisterData, 4), 0xFEC12345u);

  window.Write(cpu.p0, chipset::kInternalRegisterIndex, 4, 0xC0018000);
  // Unlike an unset configuration register, which reads all ones, an unset internal one gives 0.
  EXPECT_EQ(window.Read(cpu.p0, chipset::kInternalRegisterData, 4), 0u) << "unset internal registers read 0";
  window.Write(cpu.p0, chipset::kInternalRegisterData, 4, 0x4);
  EXPECT_EQ(internal.value(0xC0018000), 0x4u);
  EXPECT_EQ(internal.value(0x13B102E0), 0xFEC12345u);
  EXPECT_FALSE(space.Peek({0, 0, 0}, 0xBC).has_value()) << "the pair is not plain storage";

  // Two data reads and one data write. Writing the index, reading it back and calling Set add no
  // entries.
  ASSERT_EQ(internal.accesses().size(), 3u);
  EXPECT_EQ(internal.accesses()[0].index, 0x13B102E0u);
  EXPECT_FALSE(internal.accesses()[0].write);
  EXPECT_EQ(internal.accesses()[2].index, 0xC0018000u);
  EXPECT_TRUE(internal.accesses()[2].write);
}

TEST_F(InternalRegisterPair, ReachableThroughThePortsToo) {
  internal.Set(0x13B102E0, 0x00300000);
  // Offset 0xB8 selects the internal register and 0xBC then carries its data, so the order of the
  // two accesses matters.
  PortWrite32(cpu.p0, {0, 0, 0}, 0xB8, 0x13B102E0);
  EXPECT_EQ(internal.selected(), 0x13B102E0u);
  EXPECT_EQ(PortRead32(cpu.p0, {0, 0, 0}, 0xBC), 0x00300000u);
  // Byte write to the data register merges into the selected register.
  window.Write(cpu.p0, chipset::kInternalRegisterData + 3, 1, 0xFE);
  // The byte went to lane 3, so 0x00300000 became 0xFE300000 with the lower lanes kept.
  EXPECT_EQ(internal.value(0x13B102E0), 0xFE300000u);
}

TEST(InternalRegisterAttach, SecondModelOnTheSameRegisterIsRefused) {
  PciConfigSpace space;
  sim::devices::InternalRegisters first(space);
  // The first model is still attached to this space, so the second constructor must throw instead
  // of taking over the pair.
  EXPECT_THROW(sim::devices::InternalRegisters second(space), std::invalid_argument);
}

}  // namespace
