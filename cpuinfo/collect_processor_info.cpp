// CollectProcessorInfo: every processor fills its own record under the one
// collection lock; InitializeFloatingPointUnit.
//
// The collection calls no firmware service on an application processor:
// the boot processor waits for it inside Stall, and the firmware serves
// one processor at a time. So the records' blocks are allocated on the
// boot processor beforehand (cpuinfo/cpu_info_records.h), and on family
// 15h an application processor times its counter across a stall the boot
// processor makes for it (cpuinfo/tsc_timing.h), with no TPL change: the
// firmware's RestoreTPL would turn the processor's interrupts on. The boot
// processor serves those stalls while it waits for the lock and, after its
// own record, until every application processor has finished.
//
// The lock is noted for the processor's slot, so that a processor that
// faults inside the locked body (the start-up fault handler is installed
// on vector 13 during the collection) has it released by the handler
// instead of leaving every other processor spinning on it.
#include "cpuinfo/brand_string.h"
#include "cpuinfo/cache_descriptors.h"
#include "cpuinfo/cpu_info.h"
#include "cpuinfo/family17h_options.h"
#include "cpuinfo/pstate_figures.h"
#include "cpuinfo/record_registers.h"
#include "cpuinfo/tsc_timing.h"
#include "interrupts/cpu_arch.h"
#include "interrupts/idt.h"
#include "mp/bounded_wait.h"
#include "mp/processor_table.h"
#include "mp/slot_lock.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"

namespace {

constexpr uint32_t kFeaturesEcxShift = 32;
constexpr uint8_t kLockFree = 0;
constexpr uint8_t kLockHeld = 1;
constexpr uint64_t kMicrovoltsPerMillivolt = 1000;
// How long the boot processor serves the application processors' timing
// after its own record, at most: the dispatch's own bound.
constexpr uint64_t kFemtosecondsPerMicrosecond = 1'000'000'000;
constexpr uint64_t kServeLimitFs = uint64_t{kProcedureWaitLimitUs} * kFemtosecondsPerMicrosecond;

// Without a processor table the caller is the only processor there is.
bool OnBootProcessor(uint8_t index) {
  return mProcessorTable == nullptr || index == BspIndexOf(mProcessorTable);
}

// The collection lock, noted for the slot: exchange 1 into the byte until
// the old value was 0, re-reading it between attempts rather than writing
// it (a holder on family 15h keeps it for a 3 ms measurement; the waiters
// only read meanwhile). The boot processor serves timing requests while it
// waits: the holder may be waiting for one.
void AcquireCollectionLock(uint8_t index, bool serveTiming) {
  while (cpu::SharedExchange8(&mCpuInfoLock, kLockHeld) != kLockFree) {
    while (cpu::SharedLoad8(&mCpuInfoLock) != kLockFree) {
      if (serveTiming) ServeTscTimingRequest();
      cpu::Pause();
    }
  }
  mHeldLocks[index % kMaxProcessors] = &mCpuInfoLock;
}

// After the boot processor's own record: its stalls for the application
// processors still to come, until none runs the collection (BusyCount 0,
// which the start-up fault handler also lowers for a processor it ends),
// within the dispatch's own bound, counted on the counter whose period the
// boot processor has just measured.
void ServeUntilApsFinish(uint64_t periodFs) {
  if (mProcessorTable == nullptr) return;
  const uint64_t limitTicks = kServeLimitFs / (periodFs == 0 ? 1 : periodFs);
  const uint64_t start = cpu::ReadTsc();
  while (cpu::SharedLoad8(&mProcessorTable->BusyCount) != 0) {
    if (!ServeTscTimingRequest()) cpu::Pause();
    if (cpu::ReadTsc() - start > limitTicks) return;
  }
}

void FillRecord(CPU_INFO_RECORD* record, bool onBsp, uint64_t* periodFs) {
  if (record->CacheInfo != nullptr) FillCacheList(record->CacheInfo);
  if (record->BrandString != nullptr) record->BrandString = FillBrandString(record->BrandString);
  const cpu::CpuidRegisters r = cpu::Cpuid(cpuid::kSignatureAndFeatures);
  record->CpuidSignature = r.eax;
  record->CpuidFeatures = (uint64_t{r.ecx} << kFeaturesEcxShift) | r.edx;
  uint8_t logical = cpuid::SignatureEdx(r.edx).htt()
                        ? static_cast<uint8_t>(cpuid::SignatureEbx(r.ebx).logical_processor_count())
                        : 0;
  if (logical == 0)
    logical = static_cast<uint8_t>(
        mp::AddressSizesEcx(cpu::Cpuid(mp::kCpuidAddressSizes).ecx).core_count_minus_one() + 1);
  record->LogicalProcessorCount = logical;
  record->Reserved2 = 0;
  record->Reserved4 = 0;
  record->MicrocodePatchLevel = static_cast<uint32_t>(msr::PatchLevel::Read().patch_level());
  if (mIsFamily15hModel6x) {
    *periodFs = onBsp ? MeasureTimerPeriod() : MeasureTimerPeriodThroughBsp();
    record->TscFrequencyMhz = TscMhzFromPeriod(*periodFs);
  }
  if (mHasHardwarePstates) {
    record->PstateFrequencyMhz = static_cast<uint32_t>(mPstateFrequencyMhz);
    record->PstateVoltageMv = mIsFamily15hModel6x
                                  ? mPstateVoltageMv
                                  : static_cast<uint32_t>(mPstateVoltageUv / kMicrovoltsPerMillivolt);
  }
}

}  // namespace

void InitializeFloatingPointUnit() {
  cpu::InitializeFloatingPoint();
}

// A processor whose slot has no record (no array) still loads the IDT and,
// on family 17h, gets its x87/SSE state, Setup options and HOB entry.
void CollectProcessorInfo(uint8_t ProcessorIndex, uint64_t /*Argument*/) {
  cpu::LoadIdtr(&mIdtr);
  const bool onBsp = OnBootProcessor(ProcessorIndex);
  const bool timing = mIsFamily15hModel6x;
  AcquireCollectionLock(ProcessorIndex, onBsp && timing);
  if (!mIsFamily15hModel6x) {
    InitializeFloatingPointUnit();
    ApplySetupProcessorOptions();
    WriteCpuInfoHobEntry(mCpuInfoHob, ProcessorIndex);
  }
  uint64_t periodFs = 0;
  if (ProcessorIndex < mCpuInfoRecordCount && ProcessorIndex < kMaxProcessors && mCpuInfoRecords != nullptr) {
    FillRecord(&mCpuInfoRecords[ProcessorIndex], onBsp, &periodFs);
    // Reached only when nothing in the record faulted.
    mCpuInfoFilled[ProcessorIndex] = 1;
  }
  ReleaseSlotLock(ProcessorIndex);
  if (onBsp && timing) ServeUntilApsFinish(periodFs != 0 ? periodFs : MeasureTimerPeriod());
}
