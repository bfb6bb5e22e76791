// The SMI-disable byte and its semaphore: the scripted agent's side of
// Peterson's rule against the driver's acquire/modify/release, the record
// of byte writes, and the violations the device must catch.
#include <gtest/gtest.h>

#include <vector>

#include "platform/chipset.h"
#include "sim/devices/bus.h"
#include "sim/devices/smi_control.h"
#include "tests/sim/devices/device_test_support.h"

namespace {

using sim::devices::SemaphoreBlock;
using sim::devices::SmiControl;
using Kind = SemaphoreBlock::AgentEvent::Kind;
using namespace chipset::smi;

constexpr uint32_t kBlockBase = 0xFEB00000;
constexpr uint64_t kNs = 1'000;        // picoseconds
constexpr uint64_t kStepPs = 1 * kNs;  // what each of the driver's accesses costs here

// The driver's side, as the SMI-masking operations perform it: each access
// advances the caller's clock by one step first.
class Driver {
 public:
  Driver(SmiControl& device, sim::Processor& p, bool hasBlock)
      : device_(device), p_(p), hasBlock_(hasBlock) {}

  void Acquire() {
    if (!hasBlock_) return;
    Write32(kSemaphoreFlags, Read32(kSemaphoreFlags) | kDriverFlag);
    Write32(kSemaphoreTurn, Read32(kSemaphoreTurn) | kTurnAgent);
    for (;;) {
      if ((Read32(kSemaphoreFlags) & kAgentFlag) == 0) break;
      if ((Read32(kSemaphoreTurn) & kTurnAgent) == 0) break;
    }
    acquiredAtPs = p_.clock;
  }
  void Release() {
    if (!hasBlock_) return;
    Write32(kSemaphoreFlags, Read32(kSemaphoreFlags) & ~kDriverFlag);
  }
  void DisableSmi() {
    Acquire();
    WriteByte(ReadByte() | kDisableBit);
    Release();
  }
  void EnableSmi() {
    Acquire();
    WriteByte(ReadByte() & static_cast<uint8_t>(~kDisableBit));
    Release();
  }
  bool IsSmiEnabled() {
    Acquire();
    const bool enabled = (ReadByte() & kDisableBit) == 0;
    Release();
    return enabled;
  }

  uint32_t Read32(uint32_t offset) {
    p_.clock += kStepPs;
    return static_cast<uint32_t>(device_.Read(p_, kBlockBase + offset, 4));
  }
  void Write32(uint32_t offset, uint32_t value) {
    p_.clock += kStepPs;
    device_.Write(p_, kBlockBase + offset, 4, value);
  }
  uint8_t ReadByte() {
    p_.clock += kStepPs;
    return static_cast<uint8_t>(device_.Read(p_, kDisableRegister, 1));
  }
  void WriteByte(uint8_t value) {
    p_.clock += kStepPs;
    device_.Write(p_, kDisableRegister, 1, value);
  }

  uint64_t acquiredAtPs = 0;

