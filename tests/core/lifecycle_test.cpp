// The hand-over handlers on booted boards: exit boot services (no
// allocation inside the notification, every gate at the return routine with
// its selector and type kept, every AP halted in the ACPI NVS halt loop, the
// MSRs synchronised, a second run refused by the one-shot guard), legacy
// boot (synchronised once, IDT unchanged), and both families' whole boot
// from entry through ready-to-boot to exit boot services over many seeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/lifecycle_events.h"
#include "cpuinfo/s3_resume_data.h"
#include "interrupts/idt.h"
#include "interrupts/idt_layout.h"
#include "mp/bounded_wait.h"
#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/event.h"
#include "platform/efi/memory.h"
#include "platform/msr.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint64_t kStale = uint64_t{1} << 40;

std::vector<idt::Gate> Gates() {
  const auto* g = reinterpret_cast<const idt::Gate*>(mIdtr.base);
  return {g, g + idt::kVectorCount};
}

uint64_t TargetOf(const idt::Gate& g) {
  const idt::GateLow low(g.low);
  return low.offset_low() | (low.offset_middle() << idt::kGateOffsetMiddleShift) |
         (idt::GateHigh(g.high).offset_high() << idt::kGateOffsetHighShift);
}

// The memory type of the allocation that holds `address`; -1 for none.
int MemoryTypeAt(sim::fw::Firmware& firmware, uint64_t address) {
  for (const auto& r : firmware.Get<sim::fw::MemoryServices>().records()) {
    if (r.address != 0 && !r.freed && address >= r.address && address < r.address + r.size)
      return static_cast<int>(r.type);
  }
  return -1;
}

// Every application processor halted in the table's halt loop, which lies
// in ACPI NVS memory, and counted; with `stoppedSlots`, those processors
// instead held by INIT (waiting for a start-up IPI) and not counted.
void ExpectApsInAcpiNvsHaltLoop(BootedMachine& m, int processors, const std::vector<int>& stoppedSlots = {}) {
  ASSERT_NE(mProcessorTable, nullptr);
  const uint64_t haltLoop = reinterpret_cast<uint64_t>(mProcessorTable->HaltLoop);
  ASSERT_NE(haltLoop, 0u);
  EXPECT_EQ(MemoryTypeAt(m.firmware(), haltLoop), EfiACPIMemoryNVS);
  EXPECT_EQ(mProcessorTable->HaltedCount, processors - 1 - static_cast<int>(stoppedSlots.size()));
  for (int i = 0; i < processors; ++i) {
    if (i == m.machine().bsp_index()) continue;
    const sim::Processor& p = m.machine().processor(i);
    if (std::find(stoppedSlots.begin(), stoppedSlots.end(), i) != stoppedSlots.end()) {
      EXPECT_EQ(p.state, sim::RunState::kWaitForSipi) << "cpu" << i;
      continue;
    }
    EXPECT_EQ(p.state, sim::RunState::kHalted) << "cpu" << i;
    EXPECT_EQ(p.parkedAt, haltLoop) << "cpu" << i;
  }
}

struct ExitCase {
  const char* name;
  uint8_t family;
  int bsp;
  int disabledAp;   // -1: none
  int switchTo;     // SwitchBSP to this slot first, the former BSP left awake; -1: none
  uint64_t busyUs;  // every AP busy this long in a non-blocking request first; 0: none
};
void PrintTo(const ExitCase& c, std::ostream* os) {
  *os << c.name;
}

