// The boost callbacks. Each one reaches the application processors through
// the driver's own MP services protocol, then changes the boot processor;
// an event whose work is done is closed.
//
// An application processor still busy with another caller's non-blocking
// request makes StartupAllAPs refuse the whole request. Changing the boot
// processor alone then would leave the processors disagreeing about boost
// until the next MSR synchronisation, so the callback changes nothing,
// keeps its event armed and retries: a one-shot timer signals the same
// event again, and the callback runs anew with its checks (PCD token, the
// boot processor's bit) read afresh. A timer rather than a wait in the
// callback keeps the boot processor free for the other callbacks at
// TPL_CALLBACK and the busy processor's completion watch; a processor that
// never finishes only costs one refused call per retry. Without a timer
// (CreateEvent failed) the event stays armed for the protocol's next
// installation.
//
// The platform's latest request wins: a callback that runs while another
// boost event still waits for its retry supersedes it (that event and its
// timer are closed, its work being moot), so that a power-down whose retry
// is pending followed by a power-up leaves boost on, as the order of the
// two requests says, and not off when the older retry lands last.
#include "cpuinfo/boost_callbacks.h"

#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"
#include "platform/msr.h"

namespace {

// One retry timer per armed boost event: the three registrations.
constexpr UINTN kBoostRetrySlots = 3;

struct BoostRetry {
  EFI_EVENT protocolEvent;
  EFI_EVENT timer;
};

constinit BoostRetry mBoostRetries[kBoostRetrySlots] = {};

EFIAPI VOID SignalBoostEventAgain(EFI_EVENT /*Timer*/, VOID* Context) {
  const BoostRetry* retry = static_cast<const BoostRetry*>(Context);
  if (retry->protocolEvent != nullptr) mDriverTables.BootServices->SignalEvent(retry->protocolEvent);
}

BoostRetry* RetryOf(EFI_EVENT event) {
  for (BoostRetry& r : mBoostRetries) {
    if (r.protocolEvent == event) return &r;
  }
  return nullptr;
}

void ScheduleRetry(EFI_EVENT event) {
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  BoostRetry* retry = RetryOf(event);
  if (retry == nullptr) {
    retry = RetryOf(nullptr);
    if (retry == nullptr) return;
    if (EFI_ERROR(bs->CreateEvent(EVT_TIMER | EVT_NOTIFY_SIGNAL, TPL_CALLBACK, SignalBoostEventAgain, retry,
                                  &retry->timer))) {
      retry->timer = nullptr;
      return;
    }
    retry->protocolEvent = event;
  }
  bs->SetTimer(retry->timer, TimerRelative, kBoostRetryDelay100ns);
}

// The event's work is done: its retry timer (if any) and the event closed.
void CloseBoostEvent(EFI_EVENT event) {
  EFI_BOOT_SERVICES* bs = mDriverTables.BootServices;
  if (BoostRetry* retry = event != nullptr ? RetryOf(event) : nullptr; retry != nullptr) {
    bs->CloseEvent(retry->timer);
    *retry = {};
  }
  bs->CloseEvent(event);
}

// Every other boost event still waiting for its retry is superseded by the
// request now running.
void SupersedePendingRetries(EFI_EVENT running) {
  for (BoostRetry& r : mBoostRetries) {
    if (r.protocolEvent != nullptr && r.protocolEvent != running) CloseBoostEvent(r.protocolEvent);
  }
}

bool BoostControlEnabled() {
  return PcdGet8(mDriverTables.BootServices, kPcdTokenCoreBoostControl) == kCoreBoostControlEnabled;
}

// StartupAllAPs with `procedure`, then the same change on the boot
// processor. The event is closed when every processor was reached; it stays
// armed when the protocol cannot be found or an AP is busy (a retry is due).
void ChangeBoostEverywhere(EFI_EVENT event, EFI_AP_PROCEDURE procedure, bool disable) {
  EFI_MP_SERVICES_PROTOCOL* mp = LocateMpServices(mDriverTables.BootServices);
  if (mp == nullptr) return;
  if (mp->StartupAllAPs(mp, procedure, false, nullptr, 0, nullptr, nullptr) == EFI_NOT_READY) {
    ScheduleRetry(event);
    return;
  }
  msr::Hwcr::Read().set_core_boost_disable(disable).Write();
  CloseBoostEvent(event);
}

}  // namespace

EFIAPI VOID DisableCoreBoost(VOID* /*Argument*/) {
  msr::Hwcr::Read().set_core_boost_disable(true).Write();
}

EFIAPI VOID EnableCoreBoost(VOID* /*Argument*/) {
  msr::Hwcr::Read().set_core_boost_disable(false).Write();
}

EFIAPI VOID CoreBoostDisableCallback(EFI_EVENT Event, VOID* /*Context*/) {
  SupersedePendingRetries(Event);
  if (!BoostControlEnabled()) {
    CloseBoostEvent(Event);
    return;
  }
  ChangeBoostEverywhere(Event, DisableCoreBoost, true);
}

EFIAPI VOID CoreBoostEnableCallback(EFI_EVENT Event, VOID* /*Context*/) {
  SupersedePendingRetries(Event);
  // Boost already on at the boot processor: nothing to switch back on.
  if (!BoostControlEnabled() || !msr::Hwcr::Read().core_boost_disable()) {
    CloseBoostEvent(Event);
    return;
  }
  ChangeBoostEverywhere(Event, EnableCoreBoost, false);
}
