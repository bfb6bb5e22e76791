// The lifecycle events: their creation by the initialisation sequence and
// the legacy-boot handler (the ready-to-boot handler lives with the S3
// resume data, the exit-boot-services handler in its own file).
#include "core/lifecycle_events.h"

#include "cpuinfo/s3_resume.h"
#include "mtrr/msr_sync.h"
#include "platform/firmware_tables.h"

void CreateLifecycleEvents() {
  EFI_BOOT_SERVICES* boot = mDriverTables.BootServices;
  EFI_EVENT event = nullptr;
  boot->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, &ExitBootServicesHandler, nullptr, &event);
  boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &CpuReadyToBootHandler, nullptr,
                      &EFI_EVENT_GROUP_READY_TO_BOOT, &event);
  boot->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, &LegacyBootHandler, nullptr,
                      &EFI_EVENT_LEGACY_BOOT_GUID, &event);
}

// The IDT stays as it is: the legacy operating system installs its own
// vectors.
EFIAPI VOID LegacyBootHandler(EFI_EVENT Event, VOID*) {
  SyncMsrsToAllProcessors();
  mDriverTables.BootServices->CloseEvent(Event);
}
