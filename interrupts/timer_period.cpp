// MeasureTimerPeriod: the time-stamp counter against the firmware's stall.
#include "interrupts/cpu_arch.h"
#include "platform/cpu.h"
#include "platform/efi/event.h"
#include "platform/firmware_tables.h"

namespace {
constexpr uint64_t kMeasurementFemtoseconds = 3000000000000;  // the 3 ms of the stall
}  // namespace

uint64_t MeasureTimerPeriod() {
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  const EFI_TPL previous = bs->RaiseTPL(TPL_HIGH_LEVEL);
  const uint64_t start = cpu::ReadTsc();
  bs->Stall(kTimerMeasurementUs);
  const uint64_t end = cpu::ReadTsc();
  bs->RestoreTPL(previous);
  return TimerPeriodFromTicks(end - start);
}

uint64_t TimerPeriodFromTicks(uint64_t count) {
  uint32_t ticks = static_cast<uint32_t>(count);
  // A counter that did not advance is taken as one tick in 3 ms: the period
  // is then 3,000,000,000,000 fs, not 0, and its low 32 bits (2,112,827,392)
  // are not 0 either, so the callers' 1,000,000,000 / period gives 0 MHz in
  // 64-bit and in 32-bit arithmetic instead of dividing by zero.
  if (ticks == 0) ticks = 1;
  return kMeasurementFemtoseconds / ticks;
}
