// Procedures the dispatch-engine tests hand to processors: one that stays
// busy for some virtual microseconds (polling the TSC, as an application
// processor must not call boot services), one in the single-argument form
// of a procedure record, and one that calls the dispatching operations
// from the processor it runs on.
#pragma once

#include <cstdint>

#include "mp/dispatch.h"
#include "platform/efi/types.h"

namespace engine_test {

inline constexpr uint64_t kTscPerUs = 3'000;  // the simulated TSC runs at 3 GHz

// BusyFor: stays busy gBusyUs microseconds; records the TSC at its end.
extern volatile uint64_t gBusyUs;
extern volatile uint64_t gBusyEndTsc[kMaxProcessors];
EFIAPI void BusyFor(uint8_t SlotIndex, uint64_t Argument);

// A record procedure: the machine processor it ran on and its argument.
struct RecordRun {
  uint32_t count = 0;
  int processor = -1;
  uint64_t argument = 0;
};
extern RecordRun gRecordRuns[kMaxProcessors + 1];
// Argument: the index into gRecordRuns to fill.
EFIAPI void RecordOnProcessor(VOID* Argument);
// The same after staying busy gBusyUs microseconds.
EFIAPI void BusyThenRecord(VOID* Argument);

// Calls RunOnAllProcessors, RunOnProcessor and ExchangeBspRole on
// mProcessorTable and keeps their results.
extern DISPATCH_RESULT gFromApResults[3];
EFIAPI void DispatchFromHere(uint8_t SlotIndex, uint64_t Argument);

}  // namespace engine_test
