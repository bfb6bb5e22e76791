// The MTRR update discipline as the simulated processor checks it, through
// the seam: writes with caches on, with MTRRs on, routing bits changed while
// SYSCFG hides them and reserved bits are recorded with the MSR; the commit
// window, WBINVD and TLB flushes are counted per processor.
#include "sim/cpu/mtrr_activity.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "sim/cpu/mtrr_registers.h"
#include "sim/machine/machine.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

using namespace sim::mtrr;

constexpr uint32_t kDefType = msr::MtrrDefType::kNumber;
constexpr uint32_t kSyscfg = msr::Syscfg::kNumber;
// MTRRs and fixed ranges enabled; the type field stays 0, so the default type is UC.
constexpr uint64_t kEnabledUc = 1ULL << kDefEnableBit | 1ULL << kDefFixedEnableBit;
constexpr uint64_t kSyscfgExposed = 1ULL << kSyscfgFixDramEnBit | 1ULL << kSyscfgFixDramModEnBit;
constexpr uint64_t kSyscfgHidden = 1ULL << kSyscfgFixDramEnBit;
// Type 6 (WB) in each byte with both routing bits set: 0x06 | 0x18 = 0x1E. kFixedWb is the same
// without them.
constexpr uint64_t kFixedWbRouted = 0x1E1E1E1E1E1E1E1EULL;
constexpr uint64_t kFixedWb = 0x0606060606060606ULL;
constexpr uint64_t kCachesOff = cr::Cr0().set_cd(true).set_nw(true).value();
constexpr uint64_t kWbBase = 0x80000000 | kWriteBack;
// A 2 GB block under a 48-bit width: 0xFFFF80000000 plus the valid bit 0x800.
constexpr uint64_t kMask2Gb = 0xFFFF80000800ULL;
// The low byte, 0x30, gives 48 physical address bits, so bit 50 in a mask is reserved.
constexpr uint32_t kAddressSizes48 = 0x3030;

// Gives each processor the same starting registers before Run. The values go in through Define, so
// they are not counted as MTRR writes or checked for breaches. The routing bits start out set but
// hidden, which the cases on hidden bits depend on.
void Prepare(sim::Machine& m) {
  for (int i = 0; i < m.processor_count(); ++i) {
    sim::Processor& p = m.processor(i);
    p.cpuid.Set(kLeafAddressSizes, {kAddressSizes48, 0, 0, 0});
    p.msrs.Define(kDefType, kEnabledUc);
    p.msrs.Define(kSyscfg, kSyscfgHidden);
    p.msrs.Define(msr::kMtrrFix64k00000, kFixedWbRouted);
    for (uint32_t n = kVariableBaseFirst; n <= kVariableMsrLast; ++n) p.msrs.Define(n, 0);
  }
}

// Changes only CD and NW and keeps the other CR0 bits, so CachesOn can undo it exactly.
void CachesOff() {
  cpu::WriteCr0(cpu::ReadCr0() | kCachesOff);
}
void CachesOn() {
  cpu::WriteCr0(cpu::ReadCr0() & ~kCachesOff);
}

struct DisciplineCase {
  const char* name;
  std::function<void()> body;  // runs on the boot processor, caches on and MTRRs on at its start
  // The expected breaches in the order they happen; empty for a clean sequence.
  std::vector<std::pair<FaultKind, uint32_t>> faults;
};

class Discipline : public testing::TestWithParam<DisciplineCase> {};

// Compares the whole list, so an extra, missing or reordered fault fails the case, not only a
// wrong kind.
TEST_P(Discipline, RecordsEveryBreachWithItsMsr) {
  sim::Machine machine(testing_support::Processors({0}));
  Prepare(machine);
  ASSERT_EQ(machine.Run(GetParam().body).end, sim::RunEnd::kCompleted);
  std::vector<std::pair<FaultKind, uint32_t>> got;
  for (const DisciplineFault& f : machine.processor(0).mtrr.faults) got.emplace_back(f.kind, f.msr);
  EXPECT_EQ(got, GetParam().faults);
}

