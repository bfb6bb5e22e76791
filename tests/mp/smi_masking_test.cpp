// SMI masking on the simulated platform: where each kind of processor finds
// the semaphore block (or finds none), the exact register traffic of the
// operations and of a save-and-restore pair, and the acquire against the
// scripted other agent, including the bound on an agent that never gives way.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp/smi_masking.h"
#include "tests/mp/smi_platform.h"

namespace {

using namespace smi_test;
using Kind = sim::devices::SemaphoreBlock::AgentEvent::Kind;
using Wish = sim::devices::SemaphoreBlock::Wish;

// --- locating the block ---

struct LocateCase {
  const char* name;
  Platform platform;
  Traffic locate;  // what finding the block reads
  uint32_t block;  // 0: none
};
void PrintTo(const LocateCase& c, std::ostream* os) {
  *os << c.name;
}

Platform Family15hPackage2(std::map<uint32_t, uint32_t> device8, std::optional<uint64_t> msr,
                           uint32_t presence = kPresenceBit) {
  Platform p;
  p.family = 0x15;
  p.cpuidEax = kFamily15hModel60hEax;
  p.cpuidEbx = PackageType(2);
  p.internal[kFamily15hPresenceIndex] = presence;
  // The other processors' locating register, which this path must not read.
  p.internal[kOtherBaseIndex] = kBlock;
  p.device8 = std::move(device8);
  p.baseMsr = msr;
  return p;
}

Platform OtherPath(uint32_t eax, uint32_t ebx, uint32_t baseRegister) {
  Platform p;
  p.family = eax == kFamily17hEax ? 0x17 : 0x15;
  p.cpuidEax = eax;
  p.cpuidEbx = ebx;
  p.internal[kOtherBaseIndex] = baseRegister;
  p.internal[kFamily15hPresenceIndex] = kPresenceBit;  // must not be read
  return p;
}

constexpr uint32_t kMsrBlock = 0xFEB01000;  // not on a 1 MB boundary: the MSR is taken unmasked
constexpr uint64_t kMsrHighBits = 0x0000000100000000ULL;
constexpr uint32_t kSelectOthersSet = ~kBaseInMsrBit;

Traffic Package2Presence(uint32_t value) {
  return Traffic{Cpuid()} + Internal(kFamily15hPresenceIndex, value);
}

const LocateCase kLocateCases[] = {
    {"Family17h", OtherPath(kFamily17hEax, 0, kBlock | kLowBits),
     Traffic{Cpuid()} + Internal(kOtherBaseIndex, kBlock | kLowBits), kBlock},
    {"Family17hBits31To20Zero", OtherPath(kFamily17hEax, 0, 0x000FFFFF),
     Traffic{Cpuid()} + Internal(kOtherBaseIndex, 0x000FFFFF), 0},
    {"Family15hPackageType1", OtherPath(kFamily15hModel60hEax, PackageType(1), kBlock | kLowBits),
     Traffic{Cpuid()} + Internal(kOtherBaseIndex, kBlock | kLowBits), kBlock},
    {"Family15hPackageType0", OtherPath(kFamily15hModel60hEax, PackageType(0), 0),
     Traffic{Cpuid()} + Internal(kOtherBaseIndex, 0), 0},
    // Package type 2 alone does not choose the family-15h path.
    {"Family15hModel70hPackageType2", OtherPath(kFamily15hModel70hEax, PackageType(2), kBlock),
     Traffic{Cpuid()} + Internal(kOtherBaseIndex, kBlock), kBlock},
    {"Package2PresenceClear",
     Family15hPackage2({{kBaseSelectOffset, kBaseInMsrBit}}, kMsrBlock, ~kPresenceBit),
     Package2Presence(~kPresenceBit), 0},
    {"Package2BaseFromMsrUnmasked",
     Family15hPackage2({{kBaseSelectOffset, kBaseInMsrBit}, {kBaseConfigOffset, kBlock}},
                       kMsrHighBits | kMsrBlock),
     Package2Presence(kPresenceBit) +
         Traffic{Read32(kBaseSelectAddress, kBaseInMsrBit), Rdmsr(kBaseMsr, kMsrHighBits | kMsrBlock)},
     kMsrBlock},
    {"Package2BaseFromConfigMasked",
     Family15hPackage2({{kBaseSelectOffset, kSelectOthersSet}, {kBaseConfigOffset, kBlock | kLowBits}},
                       kMsrBlock),
     Package2Presence(kPresenceBit) +
         Traffic{Read32(kBaseSelectAddress, kSelectOthersSet), Read32(kBaseConfigAddress, kBlock | kLowBits)},
     kBlock},
    {"Package2MsrAllOnes", Family15hPackage2({{kBaseSelectOffset, kBaseInMsrBit}}, kMsrHighBits | 0xFFFFFFFF),
     Package2Presence(kPresenceBit) +
         Traffic{Read32(kBaseSelectAddress, kBaseInMsrBit), Rdmsr(kBaseMsr, kMsrHighBits | 0xFFFFFFFF)},
     0},
    // A base of 0 on this path is no block, from either source.
    {"Package2MsrZero", Family15hPackage2({{kBaseSelectOffset, kBaseInMsrBit}}, kMsrHighBits),
     Package2Presence(kPresenceBit) +
         Traffic{Read32(kBaseSelectAddress, kBaseInMsrBit), Rdmsr(kBaseMsr, kMsrHighBits)},
     0},
    {"Package2ConfigMaskedToZero",
     Family15hPackage2({{kBaseSelectOffset, 0}, {kBaseConfigOffset, 0x000FFFFF}}, {}),
     Package2Presence(kPresenceBit) +
         Traffic{Read32(kBaseSelectAddress, 0), Read32(kBaseConfigAddress, 0x000FFFFF)},
     0},
};

class LocateAndDisable : public ::testing::TestWithParam<LocateCase> {};

// DisableSmi on each platform: with a block, the flag and turn around the
// byte's read-modify-write; without one, the byte alone, no semaphore
// register touched. The block is located again for the release.
TEST_P(LocateAndDisable, ExactTraffic) {
  const LocateCase& c = GetParam();
  Platform platform = c.platform;
  constexpr uint8_t kInitial = 0x01;
  platform.smi = {kInitial, c.block != 0 ? std::optional<uint32_t>(c.block) : std::nullopt, {}};
  SmiMachine m(platform);
  uint32_t located = 0xDEAD;
  m.Run([&] {
    located = LocateSemaphoreBlock();
    DisableSmi();
  });
  EXPECT_EQ(located, c.block);
  const Traffic byte = {ReadByte(kInitial), WriteByte(kInitial | kSmiDisableBit)};
  const Traffic expected =
      c.block != 0 ? c.locate + c.locate + IdleAcquire(c.block, 0) + byte + c.locate + IdleRelease(c.block)
                   : c.locate + c.locate + byte + c.locate;
  EXPECT_EQ(m.traffic(), expected);
  EXPECT_EQ(m.smi().smi_disable_byte(), kInitial | kSmiDisableBit);
  EXPECT_TRUE(m.smi().violations().empty());
}

INSTANTIATE_TEST_SUITE_P(Processors, LocateAndDisable, ::testing::ValuesIn(kLocateCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the save-and-restore pair ---

struct PairCase {
  const char* name;
  uint8_t initial;
  bool enabled;  // what IsSmiEnabled answers
};
void PrintTo(const PairCase& c, std::ostream* os) {
  *os << c.name;
}

class SaveAndRestore : public ::testing::TestWithParam<PairCase> {};

// The pair as a restart uses it: the semaphore taken and given back around
// each single access, the bit set during the work only when it was clear,
// and the byte as it was afterwards, other bits kept.
TEST_P(SaveAndRestore, EachAccessUnderItsOwnSemaphore) {
  const PairCase& c = GetParam();
  SmiMachine m(Family17hWithBlock(c.initial));
  bool enabled = !c.enabled;
  bool heldOffDuringWork = false;
  m.Run([&] {
    enabled = IsSmiEnabled();
    if (enabled) DisableSmi();
    heldOffDuringWork = m.smi().smis_held_off();
    if (enabled) EnableSmi();
  });
  EXPECT_EQ(enabled, c.enabled);
  EXPECT_TRUE(heldOffDuringWork);
  EXPECT_EQ(m.smi().smi_disable_byte(), c.initial);
  EXPECT_TRUE(m.smi().violations().empty());

  const uint8_t set = c.initial | kSmiDisableBit;
  // Each access: locate, acquire, the access, locate again, release. The
  // turn keeps the 1 the first acquire wrote.
  auto under = [&](uint32_t turnBefore, const Traffic& access) {
    return Family17hLocate() + IdleAcquire(kBlock, turnBefore) + access + Family17hLocate() +
           IdleRelease(kBlock);
  };
  Traffic expected = under(0, {ReadByte(c.initial)});
  if (c.enabled) {
    expected += under(kTurnAgent, {ReadByte(c.initial), WriteByte(set)});
    expected += under(kTurnAgent, {ReadByte(set), WriteByte(c.initial)});
  }
  EXPECT_EQ(m.traffic(), expected);
}

INSTANTIATE_TEST_SUITE_P(Bit, SaveAndRestore,
                         ::testing::Values(PairCase{"Clear", 0x00, true},
                                           PairCase{"ClearOthersSet", 0x41, true},
                                           PairCase{"AlreadySet", 0x80, false},
                                           PairCase{"AlreadySetOthersSet", 0xC1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// A role exchange's pair around a restart's pair: the inner one finds the
// bit set and changes nothing; the outer one clears it at the end.
TEST(SaveAndRestore, NestedPairChangesTheBitOnce) {
  SmiMachine m(Family17hWithBlock());
  bool outer = false, inner = true;
  m.Run([&] {
    outer = IsSmiEnabled();
    if (outer) DisableSmi();
    inner = IsSmiEnabled();
    if (inner) DisableSmi();
    if (inner) EnableSmi();
    if (outer) EnableSmi();
  });
  EXPECT_TRUE(outer);
  EXPECT_FALSE(inner);
  EXPECT_EQ(ByteTraffic(m.traffic()),
            (Traffic{ReadByte(0), ReadByte(0), WriteByte(kSmiDisableBit), ReadByte(kSmiDisableBit),
                     ReadByte(kSmiDisableBit), WriteByte(0)}));
  EXPECT_EQ(Acquisitions(m.traffic(), kBlock), 4u);
  EXPECT_FALSE(m.smi().smis_held_off());
}

// --- against the other agent ---

// The semaphore accesses after the driver's turn write, up to (not
// including) the first access that is not a semaphore register, and the
// time of that turn write.
struct Wait {
  uint64_t turnWritePs = 0;
  Traffic polls;
};
Wait PollsOf(const Traffic& traffic) {
  Wait wait;
  bool started = false;
  for (const Access& a : traffic) {
    if (!started) {
      started = a.op == Op::kWrite32 && a.where == kBlock + kTurnOffset;
      wait.turnWritePs = a.timePs;
      continue;
    }
    if (a.where != kBlock + kFlagsOffset && a.where != kBlock + kTurnOffset) break;
    wait.polls.push_back(a);
  }
  return wait;
}

// What a poll reads while the agent is inside and keeps the precedence.
Access Holding(size_t i) {
  return i % 2 == 0 ? Read32(kBlock + kFlagsOffset, kDriverFlag | kAgentFlag)
                    : Read32(kBlock + kTurnOffset, kTurnAgent);
}

struct WaitCase {
  const char* name;
  std::vector<Wish> wishes;
  uint64_t changePs;  // when the agent's flag or the turn clears
  Access exit;        // the poll that ends the wait
  std::vector<Kind> events;
};
void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.name;
}

constexpr uint64_t kHoldPs = 20 * kPsPerUs;

const WaitCase kWaitCases[] = {
    // The agent leaves: its flag clears.
    {"AgentFlagClears",
     {{0, kHoldPs}},
     kHoldPs,
     Read32(kBlock + kFlagsOffset, kDriverFlag),
     {Kind::kRaised, Kind::kEntered, Kind::kLeft}},
    // The agent leaves and wants in again at once: its flag stays up, but it
    // gives the driver the turn, and gets in at the driver's release.
    {"TurnClears",
     {{0, kHoldPs}, {0, 2 * kHoldPs}},
     kHoldPs,
     Read32(kBlock + kTurnOffset, 0),
     {Kind::kRaised, Kind::kEntered, Kind::kLeft, Kind::kRaised, Kind::kEntered}},
};

class AgentHoldsTheSemaphore : public ::testing::TestWithParam<WaitCase> {};

// The agent is inside with its flag up and the driver's turn write leaves
// the precedence with it: the driver polls flag and turn until either
// clears, leaves at the first poll that sees it, and only then reads the byte.
TEST_P(AgentHoldsTheSemaphore, DriverWaitsUntilFlagOrTurnClears) {
  const WaitCase& c = GetParam();
  SmiMachine m(Family17hWithBlock(0, c.wishes));
  m.Run([] { DisableSmi(); });
  const Traffic traffic = m.traffic();
  const Traffic polls = PollsOf(traffic).polls;
  ASSERT_GE(polls.size(), 3u);
  for (size_t i = 0; i + 1 < polls.size(); ++i) ASSERT_EQ(polls[i], Holding(i)) << i;
  EXPECT_EQ(polls.back(), c.exit);
  EXPECT_GE(polls.back().timePs, c.changePs);
  // The previous read of the same register still saw the agent ahead.
  EXPECT_LT(polls[polls.size() - 3].timePs, c.changePs);

  // Then the byte, under the semaphore the wait gave.
  const Traffic byte = ByteTraffic(traffic);
  ASSERT_EQ(byte.size(), 2u);
  EXPECT_GT(byte[0].timePs, polls.back().timePs);
  EXPECT_TRUE(m.smi().violations().empty());
  EXPECT_TRUE(m.smi().smis_held_off());

  const auto& events = m.smi().semaphore()->agent_events();
  ASSERT_EQ(events.size(), c.events.size());
  for (size_t i = 0; i < events.size(); ++i) EXPECT_EQ(events[i].kind, c.events[i]) << i;
  // An agent that wanted in again entered when the driver released.
  if (events.back().kind == Kind::kEntered) {
    EXPECT_EQ(events.back().timePs, traffic.back().timePs);
  }
}

INSTANTIATE_TEST_SUITE_P(Agent, AgentHoldsTheSemaphore, ::testing::ValuesIn(kWaitCases),
                         [](const auto& info) { return std::string(info.param.name); });

// --- the bound on an agent that never gives way ---

// The bound in virtual time on this board.
uint64_t BoundPs(SmiMachine& m) {
  return kSemaphoreWaitTscTicks * kPsPerSecond / m.machine().config().timing.tscHz;
}

// The pair against an agent that stays inside forever: IsSmiEnabled waits
// for the bound, withdraws the driver's request and answers false, so the
// caller leaves the byte alone; nothing else is touched.
TEST(AcquireBound, AgentThatNeverYieldsLeavesTheByteUntouched) {
  SmiMachine m(Family17hWithBlock(0, {{0, kForeverPs}}));
  bool enabled = true;
  m.Run([&] {
    enabled = IsSmiEnabled();
    if (enabled) DisableSmi();
    if (enabled) EnableSmi();
  });
  EXPECT_FALSE(enabled);
  const Traffic traffic = m.traffic();
  const Wait wait = PollsOf(traffic);
  const Traffic& polls = wait.polls;
  ASSERT_GE(polls.size(), 4u);
  // Polls while the agent holds, then the withdrawal: flag read, driver flag cleared.
  for (size_t i = 0; i + 2 < polls.size(); ++i) ASSERT_EQ(polls[i], Holding(i)) << i;
  EXPECT_EQ(polls[polls.size() - 2], Read32(kBlock + kFlagsOffset, kDriverFlag | kAgentFlag));
  EXPECT_EQ(polls.back(), Write32(kBlock + kFlagsOffset, kAgentFlag));
  EXPECT_EQ(traffic.back(), polls.back()) << "nothing after the withdrawal";
  EXPECT_EQ(traffic.back().timePs, polls.back().timePs);
  EXPECT_TRUE(ByteTraffic(traffic).empty());

  // The wait lasted the bound, give or take one poll.
  const uint64_t waited = polls[polls.size() - 2].timePs - wait.turnWritePs;
  const uint64_t pollPs = 2 * m.machine().config().timing.mmioAccessPs;
  EXPECT_GT(waited, BoundPs(m));
  EXPECT_LE(waited, BoundPs(m) + pollPs + pollPs / 2);
  EXPECT_EQ(m.smi().semaphore()->flags(), kAgentFlag);
  EXPECT_TRUE(m.smi().violations().empty());
}

// An agent that comes in between IsSmiEnabled and DisableSmi and never
// leaves: DisableSmi cannot set the bit, so the EnableSmi of the pair has
// nothing to give back and makes no access at all.
TEST(AcquireBound, MissedDisableMakesItsEnableLeaveTheBitAlone) {
  constexpr uint64_t kAgentFromPs = 50 * kPsPerUs;
  SmiMachine m(Family17hWithBlock(0, {{kAgentFromPs, kForeverPs}}));
  bool enabled = false, heldOff = true;
  size_t accessesBeforeEnable = 0;
  m.Run([&] {
    enabled = IsSmiEnabled();
    m.machine().Delay(2 * kAgentFromPs / kPsPerUs);
    if (enabled) DisableSmi();
    heldOff = m.smi().smis_held_off();
    accessesBeforeEnable = m.traffic().size();
    if (enabled) EnableSmi();
  });
  EXPECT_TRUE(enabled);
  EXPECT_FALSE(heldOff);
  const Traffic traffic = m.traffic();
  EXPECT_EQ(traffic.size(), accessesBeforeEnable);
  EXPECT_EQ(traffic.back(), Write32(kBlock + kFlagsOffset, kAgentFlag)) << "DisableSmi withdrew its request";
  EXPECT_EQ(ByteTraffic(traffic), Traffic{ReadByte(0)});
  EXPECT_EQ(Acquisitions(traffic, kBlock), 2u);
  EXPECT_TRUE(m.smi().violations().empty());
}

// An agent that comes in after DisableSmi and holds past the bound:
// EnableSmi cannot clear the bit, SMIs stay held off, and the next operation
// that gets the semaphore clears it before its own access, so the next pair
// starts from the bit as it was before the first.
TEST(AcquireBound, MissedEnableIsMadeGoodByTheNextAccess) {
  constexpr uint64_t kAgentFromPs = 50 * kPsPerUs;
  constexpr uint64_t kAgentUntilPs = 10'000 * kPsPerUs;
  SmiMachine m(Family17hWithBlock(0, {{kAgentFromPs, kAgentUntilPs}}));
  bool first = false, second = false, heldAfterMissedEnable = false, heldAfterSecondCheck = true;
  uint64_t missedEnableEndPs = 0;
  m.Run([&] {
    first = IsSmiEnabled();
    if (first) DisableSmi();
    m.machine().Delay(2 * kAgentFromPs / kPsPerUs);
    if (first) EnableSmi();
    missedEnableEndPs = m.now();
    heldAfterMissedEnable = m.smi().smis_held_off();
    m.machine().Delay(2 * kAgentUntilPs / kPsPerUs);
    second = IsSmiEnabled();
    heldAfterSecondCheck = m.smi().smis_held_off();
    if (second) DisableSmi();
    if (second) EnableSmi();
  });
  EXPECT_TRUE(first);
  EXPECT_TRUE(heldAfterMissedEnable);
  EXPECT_LT(missedEnableEndPs, kAgentUntilPs) << "EnableSmi gave up at the bound, not when the agent left";
  EXPECT_TRUE(second);
  EXPECT_FALSE(heldAfterSecondCheck);
  EXPECT_FALSE(m.smi().smis_held_off());
  // First pair: check, set, (missed clear); second check: owed clear, then
  // its own read; second pair: set, clear.
  EXPECT_EQ(
      ByteTraffic(m.traffic()),
      (Traffic{ReadByte(0), ReadByte(0), WriteByte(kSmiDisableBit), ReadByte(kSmiDisableBit), WriteByte(0),
               ReadByte(0), ReadByte(0), WriteByte(kSmiDisableBit), ReadByte(kSmiDisableBit), WriteByte(0)}));
  EXPECT_TRUE(m.smi().violations().empty());
}

}  // namespace
