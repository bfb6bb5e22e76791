// The MTRR commit on processors started by the driver: each processor keeps
// its own routing bits in the rows it rewrites, every processor ends with
// the image's pairs formed over the reported address width, the processors
// write in lockstep with caches off, a processor's default-type register
// that breaks the layout's precondition is reported by the boot processor
// alone, and a commit that cannot run in lockstep writes nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mp/spin.h"
#include "mtrr/cache_control.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_commit.h"
#include "mtrr/mtrr_image.h"
#include "platform/cpu.h"
#include "tests/mp/engine_procedures.h"
#include "tests/mtrr/commit_rig.h"

namespace mtrr_test {
namespace {

constexpr uint32_t kEditedRow = 3 + 4;  // MSR 0x26C, 0xE0000-0xE7FFF
constexpr uint32_t kUneditedRow = kEditedRow + 1;
constexpr uint64_t kLowHalfWriteBack = 0x0000000006060606ULL;
constexpr uint64_t kLowHalfMask = 0x00000000FFFFFFFFULL;

// Row kEditedRow starts with these values on processors 0-3; the BSP's
// (read through SYSCFG bit 19, routing bits included) is the image's start.
struct RoutingCase {
  const char* name;
  uint64_t start[4];
};
void PrintTo(const RoutingCase& c, std::ostream* os) {
  *os << c.name;
}

class CommitRouting : public ::testing::TestWithParam<RoutingCase> {};

// The request edits bytes 0-3 to WB; bytes 4-7 keep the BSP's value in the
// image, routing bits and all. Every processor must end with the image's
// types and exactly its own bits 3-4: an AP without routing bits gains
// none of the BSP's, and one with them loses none. A row the request did
// not edit is not written on any processor.
TEST_P(CommitRouting, EachProcessorKeepsItsOwnRoutingBits) {
  const RoutingCase& c = GetParam();
  CommitRig rig;
  const uint32_t msr = msr::kFixedRangeMtrrs[kEditedRow];
  const uint32_t other = msr::kFixedRangeMtrrs[kUneditedRow];
  for (int p = 0; p < 4; ++p) {
    rig.Define(p, msr, c.start[p]);
    rig.Define(p, other, c.start[p] ^ 0x0101010101010101ULL);
  }
  EFI_STATUS status = EFI_NOT_STARTED;
  rig.OnBsp([&] {
    ReadMtrrState();
    FIXED_MTRR_ROW& row = mFixedMtrrTable[kEditedRow];
    row.Value = (row.Value & ~kLowHalfMask) | kLowHalfWriteBack;
    row.Dirty = 1;
    status = CommitMtrrs();
  });
  EXPECT_EQ(status, EFI_SUCCESS);
  const uint64_t image = (c.start[0] & ~kLowHalfMask) | kLowHalfWriteBack;
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    const uint64_t own = c.start[p] & mtrr::kFixedRoutingBits;
    EXPECT_EQ(rig.Msr(p, msr), (image & ~mtrr::kFixedRoutingBits) | own);
    EXPECT_EQ(rig.Msr(p, other), c.start[p] ^ 0x0101010101010101ULL);
    EXPECT_EQ(rig.Msr(p, mtrr::MtrrDefType::kNumber), mtrr::kDefTypeEnabledUncached);
  }
}

INSTANTIATE_TEST_SUITE_P(Rows, CommitRouting,
                         ::testing::Values(RoutingCase{"BspRoutedApsNot",
                                                       {0x1D1D1D1D1D1D1D1DULL, 0x0505050505050505ULL,
                                                        0x0505050505050505ULL, 0x0505050505050505ULL}},
                                           RoutingCase{"ApsRoutedBspNot",
                                                       {0x0505050505050505ULL, 0x1D1D1D1D1D1D1D1DULL,
                                                        0x0D0D0D0D0D0D0D0DULL, 0x1515151515151515ULL}},
                                           RoutingCase{"MixedPerByte",
                                                       {0x1D0D151D050D1505ULL, 0x05151D0D1D05150DULL,
                                                        0x1D1D1D1D05050505ULL, 0x050505051D1D1D1DULL}}),
                         [](const ::testing::TestParamInfo<RoutingCase>& info) {
                           return std::string(info.param.name);
                         });

// The image's pairs as the commit must write them, over the width the
// address-size leaf reports (36 bits when the leaf is absent).
struct WidthCase {
  const char* name;
  uint8_t reported;
  uint64_t mask2Gb;  // the mask register of a 2 GB block
  uint64_t mask4Kb;  // and of a 4 KB block
};
void PrintTo(const WidthCase& c, std::ostream* os) {
  *os << c.name;
}

class CommitPairs : public ::testing::TestWithParam<WidthCase> {};

TEST_P(CommitPairs, EveryProcessorGetsTheImagesPairsOverTheAddressWidth) {
  const WidthCase& c = GetParam();
  CommitRig rig(RigOptions{{0, 1, 2, 3}, c.reported});
  // A stale pair on one AP that the image does not hold.
  rig.Define(2, mVariableMtrrMsrs[5], 0xC0000000 | mtrr::kTypeWriteBack);
  rig.Define(2, mVariableMtrrMsrs[5] + 1, 0xFC0000800ULL);
  rig.OnBsp([&] {
    ReadMtrrState();
    mVariableMtrrs[0] = {0, 0x80000000, mtrr::kTypeWriteBack, 1};
    mVariableMtrrs[1] = {0x7FFFF000, 0x80000000, mtrr::kTypeUncached, 1};
    for (uint32_t i = 2; i < mtrr::kVariableMtrrPairCount; ++i) mVariableMtrrs[i].Valid = 0;
    EXPECT_EQ(CommitMtrrs(), EFI_SUCCESS);
  });
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    EXPECT_EQ(rig.Msr(p, 0x200), mtrr::kTypeWriteBack);
    EXPECT_EQ(rig.Msr(p, 0x201), c.mask2Gb);
    EXPECT_EQ(rig.Msr(p, 0x202), 0x7FFFF000u | mtrr::kTypeUncached);
    EXPECT_EQ(rig.Msr(p, 0x203), c.mask4Kb);
    for (uint32_t msr = 0x204; msr < 0x210; ++msr) EXPECT_EQ(rig.Msr(p, msr), 0u) << std::hex << msr;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Widths, CommitPairs,
    ::testing::Values(WidthCase{"Reported48", 48, 0xFFFF80000800ULL, 0xFFFFFFFFF800ULL},
                      WidthCase{"Reported40", 40, 0xFF80000800ULL, 0xFFFFFFF800ULL},
                      WidthCase{"Reported52", 52, 0xFFFFF80000800ULL, 0xFFFFFFFFFF800ULL},
                      WidthCase{"LeafAbsent", 0, 0xF80000800ULL, 0xFFFFFF800ULL}),
    [](const ::testing::TestParamInfo<WidthCase>& info) { return std::string(info.param.name); });

// On the BSP: the image loaded and edited (one row, one pair), then
// committed through `procedure` on every processor; the commit's status.
EFI_STATUS CommitEditedImageThrough(AP_DISPATCH_PROCEDURE procedure) {
  ReadMtrrState();
  mFixedMtrrTable[kEditedRow].Value = 0;
  mFixedMtrrTable[kEditedRow].Dirty = 1;
  mVariableMtrrs[0] = {0, 0x80000000, mtrr::kTypeWriteBack, 1};
  PrepareCommit(BspIndexOf(mProcessorTable));
  return FinishCommit(RunOnAllProcessors(mProcessorTable, true, true, procedure, 0));
}

// A commit that changes rows and pairs on `processors` processors, traced.
std::vector<std::string> TracedCommit(AP_DISPATCH_PROCEDURE procedure, uint8_t processors) {
  std::vector<uint8_t> ids;
  for (uint8_t i = 0; i < processors; ++i) ids.push_back(i);
  CommitRig rig(RigOptions{ids, 48, true});
  rig.OnBsp([&] { EXPECT_EQ(CommitEditedImageThrough(procedure), EFI_SUCCESS); });
  return rig.platform().machine().trace();
}

// The order of the processor manuals without the rendezvous: each
// processor on its own, caches off, write, caches on.
EFIAPI void UnsynchronisedCommit(uint8_t index, uint64_t) {
  cpu::DisableInterrupts();
  DisableCache();
  cpu::WriteMsr(mtrr::MtrrDefType::kNumber, mtrr::kDefTypeAllOff);
  cpu::WriteMsr(mVariableMtrrMsrs[0], mtrr::kTypeWriteBack);
  cpu::WriteMsr(mtrr::MtrrDefType::kNumber, mtrr::kDefTypeEnabledUncached);
  EnableCache();
  // Keeps the outcome the one a full commit reports.
  cpu::LockedIncrement8(&mMtrrCommit.Written);
  if (index == mMtrrCommit.Coordinator) cpu::SharedStore8(&mMtrrCommit.Outcome, 1);
}

// No processor writes an MTRR while another still has its caches on, and
// none turns them on while another still writes; the same check refuses a
// commit without the barriers.
TEST(CommitLockstep, NoMtrrWriteWhileAnotherProcessorHasCachesOn) {
  for (const uint8_t processors : {2, 4, 16}) {
    SCOPED_TRACE(std::to_string(processors) + " processors");
    EXPECT_EQ(LockstepBreach(TracedCommit(&ApplyMtrrs, processors)), "");
    EXPECT_NE(LockstepBreach(TracedCommit(&UnsynchronisedCommit, processors)), "") << "the check must see it";
  }
}

// Fault-10 reporting: the processors whose MSR 0x2FF is not the layout's
// UC default with MTRRs and fixed ranges on get one line each, printed by
// the boot processor after the commit; every processor ends with it.
struct DefaultTypeCase {
  const char* name;
  uint64_t found[4];
  std::vector<std::string> lines;
};
void PrintTo(const DefaultTypeCase& c, std::ostream* os) {
  *os << c.name;
}

class CommitDefaultType : public ::testing::TestWithParam<DefaultTypeCase> {};

TEST_P(CommitDefaultType, BspReportsEachProcessorThatBrokeThePrecondition) {
  const DefaultTypeCase& c = GetParam();
  CommitRig rig;
  for (int p = 0; p < 4; ++p) rig.Define(p, mtrr::MtrrDefType::kNumber, c.found[p]);
  rig.OnBsp([&] {
    ReadMtrrState();
    EXPECT_EQ(CommitMtrrs(), EFI_SUCCESS);
  });
  std::vector<std::string> texts;
  for (const auto& line : rig.DebugLines()) {
    EXPECT_EQ(line.mask, kDebugChannelMtrr);
    texts.push_back(line.text);
  }
  EXPECT_EQ(texts, c.lines);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(rig.Msr(p, mtrr::MtrrDefType::kNumber), mtrr::kDefTypeEnabledUncached);
}

std::string Line(int processor, int found) {
  return "MTRR commit: processor " + std::to_string(processor) + " had default type register " +
         std::to_string(found) + ", not the 3072 the MTRR layout assumes\n";
}

INSTANTIATE_TEST_SUITE_P(
    Registers, CommitDefaultType,
    ::testing::Values(
        DefaultTypeCase{"AllAsAssumed", {0xC00, 0xC00, 0xC00, 0xC00}, {}},
        DefaultTypeCase{"OneApDefaultWriteBack", {0xC00, 0xC00, 0xC06, 0xC00}, {Line(2, 0xC06)}},
        DefaultTypeCase{
            "BspFixedOffAndApWriteBack", {0x800, 0xC06, 0xC00, 0xC00}, {Line(0, 0x800), Line(1, 0xC06)}}),
    [](const ::testing::TestParamInfo<DefaultTypeCase>& info) { return std::string(info.param.name); });

// Holds one AP back until the boot processor has given its verdict at the
// first barrier: it arrives too late.
constexpr uint8_t kLateSlot = 2;
EFIAPI void LateOnOneAp(uint8_t index, uint64_t argument) {
  if (index == kLateSlot) WaitUntilZero8(&mMtrrCommit.FirstBarrier);
  ApplyMtrrs(index, argument);
}

// A processor that does not reach the first barrier in time: nobody
// writes, every processor turns its caches back on, the boot processor's
// interrupt state is as before, and the commit reports a device error.
TEST(CommitBarrier, ProcessorMissingAtTheFirstBarrierAbandonsTheCommitOnAll) {
  CommitRig rig;
  std::vector<std::map<uint32_t, uint64_t>> before;
  for (int p = 0; p < 4; ++p) before.push_back(rig.MtrrState(p));
  EFI_STATUS status = EFI_NOT_STARTED;
  uint32_t interrupts = 0;
  uint64_t cr0 = 0;
  rig.OnBsp([&] {
    status = CommitEditedImageThrough(&LateOnOneAp);
    interrupts = cpu::GetInterruptState();
    cr0 = cpu::ReadCr0();
  });
  EXPECT_EQ(status, EFI_DEVICE_ERROR);
  EXPECT_EQ(static_cast<COMMIT_OUTCOME>(mMtrrCommit.Outcome), COMMIT_OUTCOME::kAbandoned);
  EXPECT_EQ(interrupts, 1u);
  EXPECT_EQ(cr0 & mtrr::kCr0CachesOff, 0u);
  for (int p = 0; p < 4; ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    EXPECT_EQ(rig.MtrrState(p), before[p]);
    EXPECT_EQ(rig.platform().machine().processor(p).system.cr0 & mtrr::kCr0CachesOff, 0u);
  }
}

// An AP still busy with an earlier non-blocking procedure could not take
// part in lockstep: nothing is handed out and no processor's MTRRs change.
TEST(CommitBarrier, ApStillBusyAnswersNotReadyAndWritesNothing) {
  CommitRig rig;
  std::vector<std::map<uint32_t, uint64_t>> before;
  for (int p = 0; p < 4; ++p) before.push_back(rig.MtrrState(p));
  EFI_STATUS status = EFI_NOT_STARTED;
  rig.OnBsp([&] {
    ReadMtrrState();
    mVariableMtrrs[0] = {0, 0x80000000, mtrr::kTypeWriteBack, 1};
    engine_test::gBusyUs = 50'000;
    RunOnAllProcessors(mProcessorTable, false, false, &engine_test::BusyFor, 0);
    status = CommitMtrrs();
    WaitUntilZero8(&mProcessorTable->BusyCount);
  });
  EXPECT_EQ(status, EFI_NOT_READY);
  for (int p = 0; p < 4; ++p) EXPECT_EQ(rig.MtrrState(p), before[p]) << "processor " << p;
}

// Before the start-up has built the table the boot processor commits alone
// and keeps its interrupt state, on or off.
TEST(CommitBarrier, WithoutAProcessorTableTheBspCommitsAlone) {
  for (const bool interruptsOn : {true, false}) {
    SCOPED_TRACE(interruptsOn ? "interrupts on" : "interrupts off");
    CommitRig rig;
    const auto apBefore = rig.MtrrState(1);
    EFI_STATUS status = EFI_NOT_STARTED;
    uint32_t interrupts = 2;
    rig.OnBspAlone([&] {
      if (!interruptsOn) cpu::DisableInterrupts();
      ReadMtrrState();
      mVariableMtrrs[0] = {0, 0x80000000, mtrr::kTypeWriteBack, 1};
      status = CommitMtrrs();
      interrupts = cpu::GetInterruptState();
    });
    EXPECT_EQ(status, EFI_SUCCESS);
    EXPECT_EQ(interrupts, interruptsOn ? 1u : 0u);
    EXPECT_EQ(rig.Msr(0, 0x201), 0xFFFF80000800ULL);
    EXPECT_EQ(rig.MtrrState(1), apBefore);
  }
}

}  // namespace
}  // namespace mtrr_test