 private:
  SmiControl& device_;
  sim::Processor& p_;
  bool hasBlock_;
};

SmiControl::Board WithAgent(std::vector<SemaphoreBlock::Wish> wishes, uint8_t initial = 0) {
  return {initial, kBlockBase, std::move(wishes)};
}

TEST(SmiControl, WithoutABlockTheByteIsChangedDirectlyAndRecorded) {
  sim::testing::TwoProcessors cpu;
  SmiControl smi({0x01, std::nullopt, {}});
  Driver driver(smi, cpu.p0, false);
  EXPECT_TRUE(driver.IsSmiEnabled());
  driver.DisableSmi();
  EXPECT_TRUE(smi.smis_held_off());
  EXPECT_FALSE(driver.IsSmiEnabled());
  driver.EnableSmi();
  EXPECT_EQ(smi.smi_disable_byte(), 0x01) << "the other bits of the byte are kept";
  EXPECT_EQ(smi.semaphore(), nullptr);
  EXPECT_TRUE(smi.violations().empty());

  ASSERT_EQ(smi.byte_writes().size(), 2u);
  EXPECT_EQ(smi.byte_writes()[0].before, 0x01);
  EXPECT_EQ(smi.byte_writes()[0].after, 0x81);
  EXPECT_EQ(smi.byte_writes()[0].timePs, 3 * kStepPs);
  EXPECT_EQ(smi.byte_writes()[1].after, 0x01);
  EXPECT_EQ(smi.byte_writes()[1].processor, 0);
}

struct Expected {
  Kind kind;
  uint64_t timePs;
};

struct AgentCase {
  const char* name;
  SemaphoreBlock::Wish wish;
  uint64_t driverStartsPs;
  uint64_t acquiredAtPs;  // when the driver's wait ends
  std::vector<Expected> events;
};

void PrintTo(const AgentCase& c, std::ostream* os) {
  *os << c.name;
}

class SemaphoreAgainstAgent : public ::testing::TestWithParam<AgentCase> {};

TEST_P(SemaphoreAgainstAgent, BothPartiesFollowPeterson) {
  const AgentCase& c = GetParam();
  sim::testing::TwoProcessors cpu;
  SmiControl smi(WithAgent({c.wish}));
  Driver driver(smi, cpu.p0, true);
  cpu.p0.clock = c.driverStartsPs;
  driver.DisableSmi();
  // Let the agent finish its script.
  cpu.p0.clock = 1'000 * kNs;
  driver.Read32(kSemaphoreFlags);

  EXPECT_EQ(driver.acquiredAtPs, c.acquiredAtPs);
  EXPECT_TRUE(smi.smis_held_off());
  EXPECT_TRUE(smi.violations().empty());
  const auto& events = smi.semaphore()->agent_events();
  ASSERT_EQ(events.size(), c.events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].kind, c.events[i].kind) << i;
    EXPECT_EQ(events[i].timePs, c.events[i].timePs) << i;
  }
  EXPECT_EQ(smi.semaphore()->flags() & (kAgentFlag | kDriverFlag), 0u);
}

