// The AP callbacks. Processor numbers are slots of the processor table, and
// the boot processor's slot is wherever its APIC ID falls in APIC-ID order,
// not necessarily 0: the callbacks walk every number from the highest down
// and leave out the one GetProcessorInfo reports as the boot processor (the
// protocol refuses EnableDisableAP for it). With the boot processor at 0 this
// is the walk from N - 1 down to 1. A number whose information cannot be
// read is left alone.
#include "core/ap_callbacks.h"

#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"

namespace {

bool IsApplicationProcessor(EFI_MP_SERVICES_PROTOCOL* mp, UINTN number) {
  EFI_PROCESSOR_INFORMATION info{};
  if (EFI_ERROR(mp->GetProcessorInfo(mp, number, &info))) return false;
  return (info.StatusFlag & PROCESSOR_AS_BSP_BIT) == 0;
}

// EnableDisableAP for every application processor, highest number first;
// the results are not needed.
void SetEveryApEnabled(EFI_MP_SERVICES_PROTOCOL* mp, UINTN count, bool enable) {
  for (UINTN number = count; number-- > 0;) {
    if (IsApplicationProcessor(mp, number)) mp->EnableDisableAP(mp, number, enable, nullptr);
  }
}

}  // namespace

EFIAPI VOID ApDisableCallback(EFI_EVENT Event, VOID* /*Context*/) {
  EFI_MP_SERVICES_PROTOCOL* mp = LocateMpServices(mDriverTables.BootServices);
  if (mp == nullptr) return;
  UINTN count = 0;
  UINTN enabled = 0;
  mp->GetNumberOfProcessors(mp, &count, &enabled);
  SetEveryApEnabled(mp, count, false);
  mDriverTables.BootServices->CloseEvent(Event);
}

EFIAPI VOID ApEnableCallback(EFI_EVENT Event, VOID* /*Context*/) {
  EFI_MP_SERVICES_PROTOCOL* mp = LocateMpServices(mDriverTables.BootServices);
  if (mp == nullptr) return;
  UINTN count = 0;
  UINTN enabled = 0;
  mp->GetNumberOfProcessors(mp, &count, &enabled);
  if (enabled >= count) return;
  SetEveryApEnabled(mp, count, true);
  mDriverTables.BootServices->CloseEvent(Event);
}
