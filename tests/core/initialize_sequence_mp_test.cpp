// The initialisation sequence's multiprocessor places on booted boards: the
// late MSR settings and the flash-update SMM base on every processor, the
// start-up fault handler gone again at the end, the one HOB-list lookup
// that a vanished list cannot turn into an error after the protocols are
// out, and the allocation failures of the start-up that leave a working
// driver behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/late_msr_settings.h"
#include "interrupts/default_exception_handler.h"
#include "interrupts/idt.h"
#include "mp/ap_code.h"
#include "mp/mp_services.h"
#include "mp/startup_fault_handler.h"
#include "platform/driver_state.h"
#include "platform/efi/hob.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/msr.h"
#include "sim/board/default_msrs.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kNbCfgExtendedConfig = msr::NbCfg().set_enable_cf8_extended_config(true).value();
constexpr uint64_t kHwcrBit24 = msr::Hwcr().set_tsc_frequency_select(true).value();

uint64_t MsrOf(sim::Machine& machine, int processor, uint32_t number) {
  return machine.processor(processor).msrs.Peek(number).value_or(0xDEAD);
}

struct LateCase {
  const char* name;
  uint8_t family;
  std::vector<uint8_t> apicIds;
  int bsp;
  uint32_t bootMode;
};
void PrintTo(const LateCase& c, std::ostream* os) {
  *os << c.name;
}

class LateSettings : public ::testing::TestWithParam<LateCase> {};