// The driver's accesses fall at start + 1, 2, 3 ... ns: read and set its
// flag (1, 2), read and set the turn (3, 4), then poll flags/turn from 5;
// after the wait: read the byte, write it, read and clear its flag.
INSTANTIATE_TEST_SUITE_P(
    Cases, SemaphoreAgainstAgent,
    ::testing::Values(
        // The agent comes after the driver has gone: it enters at once.
        AgentCase{"AgentAfterDriver",
                  {100 * kNs, 200 * kNs},
                  0,
                  5 * kNs,
                  {{Kind::kRaised, 100 * kNs}, {Kind::kEntered, 100 * kNs}, {Kind::kLeft, 200 * kNs}}},
        // The agent is inside when the driver comes: the driver waits until it leaves.
        AgentCase{"AgentInsideFirst",
                  {0, 50 * kNs},
                  10 * kNs,
                  51 * kNs,
                  {{Kind::kRaised, 0}, {Kind::kEntered, 0}, {Kind::kLeft, 50 * kNs}}},
        // The agent raises its flag between the driver's flag and turn writes:
        // the driver's turn write lets the agent in first.
        AgentCase{"AgentBetweenFlagAndTurn",
                  {3 * kNs, 30 * kNs},
                  0,
                  31 * kNs,
                  {{Kind::kRaised, 3 * kNs}, {Kind::kEntered, 4 * kNs}, {Kind::kLeft, 30 * kNs}}},
        // The agent raises its flag while the driver is inside: it gives the
        // driver the turn and gets in at the driver's release.
        AgentCase{"AgentWhileDriverInside",
                  {6 * kNs, 7 * kNs},
                  0,
                  5 * kNs,
                  {{Kind::kRaised, 6 * kNs}, {Kind::kEntered, 9 * kNs}, {Kind::kLeft, 9 * kNs}}},
        // The agent raises its flag after the driver's turn write but before
        // its first poll: the driver has precedence now and goes on.
        AgentCase{"AgentJustBeforeThePoll",
                  {5 * kNs, 8 * kNs},
                  0,
                  6 * kNs,
                  {{Kind::kRaised, 5 * kNs}, {Kind::kEntered, 10 * kNs}, {Kind::kLeft, 10 * kNs}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SmiControl, AgentStartingAnywhereIsExcludedAndStillGetsIn) {
  // Every start time of the agent across the driver's three operations, and
  // several lengths: the device sees no violation, and the agent always gets in.
  for (uint64_t from = 0; from <= 40 * kNs; from += kNs / 2) {
    for (uint64_t length : {uint64_t{0}, kNs, 5 * kNs, 20 * kNs}) {
      SCOPED_TRACE(::testing::Message() << "from " << from << " length " << length);
      sim::testing::TwoProcessors cpu;
      SmiControl smi(WithAgent({{from, from + length}}));
      Driver driver(smi, cpu.p0, true);
      const bool wasEnabled = driver.IsSmiEnabled();
      if (wasEnabled) driver.DisableSmi();
      if (wasEnabled) driver.EnableSmi();
      cpu.p0.clock += 1'000 * kNs;
      driver.Read32(kSemaphoreFlags);
      EXPECT_TRUE(wasEnabled);
      EXPECT_TRUE(smi.violations().empty());
      EXPECT_EQ(smi.byte_writes().size(), 2u);
      ASSERT_EQ(smi.semaphore()->agent_events().size(), 3u);
      EXPECT_EQ(smi.semaphore()->agent_events()[2].kind, Kind::kLeft);
    }
  }
}

TEST(SmiControl, ByteWrittenWhileTheAgentIsInsideIsAViolation) {
  sim::testing::TwoProcessors cpu;
  SmiControl smi(WithAgent({{0, 100 * kNs}}));
  Driver driver(smi, cpu.p0, true);
  // A driver that raises its flag but skips the wait.
  driver.Write32(kSemaphoreFlags, kDriverFlag);
  driver.Write32(kSemaphoreTurn, kTurnAgent);
  driver.WriteByte(kDisableBit);
  ASSERT_EQ(smi.violations().size(), 1u);
  EXPECT_EQ(smi.violations()[0].kind, SmiControl::ViolationKind::kAgentInside);
  EXPECT_EQ(smi.violations()[0].timePs, 3 * kStepPs);
  EXPECT_EQ(smi.violations()[0].value, kDisableBit);
  EXPECT_STREQ(sim::devices::ViolationKindName(smi.violations()[0].kind), "agent-inside");
}

TEST(SmiControl, ByteWrittenWithoutTheSemaphoreIsAViolation) {
  sim::testing::TwoProcessors cpu;
  SmiControl smi(WithAgent({}));
  Driver driver(smi, cpu.p1, true);
  driver.WriteByte(kDisableBit);
  driver.DisableSmi();  // the proper way afterwards adds nothing
  ASSERT_EQ(smi.violations().size(), 1u);
  EXPECT_EQ(smi.violations()[0].kind, SmiControl::ViolationKind::kSemaphoreNotHeld);
  EXPECT_EQ(smi.violations()[0].processor, 1);
  // A dword write that covers the byte is a write of the byte too.
  cpu.p1.clock += kStepPs;
  smi.Write(cpu.p1, kDisableRegister & ~uint64_t{3}, 4, 0);
  EXPECT_EQ(smi.violations().size(), 2u);
  EXPECT_EQ(smi.byte_writes().back().after, 0);
  EXPECT_EQ(smi.byte_writes().back().before, kDisableBit);
}

TEST(SemaphoreBlock, AgentFlagIsNotWritableByTheDriver) {
  SemaphoreBlock block({{0, 100 * kNs}});
  block.Write(kSemaphoreFlags, kDriverFlag, 0xFF, 10 * kNs, 0);
  EXPECT_EQ(block.flags(), kAgentFlag | kDriverFlag);
  block.Write(kSemaphoreFlags, 0, 0xFFFFFFFF, 20 * kNs, 0);
  EXPECT_EQ(block.flags(), kAgentFlag);
  block.Write(kSemaphoreFlags, kAgentFlag, 0xFFFFFFFF, 200 * kNs, 0);
  EXPECT_EQ(block.flags(), 0u) << "after the agent left, the driver cannot raise the agent's flag";
  ASSERT_EQ(block.accesses().size(), 3u);
  EXPECT_TRUE(block.accesses()[0].write);
  EXPECT_EQ(block.accesses()[0].value, kAgentFlag | kDriverFlag);
}

TEST(SemaphoreBlock, WishesAreServedInTimeOrderOneAfterAnother) {
  // Given out of order; the second overlaps the first and starts when it ends.
  SemaphoreBlock block({{50 * kNs, 80 * kNs}, {10 * kNs, 60 * kNs}});
  block.AdvanceTo(1'000 * kNs);
  const std::vector<Expected> expected = {{Kind::kRaised, 10 * kNs},  {Kind::kEntered, 10 * kNs},
                                          {Kind::kLeft, 60 * kNs},    {Kind::kRaised, 60 * kNs},
                                          {Kind::kEntered, 60 * kNs}, {Kind::kLeft, 80 * kNs}};
  ASSERT_EQ(block.agent_events().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(block.agent_events()[i].kind, expected[i].kind) << i;
    EXPECT_EQ(block.agent_events()[i].timePs, expected[i].timePs) << i;
  }
  EXPECT_EQ(block.agent_events()[3].wish, 1u);
}

TEST(SemaphoreBlock, AgentNeverLetInWaitsWithItsFlagUp) {
  SemaphoreBlock block({{10 * kNs, 20 * kNs}});
  block.Write(kSemaphoreFlags, kDriverFlag, 0xFF, 1 * kNs, 0);
  block.AdvanceTo(500 * kNs);
  EXPECT_EQ(block.agent_state(), SemaphoreBlock::AgentState::kWaiting);
  EXPECT_EQ(block.flags(), kDriverFlag | kAgentFlag);
  EXPECT_EQ(block.turn() & kTurnAgent, 0u) << "the agent gave the driver the turn";
  block.Write(kSemaphoreFlags, 0, 0xFF, 600 * kNs, 0);
  EXPECT_EQ(block.agent_events().back().kind, Kind::kLeft);
  EXPECT_EQ(block.agent_events().back().timePs, 600 * kNs) << "entered late, leaves at once";
}

TEST(SmiControl, InstallClaimsTheBytePageAndTheBlock) {
  sim::testing::TwoProcessors cpu;
  {
    sim::IoBus bus;
    SmiControl smi(WithAgent({}));
    smi.Install(bus);
    EXPECT_EQ(bus.FindMmio(kDisableRegister), &smi);
    EXPECT_EQ(bus.FindMmio(kBlockBase + kSemaphoreTurn), &smi);
    EXPECT_EQ(bus.mmio_windows().size(), 2u);
  }
  {
    // A block that shares the byte's page: one range, both reachable.
    sim::IoBus bus;
    SmiControl smi({0x80, 0xFED80000, {}});
    smi.Install(bus);
    ASSERT_EQ(bus.mmio_windows().size(), 1u);
    EXPECT_EQ(smi.Read(cpu.p0, kDisableRegister, 1), 0x80u);
    smi.Write(cpu.p0, 0xFED80000 + kSemaphoreFlags, 4, kDriverFlag);
    EXPECT_TRUE(smi.semaphore()->driver_flag());
  }
  {
    sim::IoBus bus;
    SmiControl smi({0, std::nullopt, {}});
    smi.Install(bus);
    EXPECT_EQ(bus.FindMmio(kBlockBase), nullptr);
  }
}

TEST(SmiControl, OtherBytesOfThePageAreStoredPlainly) {
  sim::testing::TwoProcessors cpu;
  SmiControl smi({0x80, std::nullopt, {}});
  smi.Write(cpu.p0, 0xFED80298, 2, 0xBEEF);
  EXPECT_EQ(smi.Read(cpu.p0, 0xFED80298, 4), 0x8000BEEFu);
  EXPECT_TRUE(smi.byte_writes().empty());
}

}  // namespace
