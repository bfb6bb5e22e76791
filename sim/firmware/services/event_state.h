// The event services' state, shared by the files that implement them
// (events and groups, task priorities and the notification queue, timers
// and waits, exit boot services). Not for other components: they use
// EventServices.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "sim/firmware/services/event_services.h"

namespace sim {
class Processor;
}

namespace sim::fw {

class EventServicesImpl final : public EventServices {
 public:
  explicit EventServicesImpl(Firmware& firmware);
  ~EventServicesImpl() override;
  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;
  void Start() override;

  EFI_STATUS Signal(EFI_EVENT event) override;
  EFI_TPL current_tpl() const override { return tpl_; }
  void SignalGroup(const EFI_GUID& group) override;
  void ExitBootServices() override;
  const std::vector<EventRecord>& events() const override { return records_; }
  const std::vector<EventActivity>& activity() const override { return activity_; }
  std::optional<uint64_t> IndexOf(EFI_EVENT handle) const override {
    auto it = byHandle_.find(handle);
    return it == byHandle_.end() ? std::nullopt : std::optional<uint64_t>(it->second);
  }
  const std::vector<WatchdogRecord>& watchdog() const override { return watchdog_; }
  bool boot_services_exited() const override { return exited_; }
  bool in_exit_boot_services_notification() const override { return exitNotifyDepth_ > 0; }
  // Armed timers the timer code has looked at so far: its work, which
  // follows the live timers and not every event ever created.
  uint64_t timer_visits() const { return timerVisits_; }
  const StallRecord& bsp_stalls() const override { return bspStalls_; }

  // --- the services' bodies (events and groups) ---
  EFI_STATUS Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY function, const VOID* context,
                    const EFI_GUID* group, EFI_EVENT* event);
  EFI_STATUS Close(EFI_EVENT event);
  EFI_STATUS Check(EFI_EVENT event);
  // --- task priorities ---
  EFI_TPL Raise(EFI_TPL tpl);
  void Restore(EFI_TPL tpl);
  // --- timers and waiting ---
  EFI_STATUS SetTimer(EFI_EVENT event, EFI_TIMER_DELAY type, UINT64 triggerTime);
  EFI_STATUS Wait(UINTN count, EFI_EVENT* events, UINTN* index);
  EFI_STATUS Stall(UINTN microseconds);
  EFI_STATUS SetWatchdog(UINTN timeout, UINT64 code);
  EFI_STATUS NextMonotonicCount(UINT64* count);
  // Signals the exit-boot-services group and ends boot services.
  void EndBootServices();

  Firmware& firmware() { return firmware_; }

 private:
  struct Event {
    uint64_t index;
    UINT32 type;
    EFI_TPL notifyTpl;
    EFI_EVENT_NOTIFY function;
    VOID* context;
    std::optional<EFI_GUID> group;
    bool closed = false;
    bool signalled = false;  // UEFI's signal state
    bool queued = false;     // in the notification queue
    // Timer state, in the acting processor's virtual picoseconds.
    bool armed = false;
    uint64_t duePs = 0;
    uint64_t periodPs = 0;  // 0: one-shot
  };

  Event* Find(EFI_EVENT handle);
  void Note(EventActivityKind kind, const Event& e, EFI_TPL tpl);
  // Sets the signal state and queues the notification (of the whole group
  // for a group member); never calls driver code.
  void SignalOne(Event& e);
  void NotifyGroup(const EFI_GUID& group);
  void Queue(Event& e);
  void Unqueue(Event& e);
  // Calls the queued notification functions whose TPL is above `level`,
  // highest first and in order of signalling within a TPL, each at its own
  // TPL; the TPL is `level` afterwards.
  void Dispatch(EFI_TPL level);
  // The timer interrupt: at a seam entry of the BSP-role processor.
  void OnSeam(Processor& p);
  void FireDueTimers(uint64_t nowPs);
  std::optional<uint64_t> NextDuePs() const;
  // After any change of a timer: caches the earliest due time for the seam
  // hook, which looks at it at every seam entry of the BSP.
  void TimersChanged();
  // The only ways a timer is armed and disarmed: they keep armed_ in step
  // with the events' own flags.
  void Arm(Event& e, uint64_t duePs);
  void Disarm(Event& e);

  Firmware& firmware_;
  std::vector<std::unique_ptr<Event>> all_;  // by index; closed ones stay, so handles never repeat
  std::map<const void*, uint64_t> byHandle_;
  std::map<EFI_TPL, std::deque<uint64_t>> queues_;  // non-empty queues only
  // The armed timers by due time, then by creation: the first is the next
  // to fire, and equal due times fire in the order the events were made.
  std::set<std::pair<uint64_t, uint64_t>> armed_;
  uint64_t timerVisits_ = 0;
  StallRecord bspStalls_;
  EFI_TPL tpl_ = TPL_APPLICATION;
  static constexpr uint64_t kNoTimer = ~0ULL;
  std::atomic<uint64_t> nextDuePs_{kNoTimer};
  bool exited_ = false;
  int exitNotifyDepth_ = 0;  // exit-boot-services notification functions running
  uint64_t monotonic_ = 0;
  std::vector<EventRecord> records_;
  std::vector<EventActivity> activity_;
  std::vector<WatchdogRecord> watchdog_;
};

// The processor calling a service, or null outside a run.
Processor* Caller();

// The event services of the current firmware.
EventServicesImpl& CurrentEvents();

}  // namespace sim::fw