// Every processor, the BSP wherever it is: hardware configuration bit 24
// set; NB_CFG bit 46 cleared on family 15h and left alone on family 17h;
// the SMM base at 0x30000 on a flash-update boot and untouched otherwise.
TEST_P(LateSettings, OnEveryProcessor) {
  const LateCase& c = GetParam();
  nlohmann::json extra = {{"hobs", {{"boot_mode", c.bootMode}}}};
  // Both families' boards start with NB_CFG's extended configuration bit set.
  extra["msrs"] = {{"0xC001001F", "0x400000000000"}};
  BootedMachine m(BoardJson(c.apicIds, c.bsp, c.family, extra));
  EFI_STATUS entry = 1;
  auto run = m.Boot([&](Booted& b) { entry = b.entryStatus; });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(entry, EFI_SUCCESS);
  ASSERT_EQ(mProcessorTable->ProcessorCount, c.apicIds.size());
  for (int p = 0; p < static_cast<int>(c.apicIds.size()); ++p) {
    SCOPED_TRACE("processor " + std::to_string(p));
    EXPECT_NE(MsrOf(m.machine(), p, msr::Hwcr::kNumber) & kHwcrBit24, 0u);
    if (c.family == 0x15) {
      EXPECT_EQ(MsrOf(m.machine(), p, msr::NbCfg::kNumber) & kNbCfgExtendedConfig, 0u);
    } else {
      EXPECT_EQ(MsrOf(m.machine(), p, msr::NbCfg::kNumber), kNbCfgExtendedConfig) << "the board's value";
    }
    const uint64_t smmBase = MsrOf(m.machine(), p, msr::SmmBase::kNumber);
    EXPECT_EQ(smmBase, c.bootMode == BOOT_ON_FLASH_UPDATE ? kFlashUpdateSmmBase
                                                          : sim::board::DefaultSmmBase(c.apicIds[p]));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Boards, LateSettings,
    ::testing::Values(LateCase{"f17h_full", 0x17, {0, 1, 2, 3}, 0, BOOT_WITH_FULL_CONFIGURATION},
                      LateCase{"f17h_flash_update", 0x17, {0, 1, 2, 3}, 0, BOOT_ON_FLASH_UPDATE},
                      LateCase{"f17h_flash_update_bsp_high", 0x17, {0, 1, 2, 3}, 3, BOOT_ON_FLASH_UPDATE},
                      LateCase{"f17h_s3_resume", 0x17, {0, 1, 2, 3}, 0, BOOT_ON_S3_RESUME},
                      LateCase{"f15h_full", 0x15, {0, 1, 2, 3}, 0, BOOT_WITH_FULL_CONFIGURATION},
                      LateCase{"f15h_flash_update", 0x15, {0, 1, 2, 3}, 1, BOOT_ON_FLASH_UPDATE},
                      LateCase{"one_processor_flash_update", 0x17, {0}, 0, BOOT_ON_FLASH_UPDATE}),
    [](const auto& info) { return std::string(info.param.name); });

// Vector 13 while the broadcast wake fills the mailbox: the wake reads
// the top-of-memory MSR on the BSP for it, and a read hook samples the
// handler table there (only the first read: later restarts come after the
// start-up).
constinit bool gSampled = false;
constinit EFI_CPU_INTERRUPT_HANDLER gHandlerDuringStartup = nullptr;

// During the start-up vector 13 holds the start-up fault handler; after the
// sequence it holds the default handler again; the MP services are
// installed on the CPU architectural protocol's handle, with the table they
// serve, and every AP is parked.
TEST(Sequence, MpServicesBesideTheCpuArchitecturalProtocolAndEveryApParked) {
  BootedMachine m(BoardJson({0, 1, 2, 3}));
  gSampled = false;
  gHandlerDuringStartup = nullptr;
  m.machine().processor(0).msrs.SetReadHook(msr::TopOfMemory::kNumber, [](uint64_t stored) {
    if (!gSampled && mInterruptHandlers != nullptr) {
      gSampled = true;
      gHandlerDuringStartup = mInterruptHandlers[EXCEPT_X64_GP_FAULT];
    }
    return stored;
  });
  VOID* onHandle = nullptr;
  VOID* cpuArch = nullptr;
  EFI_MP_SERVICES_PROTOCOL* located = nullptr;
  auto run = m.Boot([&](Booted& b) {
    located = b.mp;
    b.st->BootServices->HandleProtocol(mCpuDriverHandle, &EFI_MP_SERVICES_PROTOCOL_GUID, &onHandle);
    b.st->BootServices->HandleProtocol(mCpuDriverHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &cpuArch);
    b.st->BootServices->Stall(100);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(located, &mMpServices.Protocol);
  EXPECT_EQ(onHandle, &mMpServices.Protocol);
  EXPECT_NE(cpuArch, nullptr);
  EXPECT_EQ(mMpServices.Table, mProcessorTable);
  ASSERT_NE(mInterruptHandlers, nullptr);
  EXPECT_EQ(mInterruptHandlers[EXCEPT_X64_GP_FAULT], DefaultExceptionHandler);
  ASSERT_TRUE(gSampled) << "the broadcast wake read the top of memory";
  EXPECT_EQ(gHandlerDuringStartup, StartupFaultHandler);
  EXPECT_EQ(mProcessorTable->HaltedCount, 3);
  for (int p = 1; p < 4; ++p) EXPECT_EQ(m.machine().processor(p).state, sim::RunState::kHalted) << p;
}

// Removes the HOB list from the configuration table when the MP services
// are installed: a lookup after that point finds none.
constinit EFI_SYSTEM_TABLE* gTable = nullptr;
constinit UINTN gSavedEntries = 0;
EFIAPI void DropHobList(EFI_EVENT, VOID*) {
  if (gTable->NumberOfTableEntries != 0) gSavedEntries = gTable->NumberOfTableEntries;
  gTable->NumberOfTableEntries = 0;
}

// The list found at the start serves the boot mode at the end: the
// sequence succeeds (the image stays, with its protocols and events) and a
// flash-update boot still resets every SMM base.
TEST(Sequence, AHobListGoneAfterTheProtocolsAreInstalledChangesNothing) {
  BootedMachine m(BoardJson({0, 1, 2, 3}, 0, 0x17, {{"hobs", {{"boot_mode", BOOT_ON_FLASH_UPDATE}}}}));
  gTable = m.firmware().system_table();
  gSavedEntries = 0;
  EFI_STATUS entry = 1;
  EFI_BOOT_SERVICES* bs = gTable->BootServices;
  EFI_EVENT event = nullptr;
  VOID* registration = nullptr;
  auto run = m.machine().Run([&] {
    bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &DropHobList, nullptr, &event);
    bs->RegisterProtocolNotify(&EFI_MP_SERVICES_PROTOCOL_GUID, event, &registration);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  run = m.Boot([&](Booted& b) { entry = b.entryStatus; });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  ASSERT_NE(gSavedEntries, 0u) << "the list was dropped";
  gTable->NumberOfTableEntries = gSavedEntries;
  EXPECT_EQ(entry, EFI_SUCCESS);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(MsrOf(m.machine(), p, msr::SmmBase::kNumber), kFlashUpdateSmmBase) << p;
}

enum class Failing { kStartupBlock, kStacks, kHaltLoopCopy };

struct AllocationCase {
  const char* name;
  Failing failing;
  UINTN processorsAfter;
};
void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.name;
}

// The 1-based index of the failing allocation among a default boot's.
uint64_t IndexOf(Failing failing, const nlohmann::json& board) {
  BootedMachine m(board);
  m.Boot(nullptr);
  const uint64_t haltLoop = reinterpret_cast<uint64_t>(mProcessorTable->HaltLoop);
  for (const sim::fw::AllocationRecord& r : m.firmware().Get<sim::fw::MemoryServices>().records()) {
    const bool pages = r.kind == sim::fw::AllocationKind::kPages;
    switch (failing) {
      case Failing::kStartupBlock:
        if (pages && r.type == EfiBootServicesData && r.how == AllocateMaxAddress) return r.index;
        break;
      case Failing::kStacks:
        if (pages && r.type == EfiBootServicesData && r.how == AllocateAnyPages) return r.index;
        break;
      case Failing::kHaltLoopCopy:
        if (!pages && r.type == EfiACPIMemoryNVS && haltLoop >= r.address && haltLoop < r.address + r.size)
          return r.index;
        break;
    }
  }
  ADD_FAILURE() << "no such allocation";
  return 0;
}

class StartupAllocationFails : public ::testing::TestWithParam<AllocationCase> {};

// A failed allocation of the start-up: the sequence carries on and succeeds,
// the MP services serve a table (the BSP alone when the APs could not be
// given slots or stacks), StartupAllAPs works on what is there, and the late
// settings reach every processor in the table.
TEST_P(StartupAllocationFails, TheSequenceSucceedsWithAWorkingTable) {
  const AllocationCase& c = GetParam();
  nlohmann::json board = BoardJson({0, 1, 2, 3});
  board["allocation_faults"] = {{"fail_nth", IndexOf(c.failing, board)}};
  BootedMachine m(board);
  EFI_STATUS entry = 1, startup = 1, signalledStatus = 1;
  UINTN all = 0, enabled = 0;
  bool signalled = false;
  auto run = m.Boot([&](Booted& b) {
    entry = b.entryStatus;
    ASSERT_NE(b.mp, nullptr);
    b.mp->GetNumberOfProcessors(b.mp, &all, &enabled);
    startup = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0, nullptr, nullptr);
    EFI_EVENT event = NewRecordingEvent(b.st);
    signalledStatus = b.mp->StartupAllAPs(b.mp, &RecordRun, false, event, 0, nullptr, nullptr);
    signalled = WaitForSignal(b.st, 100'000);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  bool injected = false;
  for (const auto& r : m.firmware().Get<sim::fw::MemoryServices>().records()) injected |= r.injected;
  ASSERT_TRUE(injected);
  EXPECT_EQ(entry, EFI_SUCCESS);
  EXPECT_EQ(all, c.processorsAfter);
  EXPECT_EQ(enabled, c.processorsAfter);
  EXPECT_EQ(startup, EFI_SUCCESS);
  EXPECT_EQ(signalledStatus, EFI_SUCCESS);
  EXPECT_TRUE(signalled);
  for (uint8_t a = 1; a < 4; ++a) EXPECT_EQ(gApRuns[a].count, c.processorsAfter == 4 ? 2u : 0u) << int{a};
  EXPECT_NE(MsrOf(m.machine(), 0, msr::Hwcr::kNumber) & kHwcrBit24, 0u);
  if (c.processorsAfter == 4) {
    for (int p = 1; p < 4; ++p) EXPECT_NE(MsrOf(m.machine(), p, msr::Hwcr::kNumber) & kHwcrBit24, 0u) << p;
  }
  if (c.failing == Failing::kHaltLoopCopy) {
    EXPECT_EQ(mProcessorTable->HaltLoop, nullptr);
    char parked[64];
    std::snprintf(parked, sizeof parked, "park in halt loop at 0x%llx",
                  static_cast<unsigned long long>(reinterpret_cast<uint64_t>(ApHaltLoop)));
    size_t inImageLoop = 0;
    for (const std::string& line : m.machine().trace()) inImageLoop += line.find(parked) != std::string::npos;
    EXPECT_GE(inImageLoop, 3u) << "every AP parks in the image's halt loop";
  }
}

INSTANTIATE_TEST_SUITE_P(Allocations, StartupAllocationFails,
                         ::testing::Values(AllocationCase{"startup_block", Failing::kStartupBlock, 1},
                                           AllocationCase{"stacks", Failing::kStacks, 1},
                                           AllocationCase{"halt_loop_copy", Failing::kHaltLoopCopy, 4}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
