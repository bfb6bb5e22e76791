// The family-17h P-state 0 refresh. The PCD tokens are read on every call,
// in a fixed order (the three requests, then the suppression). Without the
// PCD database every token reads 0: no request, no refresh.
//
// The refresh runs at the end of the initialisation sequence, after the MP
// services protocol is out: a consumer that reacted to its installation may
// still have application processors busy with a non-blocking request, and
// StartupAllAPs refuses the whole request then. Those processors would miss
// the refresh, so the call is repeated in steps of a millisecond for up to
// 100 ms while it is refused; after that the boot processor is refreshed
// all the same (writing a register's own value back is harmless where it
// arrives late).
#include "cpuinfo/pstate_refresh.h"

#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"
#include "platform/msr.h"

namespace {

constexpr uint32_t kPstate0 = 0;

void RewriteOwnPstate0() {
  msr::PstateDefinition17h::Read(kPstate0).Write(kPstate0);
}

bool RefreshRequested() {
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  bool requested = false;
  for (UINTN token : kPcdTokenPstateRefreshRequests) requested |= PcdGet16(bs, token) != 0;
  const bool suppressed = PcdGet8(bs, kPcdTokenPstateRefreshSuppress) == kPstateRefreshSuppressed;
  return requested && !suppressed;
}

void StartupAllApsWhenIdle(EFI_MP_SERVICES_PROTOCOL* mp, EFI_AP_PROCEDURE procedure) {
  for (UINTN waitedUs = 0;; waitedUs += kPstateRefreshIdleStepUs) {
    if (mp->StartupAllAPs(mp, procedure, false, nullptr, 0, nullptr, nullptr) != EFI_NOT_READY) return;
    if (waitedUs >= kPstateRefreshIdleWaitUs) return;
    mDriverTables.BootServices->Stall(kPstateRefreshIdleStepUs);
  }
}

}  // namespace

EFIAPI VOID RewritePstate0(VOID* /*Argument*/) {
  RewriteOwnPstate0();
}

void RefreshPstate0OnAllProcessors() {
  if (!RefreshRequested()) return;
  EFI_MP_SERVICES_PROTOCOL* mp = LocateMpServices(mDriverTables.BootServices);
  if (mp == nullptr) return;
  StartupAllApsWhenIdle(mp, RewritePstate0);
  RewriteOwnPstate0();
}
