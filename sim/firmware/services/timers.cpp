// Timers on virtual time, WaitForEvent, Stall, the watchdog and the
// monotonic count. A due timer is signalled at a seam entry of the
// processor holding the BSP role while its interrupt flag is set and the
// TPL is below TPL_HIGH_LEVEL, as the platform's timer interrupt would; its
// notification then runs once the TPL is below the event's.
#include "platform/efi/status.h"
#include "sim/firmware/services/event_state.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {

constexpr uint64_t kPsPerUs = 1'000'000;
// SetTimer counts in units of 100 ns.
constexpr uint64_t kPsPerTimerUnit = 100'000;
// A periodic timer of period 0 is signalled at every tick of the platform
// timer, which the simulation ticks every 10 ms.
constexpr uint64_t kTimerTickPs = 10'000 * kPsPerUs;
// WaitForEvent looks at its events at least this often (in microseconds),
// and exactly when the next timer is due.
constexpr uint64_t kWaitPollUs = 10;

EFI_STATUS EFIAPI SetTimerService(EFI_EVENT Event, EFI_TIMER_DELAY Type, UINT64 TriggerTime) {
  Firmware::ServiceCall call("SetTimer");
  return CurrentEvents().SetTimer(Event, Type, TriggerTime);
}

EFI_STATUS EFIAPI WaitForEventService(UINTN NumberOfEvents, EFI_EVENT* Event, UINTN* Index) {
  Firmware::ServiceCall call("WaitForEvent");
  return CurrentEvents().Wait(NumberOfEvents, Event, Index);
}

EFI_STATUS EFIAPI StallService(UINTN Microseconds) {
  Firmware::ServiceCall call("Stall");
  return CurrentEvents().Stall(Microseconds);
}

EFI_STATUS EFIAPI SetWatchdogTimerService(UINTN Timeout, UINT64 WatchdogCode, UINTN /*DataSize*/,
                                          const CHAR16* /*WatchdogData*/) {
  Firmware::ServiceCall call("SetWatchdogTimer");
  return CurrentEvents().SetWatchdog(Timeout, WatchdogCode);
}

EFI_STATUS EFIAPI GetNextMonotonicCountService(UINT64* Count) {
  Firmware::ServiceCall call("GetNextMonotonicCount");
  return CurrentEvents().NextMonotonicCount(Count);
}

}  // namespace

void InstallTimerServices(EFI_BOOT_SERVICES& boot) {
  boot.SetTimer = SetTimerService;
  boot.WaitForEvent = WaitForEventService;
  boot.Stall = StallService;
  boot.SetWatchdogTimer = SetWatchdogTimerService;
  boot.GetNextMonotonicCount = GetNextMonotonicCountService;
}

EFI_STATUS EventServicesImpl::SetTimer(EFI_EVENT handle, EFI_TIMER_DELAY type, UINT64 triggerTime) {
  Event* e = Find(handle);
  if (e == nullptr || (e->type & EVT_TIMER) == 0 || type > TimerRelative) return EFI_INVALID_PARAMETER;
  Disarm(*e);
  if (type == TimerCancel) {
    TimersChanged();
    return EFI_SUCCESS;
  }
  Processor* caller = Caller();
  const uint64_t now = (caller != nullptr ? *caller : firmware_.machine().bsp()).clock;
  const uint64_t delay = static_cast<uint64_t>(triggerTime) * kPsPerTimerUnit;
  e->periodPs = type == TimerPeriodic ? (delay != 0 ? delay : kTimerTickPs) : 0;
  Arm(*e, now + (type == TimerPeriodic ? e->periodPs : delay));
  TimersChanged();
  return EFI_SUCCESS;
}

void EventServicesImpl::TimersChanged() {
  nextDuePs_.store(NextDuePs().value_or(kNoTimer), std::memory_order_relaxed);
}

void EventServicesImpl::Arm(Event& e, uint64_t duePs) {
  Disarm(e);
  e.duePs = duePs;
  e.armed = true;
  armed_.emplace(duePs, e.index);
}

void EventServicesImpl::Disarm(Event& e) {
  if (!e.armed) return;
  armed_.erase({e.duePs, e.index});
  e.armed = false;
}

std::optional<uint64_t> EventServicesImpl::NextDuePs() const {
  if (armed_.empty()) return std::nullopt;
  return armed_.begin()->first;
}

void EventServicesImpl::FireDueTimers(uint64_t nowPs) {
  // Earliest first (by creation among equals); a periodic timer that missed
  // several periods is signalled once and rearmed past now.
  while (!armed_.empty() && armed_.begin()->first <= nowPs) {
    ++timerVisits_;
    Event& due = *all_[armed_.begin()->second];
    if (due.periodPs != 0) {
      Arm(due, due.duePs + ((nowPs - due.duePs) / due.periodPs + 1) * due.periodPs);
    } else {
      Disarm(due);
    }
    SignalOne(due);
  }
  TimersChanged();
}

void EventServicesImpl::OnSeam(Processor& p) {
  if (nextDuePs_.load(std::memory_order_relaxed) > p.clock) return;
  if (exited_ || !p.system.interruptFlag || tpl_ >= TPL_HIGH_LEVEL) return;
  FireDueTimers(p.clock);
  Dispatch(tpl_);
}

EFI_STATUS EventServicesImpl::Wait(UINTN count, EFI_EVENT* events, UINTN* index) {
  if (tpl_ != TPL_APPLICATION) return EFI_UNSUPPORTED;
  if (count == 0 || events == nullptr || index == nullptr) return EFI_INVALID_PARAMETER;
  Machine& machine = firmware_.machine();
  for (;;) {
    for (UINTN i = 0; i < count; ++i) {
      const EFI_STATUS status = Check(events[i]);
      if (status != EFI_NOT_READY) {
        *index = i;
        return status;
      }
    }
    uint64_t step = kWaitPollUs;
    const std::optional<uint64_t> next = NextDuePs();
    const uint64_t now = machine.CurrentProcessor().clock;
    if (next && *next > now) {
      const uint64_t untilDue = (*next - now + kPsPerUs - 1) / kPsPerUs;
      if (untilDue < step) step = untilDue;
    }
    // Timers fire at the delay's seam entry on the BSP.
    machine.Delay(step);
  }
}

EFI_STATUS EventServicesImpl::Stall(UINTN microseconds) {
  Machine& machine = firmware_.machine();
  if (&machine.CurrentProcessor() == &machine.bsp()) {
    ++bspStalls_.countByUs[microseconds];
    bspStalls_.totalUs += microseconds;
  }
  machine.Delay(microseconds);
  return EFI_SUCCESS;
}

EFI_STATUS EventServicesImpl::SetWatchdog(UINTN timeout, UINT64 code) {
  // Accepted and recorded; the simulation never resets on a watchdog.
  watchdog_.push_back({timeout, code, firmware_.machine().CurrentProcessor().clock});
  return EFI_SUCCESS;
}

EFI_STATUS EventServicesImpl::NextMonotonicCount(UINT64* count) {
  if (count == nullptr) return EFI_INVALID_PARAMETER;
  *count = monotonic_++;
  return EFI_SUCCESS;
}

}  // namespace sim::fw
