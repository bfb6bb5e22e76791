// The collection's counter measurement through the boot processor's stall.
//
// The application processor reads its counter only after the boot
// processor has marked the stall's start, and again after it has marked
// the end, so its count covers the whole stall plus the two hand-overs of
// the request word (a store seen by a spinning processor): the measured
// period can only come out a hair short, never long, and the frequency in
// whole MHz rounds down to the same figure.
#include "cpuinfo/tsc_timing.h"

#include "interrupts/cpu_arch.h"
#include "platform/cpu.h"
#include "platform/firmware_tables.h"

constinit volatile uint8_t mTscTimingRequest = 0;

namespace {
constexpr uint8_t kIdle = 0;
constexpr uint8_t kAsked = 1;
constexpr uint8_t kStalling = 2;
constexpr uint32_t kFemtosecondsPerMicrosecond = 1000000000;

void WaitWhile(uint8_t value) {
  while (cpu::SharedLoad8(&mTscTimingRequest) == value) cpu::Pause();
}
}  // namespace

uint64_t MeasureTimerPeriodThroughBsp() {
  cpu::SharedStore8(&mTscTimingRequest, kAsked);
  WaitWhile(kAsked);
  const uint64_t start = cpu::ReadTsc();
  WaitWhile(kStalling);
  const uint64_t end = cpu::ReadTsc();
  return TimerPeriodFromTicks(end - start);
}

bool ServeTscTimingRequest() {
  if (cpu::SharedLoad8(&mTscTimingRequest) != kAsked) return false;
  cpu::SharedStore8(&mTscTimingRequest, kStalling);
  mDriverTables.BootServices->Stall(kTimerMeasurementUs);
  cpu::SharedStore8(&mTscTimingRequest, kIdle);
  return true;
}

uint32_t TscMhzFromPeriod(uint64_t periodFs) {
  const uint32_t period = static_cast<uint32_t>(periodFs);
  return period == 0 ? 0 : kFemtosecondsPerMicrosecond / period;
}
