// The driver's own globals across two boots in one process, by both ways a
// boot starts (a machine built by hand, and the scenario runner): each boot
// measures its own board's timer, and what one boot set is back at its
// image-load value when the next one starts.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/driver_entry.h"
#include "interrupts/cpu_arch.h"
#include "platform/driver_state.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/status.h"
#include "sim/board/board.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// Driver globals that a boot changes away from their load values.
struct DriverGlobals {
  uint64_t timerPeriod = 0;
  EFI_PHYSICAL_ADDRESS s3Page = 0;
  EFI_HANDLE driverHandle = nullptr;
  bool operator==(const DriverGlobals&) const = default;
};

DriverGlobals ReadGlobals() {
  return {mTimerPeriod, mS3ResumeData, mCpuDriverHandle};
}

struct BootOutcome {
  DriverGlobals atStart;  // as the driver's entry is called
  DriverGlobals atEnd;    // after the boot
  EFI_STATUS entryStatus = EFI_NOT_READY;
  uint64_t timerPeriod = 0;  // GetTimerValue's TimerPeriod after the entry
};

json OneProcessorBoard(uint64_t tscHz) {
  return {{"name", "f17h-1p-tsc-" + std::to_string(tscHz)},
          {"cpu", {{"family", "0x17"}, {"model", "0x01"}}},
          {"processors", {{"count", 1}}},
          {"timing", {{"tsc_hz", tscHz}}}};
}

// The globals as the entry begins, seen by a module that then enters the
// driver.
constinit DriverGlobals gAtEntry{};
EFI_STATUS EFIAPI RecordingDriverEntry(EFI_HANDLE image, EFI_SYSTEM_TABLE* system) {
  gAtEntry = ReadGlobals();
  return DriverEntry(image, system);
}

// A machine, its board and firmware built by hand, as the unit suites do.
BootOutcome BootOnMachine(uint64_t tscHz) {
  const sim::board::Board board = sim::board::LoadBoard(OneProcessorBoard(tscHz));
  sim::Machine machine(board.machine);
  sim::board::ApplyBoard(board, machine);
  sim::fw::Firmware firmware(machine, board.firmware);
  EFI_SYSTEM_TABLE* st = firmware.system_table();
  BootOutcome out;
  EFI_STATUS timer = EFI_NOT_READY;
  const sim::RunResult run = machine.Run([&] {
    out.entryStatus = RecordingDriverEntry(firmware.image_handle(), st);
    EFI_CPU_ARCH_PROTOCOL* cpuArch = nullptr;
    if (st->BootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr,
                                         reinterpret_cast<void**>(&cpuArch)) != EFI_SUCCESS) {
      return;
    }
    UINT64 value = 0;
    timer = cpuArch->GetTimerValue(cpuArch, 0, &value, &out.timerPeriod);
  });
  EXPECT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : run.waits);
  EXPECT_EQ(timer, EFI_SUCCESS);
  out.atStart = gAtEntry;
  out.atEnd = ReadGlobals();
  return out;
}

// A scenario run, as bootcpu-sim and the seed search do.
BootOutcome BootByScenario(uint64_t tscHz) {
  const json scenario = {{"board", OneProcessorBoard(tscHz)},
                         {"module", "recording_driver"},
                         {"steps", {{{"call", "CpuArch.GetTimerValue"}, {"args", {{"TimerIndex", 0}}}}}}};
  TestModules modules;
  modules.modules["recording_driver"] = RecordingDriverEntry;
  const json r = RunScenarioJson(scenario, modules).report;
  BootOutcome out;
  out.atStart = gAtEntry;
  out.atEnd = ReadGlobals();
  out.entryStatus = r["entry_status"] == "EFI_SUCCESS" ? EFI_SUCCESS : EFI_DEVICE_ERROR;
  EXPECT_EQ(r["steps"][0]["status"], "EFI_SUCCESS") << r["steps"].dump();
  out.timerPeriod = r["steps"][0]["out"].value("TimerPeriod", uint64_t{0});
  return out;
}

struct BootPath {
  const char* name;
  std::function<BootOutcome(uint64_t)> boot;
};

class DriverReload : public ::testing::TestWithParam<BootPath> {};

// The timer period is measured once and kept in a global: a second boot
// that kept the first one's would report the first board's frequency.
TEST_P(DriverReload, EachBootMeasuresItsOwnBoardsTimer) {
  struct Board {
    uint64_t tscHz;
    uint64_t periodFs;
  };
  const std::vector<Board> boards = {{3'000'000'000, 333'333}, {2'000'000'000, 500'000}};
  for (const Board& b : boards) {
    SCOPED_TRACE(b.tscHz);
    const BootOutcome out = GetParam().boot(b.tscHz);
    ASSERT_EQ(out.entryStatus, EFI_SUCCESS);
    EXPECT_EQ(out.timerPeriod, b.periodFs);
    EXPECT_EQ(out.atEnd.timerPeriod, b.periodFs);
  }
}

TEST_P(DriverReload, WhatOneBootSetIsAtItsLoadValueWhenTheNextBegins) {
  const BootOutcome first = GetParam().boot(3'000'000'000);
  ASSERT_EQ(first.entryStatus, EFI_SUCCESS);
  // Whatever ran in this process before, the first boot starts from the
  // load values too: zero for all three.
  EXPECT_EQ(first.atStart, DriverGlobals{});
  ASSERT_NE(first.atEnd.timerPeriod, 0u);
  ASSERT_NE(first.atEnd.s3Page, 0u);
  ASSERT_NE(first.atEnd.driverHandle, nullptr);
  const BootOutcome second = GetParam().boot(3'000'000'000);
  EXPECT_EQ(second.atStart.timerPeriod, 0u);
  EXPECT_EQ(second.atStart.s3Page, 0u);
  EXPECT_EQ(second.atStart.driverHandle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Paths, DriverReload,
                         ::testing::Values(BootPath{"machine", BootOnMachine},
                                           BootPath{"scenario_runner", BootByScenario}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace bootcpu_test
