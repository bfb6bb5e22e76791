// The local APIC page: each access reaches the calling processor's own
// registers; the version is read-only; a write of the command register's low
// half sends an IPI with the sender and both halves; delivery reads idle.
#include "sim/devices/local_apic.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/chipset.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

namespace apic = chipset::apic;

// Drives the simulated local APIC page through its memory-mapped interface with two processors of
// different APIC IDs. The fixture's Read and Write turn a register offset into an address on the
// page and pass on the calling processor, which decides whose registers are reached. Interrupt
// commands leave the page through a callback, which the fixture uses to record them for the tests
// to inspect. Many values are checked both through the page and in the processor's own state, so
// one kept in the wrong place shows.
struct SentIpi {
  int sender;
  uint32_t icrLow;
  uint32_t icrHigh;
};

class LocalApic : public ::testing::Test {
 protected:
  uint32_t Read(sim::Processor& p, uint32_t reg) {
    return static_cast<uint32_t>(page.Read(p, apic::kBase + reg, 4));
  }
  void Write(sim::Processor& p, uint32_t reg, uint32_t value) { page.Write(p, apic::kBase + reg, 4, value); }

  sim::testing::TwoProcessors cpu;
  std::vector<SentIpi> sent;
  // The callback appends to sent, which is declared earlier and so is built before the page and
  // destroyed after it.
  sim::devices::LocalApicPage page{[this](sim::Processor& sender, uint32_t low, uint32_t high) {
    sent.push_back({sender.index(), low, high});
  }};
};

TEST_F(LocalApic, EachProcessorReadsItsOwnId) {
  EXPECT_EQ(Read(cpu.p0, apic::kId) >> apic::kIdShift, 0x00u);
  EXPECT_EQ(Read(cpu.p1, apic::kId) >> apic::kIdShift, 0x11u);
  EXPECT_EQ(Read(cpu.p1, apic::kVersion), cpu.p1.apic.version);
}

struct RegisterCase {
  const char* name;
  uint32_t reg;
  // A pointer to member lets one test body look at the same field in both processors.
  uint32_t sim::LocalApicState::*field;
};

// LocalApic already derives from testing::Test, so just the parameter interface is mixed in.
class LocalApicRegister : public LocalApic, public ::testing::WithParamInterface<RegisterCase> {};

TEST_P(LocalApicRegister, WritesReachOnlyTheCallersState) {
  const RegisterCase& c = GetParam();
  // Taken before the write instead of assumed to be zero, since registers such as the ID have
  // their own starting values.
  const uint32_t otherBefore = cpu.p0.apic.*c.field;
  Write(cpu.p1, c.reg, 0x000001FF);
  EXPECT_EQ(cpu.p1.apic.*c.field, 0x000001FFu);
  EXPECT_EQ(Read(cpu.p1, c.reg), 0x000001FFu);
  EXPECT_EQ(cpu.p0.apic.*c.field, otherBefore);
  EXPECT_EQ(Read(cpu.p0, c.reg), otherBefore);
  // A byte write changes its lane only.
  page.Write(cpu.p1, apic::kBase + c.reg + 1, 1, 0x07);
  // The byte at offset 1 went from 0x01 to 0x07 while the low byte kept 0xFF, hence 0x1FF became
  // 0x7FF.
  EXPECT_EQ(cpu.p1.apic.*c.field, 0x000007FFu);
}

INSTANTIATE_TEST_SUITE_P(Registers, LocalApicRegister,
                         ::testing::Values(RegisterCase{"SpuriousVector", apic::kSpuriousVector,
                                                        &sim::LocalApicState::spuriousVector},
                                           RegisterCase{"Lint0", apic::kLint0, &sim::LocalApicState::lint0},
                                           RegisterCase{"Lint1", apic::kLint1, &sim::LocalApicState::lint1},
                                           RegisterCase{"IcrHigh", apic::kIcrHigh,
                                                        &sim::LocalApicState::icrHigh},
                                           RegisterCase{"Id", apic::kId, &sim::LocalApicState::id}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(LocalApic, VersionIsReadOnly) {
  const uint32_t version = cpu.p0.apic.version;
  Write(cpu.p0, apic::kVersion, 0);
  EXPECT_EQ(Read(cpu.p0, apic::kVersion), version);
  EXPECT_EQ(cpu.p0.apic.version, version);
}

TEST_F(LocalApic, IcrLowWriteSendsTheCommandOnce) {
  const uint32_t init = apic::IcrLow().set_delivery_mode(apic::kDeliveryInit).set_level_assert(true).value();
  const uint32_t sipi = apic::IcrLow().set_delivery_mode(apic::kDeliveryStartup).set_vector(0x01).value();
  Write(cpu.p0, apic::kIcrHigh, apic::IcrHigh().set_destination(0x11).value());
  EXPECT_TRUE(sent.empty()) << "the high half alone sends nothing";
  Write(cpu.p0, apic::kIcrLow, init);
  // Set directly in the state, not through the page: the high half passed to the callback must
  // come from the sender's own registers at the time of the low write, not from the 0x11000000
  // that the other processor stored.
  cpu.p1.apic.icrHigh = 0x22000000;
  // The pending bit is added on purpose; it must be missing both from the command sent and from
  // the value read back.
  Write(cpu.p1, apic::kIcrLow, sipi | apic::IcrLow().set_delivery_pending(true).value());

  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].sender, 0);
  EXPECT_EQ(sent[0].icrLow, init);
  EXPECT_EQ(sent[0].icrHigh, 0x11000000u);
  EXPECT_EQ(sent[1].sender, 1);
  EXPECT_EQ(sent[1].icrLow, sipi) << "the delivery-status bit is not the sender's to set";
  EXPECT_EQ(sent[1].icrHigh, 0x22000000u);
  EXPECT_FALSE(apic::IcrLow(Read(cpu.p1, apic::kIcrLow)).delivery_pending());
  EXPECT_EQ(Read(cpu.p0, apic::kIcrLow), init);
}

TEST_F(LocalApic, OtherRegistersAreKeptPerProcessor) {
  constexpr uint32_t kTaskPriority = 0x80;
  constexpr uint32_t kLvtTimer = 0x320;
  EXPECT_EQ(Read(cpu.p0, kTaskPriority), 0u);
  Write(cpu.p0, kTaskPriority, 0x20);
  Write(cpu.p1, kLvtTimer, 0x000100EF);
  EXPECT_EQ(Read(cpu.p0, kTaskPriority), 0x20u);
  EXPECT_EQ(Read(cpu.p1, kTaskPriority), 0u);
  EXPECT_EQ(Read(cpu.p1, kLvtTimer), 0x000100EFu);
  // Registers without a field of their own are looked up by processor index and offset, and read 0
  // until written.
  EXPECT_EQ(page.other_register(1, kLvtTimer), 0x000100EFu);
  EXPECT_EQ(page.other_register(0, kLvtTimer), 0u);
  EXPECT_TRUE(sent.empty());
}

}  // namespace
