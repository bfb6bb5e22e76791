// The MP services' members that read the processor table on a booted
// driver: the counts and the processor information with an AP disabled,
// the enabled flags, WhoAmI on every processor, and the parameter checks
// of every member that takes a number or a pointer.
#include <gtest/gtest.h>

#include <string>

#include "mp/mp_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

struct InfoCase {
  const char* name;
  std::vector<uint8_t> apicIds;
  int bsp;          // machine index of the BSP
  UINTN disabled;   // slot disabled through EnableDisableAP
  uint8_t bspSlot;  // the BSP's slot index (ascending APIC ID)
};
void PrintTo(const InfoCase& c, std::ostream* os) {
  *os << c.name;
}

class ProcessorInfo : public ::testing::TestWithParam<InfoCase> {};

// Slots in ascending APIC ID; StatusFlag 7 for the BSP, 6 for an enabled AP
// and 4 for the disabled one; Location all zero; the counts 4 and 3; and
// the disabled AP still runs what StartupAllAPs hands out.
TEST_P(ProcessorInfo, FourProcessorsWithOneApDisabled) {
  const InfoCase& c = GetParam();
  BootedMachine m(BoardJson(c.apicIds, c.bsp));
  EFI_PROCESSOR_INFORMATION info[4] = {};
  EFI_STATUS infoStatus[4] = {};
  EFI_STATUS disable = 1, startup = 1, counts = 1;
  UINTN all = 0, enabled = 0;
  auto run = m.Boot([&](Booted& b) {
    ASSERT_NE(b.mp, nullptr);
    disable = b.mp->EnableDisableAP(b.mp, c.disabled, false, nullptr);
    counts = b.mp->GetNumberOfProcessors(b.mp, &all, &enabled);
    for (UINTN i = 0; i < 4; ++i) infoStatus[i] = b.mp->GetProcessorInfo(b.mp, i, &info[i]);
    startup = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, nullptr, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(disable, EFI_SUCCESS);
  EXPECT_EQ(counts, EFI_SUCCESS);
  EXPECT_EQ(all, 4u);
  EXPECT_EQ(enabled, 3u);
  std::vector<uint8_t> sorted = c.apicIds;
  std::sort(sorted.begin(), sorted.end());
  for (UINTN i = 0; i < 4; ++i) {
    SCOPED_TRACE("slot " + std::to_string(i));
    EXPECT_EQ(infoStatus[i], EFI_SUCCESS);
    EXPECT_EQ(info[i].ProcessorId, sorted[i]);
    const UINT32 expected = i == c.bspSlot ? 7u : (i == c.disabled ? 4u : 6u);
    EXPECT_EQ(info[i].StatusFlag, expected);
    EXPECT_EQ(info[i].Location.Package, 0u);
    EXPECT_EQ(info[i].Location.Core, 0u);
    EXPECT_EQ(info[i].Location.Thread, 0u);
  }
  EXPECT_EQ(startup, EFI_SUCCESS);
  for (UINTN i = 0; i < 4; ++i) {
    EXPECT_EQ(gApRuns[sorted[i]].count, i == c.bspSlot ? 0u : 1u) << "slot " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, ProcessorInfo,
                         ::testing::Values(InfoCase{"bsp_first", {0, 1, 2, 3}, 0, 2, 0},
                                           InfoCase{"bsp_at_slot_2", {0, 1, 2, 3}, 2, 1, 2},
                                           InfoCase{"gaps_bsp_high", {9, 2, 6, 4}, 0, 2, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

// Disabling, enabling and disabling again; the BSP's number is refused and
// the BSP always counts as enabled.
TEST(EnableDisableAp, FlagsFollowTheLastCallAndTheBspStaysEnabled) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  UINTN enabledAfter[4] = {};
  EFI_STATUS bspStatus = 0;
  auto run = m.Boot([&](Booted& b) {
    UINTN all = 0;
    b.mp->EnableDisableAP(b.mp, 1, false, nullptr);
    b.mp->EnableDisableAP(b.mp, 3, false, nullptr);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAfter[0]);
    b.mp->EnableDisableAP(b.mp, 1, true, nullptr);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAfter[1]);
    UINT32 health = 0;
    b.mp->EnableDisableAP(b.mp, 3, true, &health);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAfter[2]);
    bspStatus = b.mp->EnableDisableAP(b.mp, 0, false, nullptr);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabledAfter[3]);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(enabledAfter[0], 2u);
  EXPECT_EQ(enabledAfter[1], 3u);
  EXPECT_EQ(enabledAfter[2], 4u) << "HealthFlag is ignored";
  EXPECT_EQ(bspStatus, EFI_INVALID_PARAMETER);
  EXPECT_EQ(enabledAfter[3], 4u);
  EXPECT_EQ(mApEnabled[0], 1);
}

// WhoAmI on the BSP and, from a procedure, on every AP: each gets its own
// slot index, with the BSP anywhere in APIC order.
TEST(WhoAmI, EveryProcessorGetsItsSlotIndex) {
  const std::vector<uint8_t> apicIds = {5, 1, 3, 7};  // slots: 1->0, 3->1, 5->2, 7->3
  BootedMachine m(BoardJson(apicIds, 0));
  UINTN bspNumber = 99;
  EFI_STATUS bspStatus = 1;
  auto run = m.Boot([&](Booted& b) {
    bspStatus = b.mp->WhoAmI(b.mp, &bspNumber);
    b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, nullptr, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(bspStatus, EFI_SUCCESS);
  EXPECT_EQ(bspNumber, 2u);
  const std::pair<uint8_t, UINTN> aps[] = {{1, 0}, {3, 1}, {7, 3}};
  for (const auto& [apic, slot] : aps) {
    EXPECT_EQ(gApRuns[apic].count, 1u) << int{apic};
    EXPECT_EQ(gApRuns[apic].whoAmIStatus, EFI_SUCCESS) << int{apic};
    EXPECT_EQ(gApRuns[apic].whoAmI, slot) << int{apic};
  }
}

// A caller whose APIC ID is in no slot: EFI_UNSUPPORTED.
TEST(WhoAmI, AnApicIdInNoSlotIsUnsupported) {
  BootedMachine m(BoardJson({0, 1}));
  EFI_STATUS status = 0;
  UINTN number = 77;
  auto run = m.Boot([&](Booted& b) {
    mMpServices.Table->Slots[0].ApicId = 0x40;
    status = b.mp->WhoAmI(b.mp, &number);
    mMpServices.Table->Slots[0].ApicId = 0;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  EXPECT_EQ(number, 77u);
}

struct RefusalCase {
  const char* name;
  std::function<EFI_STATUS(EFI_MP_SERVICES_PROTOCOL*)> call;
};
void PrintTo(const RefusalCase& c, std::ostream* os) {
  *os << c.name;
}

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Every refused call answers EFI_INVALID_PARAMETER and changes nothing: no
// procedure runs, no record or flag changes, no port or MSR is written.
TEST_P(Refusals, InvalidParameterAndNothingTouched) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  EFI_STATUS status = 0;
  uint32_t runs = 0;
  size_t writesBefore = 0, writesAfter = 0;
  uint8_t enabledBefore[kMaxProcessors] = {}, enabledAfter[kMaxProcessors] = {};
  AP_PROCEDURE_RECORD recordsBefore[kMaxProcessors] = {}, recordsAfter[kMaxProcessors] = {};
  auto countWrites = [&] {
    size_t n = 0;
    for (const std::string& line : m.machine().trace())
      n += (line.find(" out") != std::string::npos || line.find("wrmsr") != std::string::npos) ? 1 : 0;
    return n;
  };
  auto run = m.Boot([&](Booted& b) {
    std::copy(std::begin(mApEnabled), std::end(mApEnabled), enabledBefore);
    std::copy(std::begin(mApProcedureRecord), std::end(mApProcedureRecord), recordsBefore);
    writesBefore = countWrites();
    status = GetParam().call(b.mp);
    writesAfter = countWrites();
    b.st->BootServices->Stall(100);
    runs = RunsEnded();
    std::copy(std::begin(mApEnabled), std::end(mApEnabled), enabledAfter);
    std::copy(std::begin(mApProcedureRecord), std::end(mApProcedureRecord), recordsAfter);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(status, EFI_INVALID_PARAMETER);
  EXPECT_EQ(writesAfter, writesBefore);
  EXPECT_EQ(runs, 0u);
  EXPECT_EQ(mProcessorTable->BspIndex, 0);
  for (uint32_t i = 0; i < kMaxProcessors; ++i) {
    EXPECT_EQ(enabledAfter[i], enabledBefore[i]) << i;
    EXPECT_EQ(recordsAfter[i].Procedure, recordsBefore[i].Procedure) << i;
  }
}

EFI_PROCESSOR_INFORMATION gInfo;
UINTN gNumber;

INSTANTIATE_TEST_SUITE_P(
    Members, Refusals,
    ::testing::Values(
        RefusalCase{
            "counts_null_total",
            [](EFI_MP_SERVICES_PROTOCOL* p) { return p->GetNumberOfProcessors(p, nullptr, &gNumber); }},
        RefusalCase{
            "counts_null_enabled",
            [](EFI_MP_SERVICES_PROTOCOL* p) { return p->GetNumberOfProcessors(p, &gNumber, nullptr); }},
        RefusalCase{"info_count",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->GetProcessorInfo(p, 4, &gInfo); }},
        RefusalCase{"info_null",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->GetProcessorInfo(p, 1, nullptr); }},
        RefusalCase{"all_null_procedure",
                    [](EFI_MP_SERVICES_PROTOCOL* p) {
                      return p->StartupAllAPs(p, nullptr, false, nullptr, 0, nullptr, nullptr);
                    }},
        RefusalCase{"this_bsp",
                    [](EFI_MP_SERVICES_PROTOCOL* p) {
                      return p->StartupThisAP(p, &RecordRun, 0, nullptr, 0, nullptr, nullptr);
                    }},
        RefusalCase{"this_count",
                    [](EFI_MP_SERVICES_PROTOCOL* p) {
                      return p->StartupThisAP(p, &RecordRun, 4, nullptr, 0, nullptr, nullptr);
                    }},
        // 0x101 would name slot 1 if the number were narrowed to a byte first.
        RefusalCase{"this_wide_number",
                    [](EFI_MP_SERVICES_PROTOCOL* p) {
                      return p->StartupThisAP(p, &RecordRun, 0x101, nullptr, 0, nullptr, nullptr);
                    }},
        RefusalCase{"this_null_procedure",
                    [](EFI_MP_SERVICES_PROTOCOL* p) {
                      return p->StartupThisAP(p, nullptr, 1, nullptr, 0, nullptr, nullptr);
                    }},
        RefusalCase{"switch_bsp", [](EFI_MP_SERVICES_PROTOCOL* p) { return p->SwitchBSP(p, 0, false); }},
        RefusalCase{"switch_count", [](EFI_MP_SERVICES_PROTOCOL* p) { return p->SwitchBSP(p, 4, true); }},
        RefusalCase{"switch_wide_number",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->SwitchBSP(p, 0x102, true); }},
        RefusalCase{"enable_bsp",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->EnableDisableAP(p, 0, false, nullptr); }},
        RefusalCase{"enable_count",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->EnableDisableAP(p, 4, false, nullptr); }},
        RefusalCase{"enable_wide_number",
                    [](EFI_MP_SERVICES_PROTOCOL* p) { return p->EnableDisableAP(p, 0x101, false, nullptr); }},
        RefusalCase{"who_null", [](EFI_MP_SERVICES_PROTOCOL* p) { return p->WhoAmI(p, nullptr); }}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