const DisciplineCase kDiscipline[] = {
    {"TheUpdateSequenceIsClean",
     [] {
       // Comes first because even the write that turns the MTRRs off is a breach while caches are
       // on.
       CachesOff();
       cpu::WriteMsr(kDefType, 0);
       // Must precede the fixed-range write, which changes the routing bits of byte 0 from set to
       // clear. With the bits hidden that change would be recorded.
       cpu::WriteMsr(kSyscfg, kSyscfgExposed);
       cpu::WriteMsr(msr::kMtrrFix64k00000, kFixedWbRouted & ~0xFFULL);
       cpu::WriteMsr(kSyscfg, kSyscfgHidden);
       cpu::WriteMsr(VariableBaseMsr(0), kWbBase);
       cpu::WriteMsr(VariableMaskMsr(0), kMask2Gb);
       // Turns the MTRRs back on only after the other registers are written, and before the
       // caches, since this write also needs them off.
       cpu::WriteMsr(kDefType, kEnabledUc);
       CachesOn();
     },
     {}},
    {"WriteWithCachesAndMtrrsOn",
     [] { cpu::WriteMsr(VariableBaseMsr(3), kWbBase); },
     {{FaultKind::kCachesEnabled, VariableBaseMsr(3)}, {FaultKind::kMtrrsEnabled, VariableBaseMsr(3)}}},
    {"WriteWithMtrrsOnCachesOff",
     [] {
       // With caches off, only one of the two breaches of the previous case is left.
       CachesOff();
       cpu::WriteMsr(VariableMaskMsr(1), kMask2Gb);
     },
     {{FaultKind::kMtrrsEnabled, VariableMaskMsr(1)}}},
    {"DefaultTypeWrittenWithCachesOn",
     [] { cpu::WriteMsr(kDefType, 0); },
     {{FaultKind::kCachesEnabled, kDefType}}},
    {"RoutingBitsChangedWhileHidden",
     [] {
       CachesOff();
       cpu::WriteMsr(kDefType, 0);
       // A plain read and write back is the breach: the register holds 0x1E in each byte but reads
       // as 0x06, so the value written differs in the hidden bits.
       cpu::WriteMsr(msr::kMtrrFix64k00000, cpu::ReadMsr(msr::kMtrrFix64k00000));  // reads them as 0
     },
     {{FaultKind::kRoutingBitsHidden, msr::kMtrrFix64k00000}}},
    {"RoutingBitsKeptWhileHiddenIsClean",
     [] {
       CachesOff();
       cpu::WriteMsr(kDefType, 0);
       // The same register while hidden, but the routing bits match the stored ones, so there is
       // no change to record.
       cpu::WriteMsr(msr::kMtrrFix64k00000, kFixedWbRouted);
     },
     {}},
    {"ReservedBitsAboveTheWidth",
     [] {
       CachesOff();
       cpu::WriteMsr(kDefType, 0);
       cpu::WriteMsr(VariableMaskMsr(0), kMask2Gb | 1ULL << 50);
       cpu::WriteMsr(VariableBaseMsr(0), 0x80000000 | 2);  // type 2 is reserved
       // Sets bit 5 of the lowest byte, making it 0x3E. The routing bits stay as stored, so only
       // the reserved bit is reported.
       cpu::WriteMsr(msr::kMtrrFix64k00000, kFixedWbRouted | 0x20);
     },
     {{FaultKind::kReservedBits, VariableMaskMsr(0)},
      {FaultKind::kReservedBits, VariableBaseMsr(0)},
      {FaultKind::kReservedBits, msr::kMtrrFix64k00000}}},
};

INSTANTIATE_TEST_SUITE_P(Cases, Discipline, testing::ValuesIn(kDiscipline),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the stored value, not the fault. Writing 0 over 0x1E clears the type and leaves the
// hidden bits, so each byte ends as 0x18.
TEST(MtrrActivity, HiddenRoutingBitsStayAsTheyWere) {
  sim::Machine machine(testing_support::Processors({0}));
  Prepare(machine);
  ASSERT_EQ(machine
                .Run([] {
                  CachesOff();
                  cpu::WriteMsr(kDefType, 0);
                  cpu::WriteMsr(msr::kMtrrFix64k00000, 0);
                })
                .end,
            sim::RunEnd::kCompleted);
  EXPECT_EQ(machine.processor(0).msrs.Peek(msr::kMtrrFix64k00000), kFixedWbRouted & ~kFixedWb);
}

TEST(MtrrActivity, CommitWindowsAndCountsPerProcessor) {
  sim::Machine machine(testing_support::Processors({0, 1}));
  Prepare(machine);
  ASSERT_EQ(machine
                .Run([] {
                  cpu::WriteBackInvalidateCaches();
                  CachesOff();
                  cpu::WriteBackInvalidateCaches();
                  cpu::Pause();
                  // Clearing the enable bit opens a commit window, and the write that sets it
                  // again closes it. Both count as writes of the window: with the base and the
                  // mask that makes 4.
                  cpu::WriteMsr(kDefType, 0);
                  cpu::WriteMsr(VariableBaseMsr(0), kWbBase);
                  cpu::WriteMsr(VariableMaskMsr(0), kMask2Gb);
                  cpu::WriteMsr(kDefType, kEnabledUc);
                  cpu::FlushTlb();
                  CachesOn();
                  cpu::WriteBackInvalidateCaches();
                  // A second window, left open.
                  CachesOff();
                  cpu::WriteMsr(kDefType, 0);
                })
                .end,
            sim::RunEnd::kCompleted);
  const MtrrActivity& a = machine.processor(0).mtrr;
  EXPECT_EQ(a.wbinvds, 3u);
  EXPECT_EQ(a.tlbFlushes, 1u);
  // The four writes of the first window and the one that opened the second. CR0 and WBINVD do not
  // add to it.
  EXPECT_EQ(a.mtrrWrites, 5u);
  ASSERT_EQ(a.commits.size(), 2u);
  EXPECT_TRUE(a.commits[0].closed);
  EXPECT_TRUE(a.commits[0].cachesOff);
  EXPECT_EQ(a.commits[0].writes, 4u);
  EXPECT_LT(a.commits[0].startPs, a.commits[0].endPs);
  EXPECT_FALSE(a.commits[1].closed);
  EXPECT_EQ(a.commits[1].writes, 1u);
  // The snapshot keeps the value from before the run, although this register has been written
  // since.
  EXPECT_EQ(a.initialMtrrs.at(VariableBaseMsr(0)), 0u);
  const MtrrActivity& other = machine.processor(1).mtrr;
  // The body runs on the boot processor only, so the second processor's counters must stay at 0.
  EXPECT_EQ(other.wbinvds + other.tlbFlushes + other.mtrrWrites, 0u);
  EXPECT_TRUE(other.commits.empty());
}

}  // namespace
