// RaiseTPL and RestoreTPL. Raising to TPL_HIGH_LEVEL turns the calling
// processor's interrupts off and any restore to a level below it turns them
// on; restoring runs the notifications queued above the restored level. A raise
// to a lower level, a restore to a higher one, or a level above
// TPL_HIGH_LEVEL is a fault of the caller and ends the run.
#include "sim/firmware/services/event_state.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {

EFI_TPL EFIAPI RaiseTplService(EFI_TPL NewTpl) {
  Firmware::ServiceCall call("RaiseTPL");
  return CurrentEvents().Raise(NewTpl);
}

VOID EFIAPI RestoreTplService(EFI_TPL OldTpl) {
  Firmware::ServiceCall call("RestoreTPL");
  CurrentEvents().Restore(OldTpl);
}

}  // namespace

void InstallTplServices(EFI_BOOT_SERVICES& boot) {
  boot.RaiseTPL = RaiseTplService;
  boot.RestoreTPL = RestoreTplService;
}

EFI_TPL EventServicesImpl::Raise(EFI_TPL tpl) {
  Machine& machine = firmware_.machine();
  if (tpl < tpl_ || tpl > TPL_HIGH_LEVEL) {
    machine.Fail(FaultKind::kFirmwareMisuse, -1, 0, "RaiseTPL to %llu from %llu on cpu%d",
                 static_cast<unsigned long long>(tpl), static_cast<unsigned long long>(tpl_),
                 machine.CurrentProcessor().index());
  }
  const EFI_TPL old = tpl_;
  if (tpl >= TPL_HIGH_LEVEL && old < TPL_HIGH_LEVEL) machine.CurrentProcessor().system.interruptFlag = false;
  tpl_ = tpl;
  return old;
}

void EventServicesImpl::Restore(EFI_TPL tpl) {
  Machine& machine = firmware_.machine();
  if (tpl > tpl_) {
    machine.Fail(FaultKind::kFirmwareMisuse, -1, 0, "RestoreTPL to %llu from %llu on cpu%d",
                 static_cast<unsigned long long>(tpl), static_cast<unsigned long long>(tpl_),
                 machine.CurrentProcessor().index());
  }
  // A restore to a level below TPL_HIGH_LEVEL turns the calling
  // processor's interrupts on, whatever level it comes from and whatever
  // the flag was: a processor that cleared its flag itself and then
  // raised and restored around a service has interrupts on afterwards, as
  // on real firmware. They come on before the notifications run.
  if (tpl < TPL_HIGH_LEVEL) machine.CurrentProcessor().system.interruptFlag = true;
  Dispatch(tpl);
}

}  // namespace sim::fw