class ExitBootServices : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitBootServices, GatesAtTheReturnRoutineAndEveryApParkedWithoutAllocating) {
  const ExitCase& c = GetParam();
  BootedMachine m(BoardJson({0, 1, 2, 3}, c.bsp, c.family));
  std::vector<idt::Gate> before, after;
  size_t allocationsBefore = 0, allocationsAfter = 0;
  bool interruptsOn = true, interruptsOnAtExit = false;
  auto run = m.Boot([&](Booted& b) {
    if (c.disabledAp >= 0) b.mp->EnableDisableAP(b.mp, c.disabledAp, false, nullptr);
    if (c.switchTo >= 0) b.mp->SwitchBSP(b.mp, c.switchTo, true);
    if (c.busyUs != 0) {
      b.mp->StartupAllAPs(b.mp, &BusyThenRecord, false, NewRecordingEvent(b.st), 0,
                          reinterpret_cast<VOID*>(c.busyUs), nullptr);
    }
    const int bspNow = m.machine().bsp_index();
    // Every AP's fixed range at 0xE0000 differs from the BSP's.
    for (int i = 0; i < 4; ++i) {
      if (i != bspNow)
        m.machine().processor(i).msrs.Poke(
            msr::kMtrrFix4kE0000, m.machine().bsp().msrs.Peek(msr::kMtrrFix4kE0000).value() ^ kStale);
    }
    before = Gates();
    interruptsOnAtExit = cpu::GetInterruptState() != 0;
    allocationsBefore = m.firmware().Get<sim::fw::MemoryServices>().records().size();
    m.firmware().Get<sim::fw::EventServices>().ExitBootServices();
    allocationsAfter = m.firmware().Get<sim::fw::MemoryServices>().records().size();
    interruptsOn = cpu::GetInterruptState() != 0;
    after = Gates();
    // Signalled again (a failed first ExitBootServices): the guard returns
    // before any boot-services call, which would now end the run.
    ExitBootServicesHandler(nullptr, nullptr);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  // With APs busy, entered with interrupts on (the boot-processor switch
  // leaves them off), so the request's timer notification could have run
  // inside the handler had it let one.
  if (c.busyUs != 0) {
    EXPECT_TRUE(interruptsOnAtExit);
  }
  EXPECT_EQ(allocationsAfter, allocationsBefore);
  EXPECT_FALSE(interruptsOn);
  ASSERT_NE(mIretStub, 0u);
  for (uint32_t v = 0; v < idt::kVectorCount; ++v) {
    EXPECT_EQ(TargetOf(after[v]), mIretStub) << "vector " << v;
    EXPECT_EQ(idt::GateLow(after[v].low).selector(), idt::GateLow(before[v].low).selector()) << v;
    EXPECT_EQ(idt::GateLow(after[v].low).type(), idt::GateLow(before[v].low).type()) << v;
    EXPECT_EQ(idt::GateLow(after[v].low).present(), idt::GateLow(before[v].low).present()) << v;
  }
  // APs still busy past the synchronisation's bound are not reached by it
  // (it returns EFI_NOT_READY); they are parked all the same. Those that
  // finish within it are waited for and reached.
  const uint64_t bspFixed = m.machine().bsp().msrs.Peek(msr::kMtrrFix4kE0000).value();
  for (int i = 0; i < 4; ++i) {
    const bool reached = c.busyUs < kProcedureWaitLimitUs || i == m.machine().bsp_index();
    EXPECT_EQ(m.machine().processor(i).msrs.Peek(msr::kMtrrFix4kE0000),
              reached ? bspFixed : bspFixed ^ kStale)
        << "cpu" << i;
  }
  // Still busy past the parking's bound too: held by INIT.
  std::vector<int> stopped;
  if (c.busyUs > 20'000'000) stopped = {1, 2, 3};
  ExpectApsInAcpiNvsHaltLoop(m, 4, stopped);
}

INSTANTIATE_TEST_SUITE_P(
    Boards, ExitBootServices,
    ::testing::Values(ExitCase{"family17h", 0x17, 0, -1, -1, 0}, ExitCase{"family15h", 0x15, 0, -1, -1, 0},
                      ExitCase{"bsp_in_slot_2", 0x17, 2, -1, -1, 0},
                      ExitCase{"disabled_ap", 0x15, 0, 1, -1, 0},
                      ExitCase{"former_bsp_left_awake", 0x17, 0, -1, 3, 0},
                      // Busy when the notification starts and done
                      // within the synchronisation's wait: the request's
                      // completion watch (a TPL_NOTIFY timer) must not
                      // run inside the notification, where it would free
                      // memory.
                      ExitCase{"aps_busy_500us", 0x17, 0, -1, -1, 500},
                      ExitCase{"aps_busy_3ms", 0x17, 0, -1, -1, 3000},
                      ExitCase{"aps_busy_100ms", 0x17, 0, -1, -1, 100'000},
                      ExitCase{"aps_busy_5s", 0x17, 0, -1, -1, 5'000'000},
                      // Past the synchronisation's wait: the
                      // parking still waits for them.
                      ExitCase{"aps_busy_past_the_bound", 0x17, 0, -1, -1, 12'000'000},
                      // Past the parking's wait as well: stopped.
                      ExitCase{"aps_busy_past_both_bounds", 0x17, 0, -1, -1, 25'000'000}),
    [](const ::testing::TestParamInfo<ExitCase>& info) { return std::string(info.param.name); });

// The checker the test above relies on: an exit-boot-services notification
// that allocates ends the run with the firmware-misuse fault.
EFIAPI VOID AllocatingNotification(EFI_EVENT, VOID* Context) {
  VOID* buffer = nullptr;
  static_cast<EFI_SYSTEM_TABLE*>(Context)->BootServices->AllocatePool(EfiBootServicesData, 16, &buffer);
}

TEST(ExitBootServicesCanary, AnAllocatingNotificationIsCaught) {
  BootedMachine m(BoardJson({0, 1}));
  auto run = m.Boot([&](Booted& b) {
    EFI_EVENT event = nullptr;
    b.st->BootServices->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, &AllocatingNotification,
                                    b.st, &event);
    m.firmware().Get<sim::fw::EventServices>().ExitBootServices();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFault);
  ASSERT_TRUE(run.fault.has_value());
  EXPECT_EQ(run.fault->kind, sim::FaultKind::kFirmwareMisuse);
}

// Legacy boot: the MSRs synchronised once (the event is closed, so a second
// signal changes nothing), the IDT unchanged.
TEST(LegacyBoot, SynchronisesOnceAndLeavesTheIdt) {
  BootedMachine m(BoardJson({0, 1, 2}));
  std::vector<idt::Gate> before, after;
  uint64_t afterFirst = 0, afterSecond = 0;
  auto run = m.Boot([&](Booted&) {
    sim::Processor& ap = m.machine().processor(1);
    const uint64_t bsp = m.machine().bsp().msrs.Peek(msr::kMtrrFix4kE0000).value();
    ap.msrs.Poke(msr::kMtrrFix4kE0000, bsp ^ kStale);
    before = Gates();
    auto& events = m.firmware().Get<sim::fw::EventServices>();
    events.SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
    afterFirst = ap.msrs.Peek(msr::kMtrrFix4kE0000).value();
    ap.msrs.Poke(msr::kMtrrFix4kE0000, bsp ^ kStale);
    events.SignalGroup(EFI_EVENT_LEGACY_BOOT_GUID);
    afterSecond = ap.msrs.Peek(msr::kMtrrFix4kE0000).value();
    after = Gates();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  const uint64_t bsp = m.machine().bsp().msrs.Peek(msr::kMtrrFix4kE0000).value();
  EXPECT_EQ(afterFirst, bsp);
  EXPECT_EQ(afterSecond, bsp ^ kStale) << "the handler ran once";
  ASSERT_EQ(before.size(), after.size());
  EXPECT_EQ(std::memcmp(before.data(), after.data(), before.size() * sizeof(idt::Gate)), 0);
}

// Both families, several seeds with the scheduler's hold-ups: entry,
// ready-to-boot and exit boot services end with the page published, no
// fault, every AP parked.
struct WholeCase {
  uint8_t family;
  uint64_t seed;
};
class WholeBoot : public ::testing::TestWithParam<WholeCase> {};

TEST_P(WholeBoot, EntryToExitBootServices) {
  const WholeCase& c = GetParam();
  BootedMachine m(BoardJson({0, 2, 4, 6}, static_cast<int>(c.seed % 4), c.family, ExploringTimingJson()),
                  c.seed);
  EFI_STATUS entry = 1;
  uint32_t variable = 0;
  auto run = m.Boot([&](Booted& b) {
    entry = b.entryStatus;
    auto& events = m.firmware().Get<sim::fw::EventServices>();
    events.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    UINTN size = sizeof variable;
    b.st->RuntimeServices->GetVariable(const_cast<CHAR16*>(kCpuS3ResumeName),
                                       const_cast<EFI_GUID*>(&CPU_S3_RESUME_VENDOR_GUID), nullptr, &size,
                                       &variable);
    events.ExitBootServices();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(entry, EFI_SUCCESS);
  EXPECT_NE(variable, 0u);
  EXPECT_EQ(variable, static_cast<uint32_t>(mS3ResumeData));
  ExpectApsInAcpiNvsHaltLoop(m, 4);
}

std::vector<WholeCase> WholeCases() {
  std::vector<WholeCase> cases;
  for (uint8_t family : {uint8_t{0x15}, uint8_t{0x17}})
    for (uint64_t seed = 1; seed <= 6; ++seed) cases.push_back({family, seed});
  return cases;
}

INSTANTIATE_TEST_SUITE_P(FamiliesAndSeeds, WholeBoot, ::testing::ValuesIn(WholeCases()),
                         [](const ::testing::TestParamInfo<WholeCase>& info) {
                           return "family" + std::to_string(info.param.family == 0x15 ? 15 : 17) + "h_seed" +
                                  std::to_string(info.param.seed);
                         });

}  // namespace
