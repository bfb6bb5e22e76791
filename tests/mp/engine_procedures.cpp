// The dispatch-engine tests' procedures.
#include "tests/mp/engine_procedures.h"

#include "platform/cpu.h"
#include "sim/machine/machine.h"
#include "tests/mp/ap_startup_rig.h"

namespace engine_test {

// Procedures that the dispatch tests run on processors leave what they saw in the globals below
// for a test to read afterwards, and the busy ones share gBusyUs, which has to be set before they
// are handed out.
volatile uint64_t gBusyUs = 0;
volatile uint64_t gBusyEndTsc[kMaxProcessors] = {};
RecordRun gRecordRuns[kMaxProcessors + 1];
DISPATCH_RESULT gFromApResults[3] = {};

namespace {

void StayBusy() {
  // The wait is in ticks: 500 us is 500 * 3,000 = 1,500,000.
  const uint64_t end = cpu::ReadTsc() + gBusyUs * kTscPerUs;
  while (cpu::ReadTsc() < end) cpu::Pause();
}

}  // namespace

EFIAPI void BusyFor(uint8_t SlotIndex, uint64_t) {
  StayBusy();
  gBusyEndTsc[SlotIndex] = cpu::ReadTsc();
}

EFIAPI void RecordOnProcessor(VOID* Argument) {
  // The modulo keeps every argument inside the array; arguments 0 to kMaxProcessors each get an
  // entry of their own.
  RecordRun& r = gRecordRuns[reinterpret_cast<uint64_t>(Argument) % (kMaxProcessors + 1)];
  ++r.count;
  r.processor = sim::Machine::Current().CurrentProcessor().index();
  r.argument = reinterpret_cast<uint64_t>(Argument);
}

EFIAPI void BusyThenRecord(VOID* Argument) {
  StayBusy();
  RecordOnProcessor(Argument);
}

EFIAPI void DispatchFromHere(uint8_t, uint64_t) {
  static_assert(sizeof gFromApResults / sizeof gFromApResults[0] == 3);
  AP_PROCEDURE_RECORD record{reinterpret_cast<uint64_t>(&RecordOnProcessor), 0};
  gFromApResults[0] = RunOnAllProcessors(mProcessorTable, true, true, &mp_test::RecordRun, 0);
  gFromApResults[1] = RunOnProcessor(mProcessorTable, 0, true, &record);
  gFromApResults[2] = ExchangeBspRole(mProcessorTable, 0, nullptr, 0);
}

}  // namespace engine_test
