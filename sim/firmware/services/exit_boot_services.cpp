// ExitBootServices: the exit-boot-services group's notifications run (the
// EVT_SIGNAL_EXIT_BOOT_SERVICES events are members of it), timers stop, and
// from then on a boot-services call is a fault that ends the run. There is
// no memory map to go stale, so any map key is accepted.
#include "platform/efi/status.h"
#include "sim/firmware/services/event_state.h"

namespace sim::fw {

namespace {

EFI_STATUS EFIAPI ExitBootServicesService(EFI_HANDLE /*ImageHandle*/, UINTN /*MapKey*/) {
  Firmware::ServiceCall call("ExitBootServices");
  CurrentEvents().EndBootServices();
  return EFI_SUCCESS;
}

}  // namespace

void InstallExitBootServices(EFI_BOOT_SERVICES& boot) {
  boot.ExitBootServices = ExitBootServicesService;
}

void EventServicesImpl::ExitBootServices() {
  Firmware::ServiceCall call("ExitBootServices");
  EndBootServices();
}

void EventServicesImpl::EndBootServices() {
  NotifyGroup(EFI_EVENT_GROUP_EXIT_BOOT_SERVICES);
  Dispatch(tpl_);
  while (!armed_.empty()) Disarm(*all_[armed_.begin()->second]);
  TimersChanged();
  exited_ = true;
  firmware_.EndBootServices();
}

}  // namespace sim::fw
