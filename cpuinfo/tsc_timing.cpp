// The collection's counter measurement through the boot processor's stall.
//
// The application processor reads its counter when it sees the boot
// processor's start mark and again when it sees the end mark. The latency
// of the marks does not cancel: between the two marks lie the stall, the
// stall call's own cost and the end mark's store, and the application
// processor sees each mark somewhere within one poll of the request word
// (a shared load and a pause). So its count can exceed the stall's by up
// to the stall call, one shared store and one poll, and fall short by at
// most one poll less a store. Over the 3 ms stall the frequency in whole
// MHz is then the boot processor's figure or one off at the ~100 ns such
// hand-overs take on a 2-4 GHz counter; with microsecond shared accesses
// it comes out high by f x (that excess) / 3 ms, plus one for rounding.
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
