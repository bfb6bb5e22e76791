// The invariants a sequence checks after every call: the processor table
// (one all-ones slot at BspIndex, BusyCount 0 when nothing is outstanding,
// HaltedCount the parked APs, each slot in the situation the model gives
// it), low memory as the board preloaded it, WhoAmI and the BSP role on the
// expected processor, and the enabled flags as the protocol reports them.
#include "mp/mp_services.h"
#include "mp/processor_table.h"
#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "tests/stress/mp_sequence_model.h"

namespace mp_stress {

namespace {

constexpr uint32_t kStatusBsp = 0x1;
constexpr uint32_t kStatusEnabled = 0x2;
constexpr uint32_t kStatusHealthy = 0x4;
// A former BSP asked to park reaches the halt loop at its idle loop's next
// pass; an AP that finished a request counts itself before it clears its
// slot. This is far longer than either takes.
constexpr uint64_t kSettleLimitUs = 5000;

}  // namespace

void Sequence::CheckAfterCall() {
  UpdateCompletion();
  CheckTable();
  CheckIdentity();
  CheckEnabledFlags();
  const std::vector<sim::LowMemoryRange> changed = machine.LowMemoryChangedRanges();
  if (!changed.empty())
    Fail("low memory no longer as preloaded from " + std::to_string(changed.front().start) + " to " +
         std::to_string(changed.front().end));
}

void Sequence::CheckTable() {
  PROCESSOR_TABLE* table = mProcessorTable;
  if (table->ProcessorCount != count())
    return Fail("ProcessorCount " + std::to_string(table->ProcessorCount) + ", board " +
                std::to_string(count()));
  const uint8_t bspIndex = cpu::SharedLoad8(&table->BspIndex);
  if (bspIndex != bsp)
    return Fail("BspIndex " + std::to_string(bspIndex) + ", expected " + std::to_string(bsp));
  bool anyOutstanding = false;
  for (uint8_t i = 0; i < count(); ++i) {
    const AP_SLOT& slot = table->Slots[i];
    const uint64_t procedure = cpu::SharedLoad64(&slot.Procedure);
    const uint8_t state = cpu::SharedLoad8(&slot.State);
    const std::string which = "slot " + std::to_string(i);
    const uint32_t apicId = cpu::SharedLoad32(&slot.ApicId);
    if (apicId != slots[i].apicId) Fail(which + " has APIC ID " + std::to_string(apicId));
    if (i == bsp) {
      if (procedure != kBspSlotMark || state != kApAwake) Fail(which + " is the BSP's but not marked as it");
      continue;
    }
    if (procedure == kBspSlotMark)
      Fail(which + " carries the BSP mark but BspIndex is " + std::to_string(bsp));
    if (Outstanding(i)) {
      anyOutstanding = true;
      continue;  // assigned, running, or on its way to the halt loop
    }
    if (procedure != 0) Fail(which + " holds a procedure nobody gave it");
    const uint8_t want = slots[i].parked ? kApParked : kApAwake;
    if (state != want) Fail(which + " State " + std::to_string(state) + ", expected " + std::to_string(want));
  }
  const uint8_t busy = cpu::SharedLoad8(&table->BusyCount);
  if (!anyOutstanding && busy != 0) Fail("BusyCount " + std::to_string(busy) + " with nothing outstanding");
  if (!anyOutstanding && !WaitUntil(kSettleLimitUs, &Sequence::Settled))
    Fail("HaltedCount " + std::to_string(cpu::SharedLoad8(&table->HaltedCount)) +
         " is not the parked APs (or one of them is not in the halt loop)");
}

void Sequence::CheckIdentity() {
  UINTN who = ~UINTN{0};
  if (mp->WhoAmI(mp, &who) != EFI_SUCCESS || who != bsp)
    Fail("WhoAmI on the BSP answered " + std::to_string(who) + ", expected " + std::to_string(bsp));
  if (machine.bsp_index() != slots[bsp].machineIndex)
    Fail("the firmware runs on machine cpu" + std::to_string(machine.bsp_index()) +
         ", the BSP's slot is cpu" + std::to_string(slots[bsp].machineIndex));
}

void Sequence::CheckEnabledFlags() {
  UINTN total = 0, enabled = 0;
  if (mp->GetNumberOfProcessors(mp, &total, &enabled) != EFI_SUCCESS)
    return Fail("GetNumberOfProcessors failed");
  UINTN wantEnabled = 0;
  // The BSP counts as enabled, as GetProcessorInfo reports it, even when a
  // switch gave the role to a processor disabled as an AP.
  for (uint8_t i = 0; i < count(); ++i) wantEnabled += slots[i].enabled || i == bsp ? 1 : 0;
  if (total != count() || enabled != wantEnabled)
    Fail("GetNumberOfProcessors " + std::to_string(total) + "/" + std::to_string(enabled) + ", expected " +
         std::to_string(count()) + "/" + std::to_string(wantEnabled));
  for (uint8_t i = 0; i < count(); ++i) {
    EFI_PROCESSOR_INFORMATION info{};
    if (mp->GetProcessorInfo(mp, i, &info) != EFI_SUCCESS) return Fail("GetProcessorInfo failed");
    const uint32_t want = i == bsp ? kStatusBsp | kStatusEnabled | kStatusHealthy
                                   : (slots[i].enabled ? kStatusEnabled : 0) | kStatusHealthy;
    if (info.ProcessorId != slots[i].apicId || info.StatusFlag != want)
      Fail("GetProcessorInfo " + std::to_string(i) + ": ID " + std::to_string(info.ProcessorId) + " flags " +
           std::to_string(info.StatusFlag) + ", expected " + std::to_string(want));
  }
}

}  // namespace mp_stress
