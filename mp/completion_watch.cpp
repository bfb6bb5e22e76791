// The completion watch of non-blocking requests: a periodic timer whose
// notification clears the bit of every watched slot that has finished and
// signals the caller's event when none is left.
#include "mp/dispatch.h"
#include "platform/cpu.h"
#include "platform/firmware_tables.h"

namespace {

constexpr UINT32 kWatchEventType = EVT_TIMER | EVT_NOTIFY_SIGNAL;
constexpr UINT64 kWatchPeriod100ns = 10;
constexpr uint32_t kMaskBits = kMaxProcessors;
static_assert(kMaskBits <= sizeof(uint64_t) * 8, "one bit per slot in the 64-bit mask");
// Bits that name no possible slot; a tick clears them with the slots past
// ProcessorCount.
constexpr uint64_t kNoSlotBits = kMaskBits == sizeof(uint64_t) * 8 ? 0 : ~uint64_t{0} << kMaskBits;

// A slot has finished when its Procedure reads 0, or reads the BSP mark:
// its processor has become the boot processor through a role exchange,
// which waits for every procedure to finish before it hands the role over.
bool Finished(const PROCESSOR_TABLE* table, uint32_t index) {
  if (index >= table->ProcessorCount) return true;
  const uint64_t procedure = cpu::SharedLoad64(&table->Slots[index].Procedure);
  return procedure == 0 || procedure == kBspSlotMark;
}

}  // namespace

EFI_STATUS StartCompletionWatch(PROCESSOR_TABLE* table, uint64_t mask, EFI_EVENT event) {
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  VOID* pool = nullptr;
  EFI_STATUS status = bs->AllocatePool(EfiBootServicesData, sizeof(COMPLETION_WATCH), &pool);
  if (EFI_ERROR(status)) return status;
  auto* watch = static_cast<COMPLETION_WATCH*>(pool);
  watch->PendingMask = mask;
  watch->Table = table;
  watch->Event = event;
  EFI_EVENT timer = nullptr;
  status = bs->CreateEvent(kWatchEventType, TPL_NOTIFY, &CompletionWatchTick, watch, &timer);
  if (EFI_ERROR(status)) {
    bs->FreePool(watch);
    return status;
  }
  status = bs->SetTimer(timer, TimerPeriodic, kWatchPeriod100ns);
  if (EFI_ERROR(status)) {
    bs->CloseEvent(timer);
    bs->FreePool(watch);
    return status;
  }
  return EFI_SUCCESS;
}

EFIAPI void CompletionWatchTick(EFI_EVENT TimerEvent, VOID* Watch) {
  auto* watch = static_cast<COMPLETION_WATCH*>(Watch);
  watch->PendingMask &= ~kNoSlotBits;
  for (uint32_t i = 0; i < kMaskBits && (watch->PendingMask >> i) != 0; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if ((watch->PendingMask & bit) != 0 && Finished(watch->Table, i)) watch->PendingMask &= ~bit;
  }
  if (watch->PendingMask != 0) return;
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  bs->SignalEvent(watch->Event);
  bs->FreePool(watch);
  bs->CloseEvent(TimerEvent);
}
