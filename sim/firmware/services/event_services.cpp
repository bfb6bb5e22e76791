// Events and event groups: creation with the published type and TPL rules,
// signalling (a group member signals the whole group), CheckEvent,
// CloseEvent, and the notification queue that runs notify functions by TPL.
#include <iterator>

#include "platform/efi/status.h"
#include "sim/exec/context.h"
#include "sim/firmware/services/event_state.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {

// The type combinations a caller may create (each also as a runtime event).
constexpr UINT32 kValidTypes[] = {
    0,
    EVT_TIMER,
    EVT_TIMER | EVT_NOTIFY_SIGNAL,
    EVT_TIMER | EVT_NOTIFY_WAIT,
    EVT_NOTIFY_SIGNAL,
    EVT_NOTIFY_WAIT,
    EVT_SIGNAL_EXIT_BOOT_SERVICES,
    EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE,
};

// Compares whole values, not single bits, so a mix of flags outside the list is refused even if
// each flag is valid alone.
bool ValidType(UINT32 type) {
  for (UINT32 t : kValidTypes) {
    if (type == t || type == (t | EVT_RUNTIME)) return true;
  }
  return false;
}

}  // namespace

// The processor calling a service, or null outside a run (components'
// start-up installs protocols before any processor runs).
Processor* Caller() {
  Context* c = Context::Current();
  return c != nullptr ? c->processor() : nullptr;
}

namespace {

bool HasNotify(UINT32 type) {
  return (type & (EVT_NOTIFY_SIGNAL | EVT_NOTIFY_WAIT)) != 0;
}

EFI_STATUS EFIAPI CreateEventService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                     VOID* NotifyContext, EFI_EVENT* Event) {
  Firmware::ServiceCall call("CreateEvent");
  return CurrentEvents().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, nullptr, Event);
}

EFI_STATUS EFIAPI CreateEventExService(UINT32 Type, EFI_TPL NotifyTpl, EFI_EVENT_NOTIFY NotifyFunction,
                                       const VOID* NotifyContext, const EFI_GUID* EventGroup,
                                       EFI_EVENT* Event) {
  Firmware::ServiceCall call("CreateEventEx");
  return CurrentEvents().Create(Type, NotifyTpl, NotifyFunction, NotifyContext, EventGroup, Event);
}

EFI_STATUS EFIAPI SignalEventService(EFI_EVENT Event) {
  Firmware::ServiceCall call("SignalEvent");
  return CurrentEvents().Signal(Event);
}

EFI_STATUS EFIAPI CloseEventService(EFI_EVENT Event) {
  Firmware::ServiceCall call("CloseEvent");
  return CurrentEvents().Close(Event);
}

EFI_STATUS EFIAPI CheckEventService(EFI_EVENT Event) {
  Firmware::ServiceCall call("CheckEvent");
  return CurrentEvents().Check(Event);
}

}  // namespace

// Defined beside the other services' tables.
void InstallTplServices(EFI_BOOT_SERVICES& boot);
void InstallTimerServices(EFI_BOOT_SERVICES& boot);
void InstallExitBootServices(EFI_BOOT_SERVICES& boot);

EventServicesImpl& CurrentEvents() {
  return Firmware::Current().Get<EventServicesImpl>();
}

EventServicesImpl::EventServicesImpl(Firmware& firmware) : firmware_(firmware) {}

// The hook installed by Start captures this object, so it is cleared before the object goes away.
EventServicesImpl::~EventServicesImpl() {
  firmware_.machine().SetSeamHook(nullptr);
}

void EventServicesImpl::Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& /*runtime*/) {
  boot.CreateEvent = CreateEventService;
  boot.CreateEventEx = CreateEventExService;
  boot.SignalEvent = SignalEventService;
  boot.CloseEvent = CloseEventService;
  boot.CheckEvent = CheckEventService;
  InstallTplServices(boot);
  InstallTimerServices(boot);
  InstallExitBootServices(boot);
}

void EventServicesImpl::Start() {
  firmware_.machine().SetSeamHook([this](Processor& p) { OnSeam(p); });
}

// Closed events stay in byHandle_ and all_, so a stale handle is still recognised and yields null
// here instead of reaching freed memory.
EventServicesImpl::Event* EventServicesImpl::Find(EFI_EVENT handle) {
  auto it = byHandle_.find(handle);
  if (it == byHandle_.end()) return nullptr;
  Event* e = all_[it->second].get();
  return e->closed ? nullptr : e;
}

// Outside a run there is no calling processor: the entry then takes the BSP's clock and processor
// -1, and no trace line is written.
void EventServicesImpl::Note(EventActivityKind kind, const Event& e, EFI_TPL tpl) {
  Processor* p = Caller();
  if (p == nullptr) p = &firmware_.machine().bsp();
  activity_.push_back({kind, e.index, p->clock, Caller() != nullptr ? p->index() : -1, tpl});
  if (kind == EventActivityKind::kNotify && Caller() != nullptr) {
    firmware_.machine().Trace("firmware notify event%llu tpl %llu", static_cast<unsigned long long>(e.index),
                              static_cast<unsigned long long>(tpl));
  }
}

EFI_STATUS EventServicesImpl::Create(UINT32 type, EFI_TPL notifyTpl, EFI_EVENT_NOTIFY function,
                                     const VOID* context, const EFI_GUID* group, EFI_EVENT* event) {
  if (event == nullptr || !ValidType(type)) return EFI_INVALID_PARAMETER;
  if (HasNotify(type)) {
    if ((type & EVT_NOTIFY_SIGNAL) != 0 && (type & EVT_NOTIFY_WAIT) != 0) return EFI_INVALID_PARAMETER;
    // Both bounds are exclusive: with TPL_APPLICATION at 4 and TPL_HIGH_LEVEL at 31, levels 5 to
    // 30 are accepted. Events without a notify flag skip these checks, as their function is never
    // queued.
    if (function == nullptr || notifyTpl <= TPL_APPLICATION || notifyTpl >= TPL_HIGH_LEVEL) {
      return EFI_INVALID_PARAMETER;
    }
  }
  std::optional<EFI_GUID> joined;
  if (group != nullptr) {
    // These two kinds name their group by their type.
    if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES || type == EVT_SIGNAL_VIRTUAL_ADDRESS_CHANGE) {
      return EFI_INVALID_PARAMETER;
    }
    joined = *group;
  } else if (type == EVT_SIGNAL_EXIT_BOOT_SERVICES) {
    joined = EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  }
  auto e = std::make_unique<Event>(
      Event{all_.size(), type, notifyTpl, function, const_cast<VOID*>(context), joined});
  Processor* creator = Caller();
  // records_ and all_ grow together and never shrink, so an event's index finds it in both. Close
  // relies on this for records_, and the queues for all_.
  records_.push_back(
      {e->index, type, notifyTpl, joined, false, creator != nullptr ? creator->index() : -1, function});
  byHandle_[e.get()] = e->index;
  *event = e.get();
  all_.push_back(std::move(e));
  return EFI_SUCCESS;
}

EFI_STATUS EventServicesImpl::Close(EFI_EVENT handle) {
  Event* e = Find(handle);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  // Dispatch does not test for closed events, so a pending notification has to leave its queue
  // here or it would still run.
  Unqueue(*e);
  e->closed = true;
  if (e->armed) {
    Disarm(*e);
    TimersChanged();
  }
  records_[e->index].closed = true;
  Note(EventActivityKind::kClose, *e, tpl_);
  return EFI_SUCCESS;
}

EFI_STATUS EventServicesImpl::Signal(EFI_EVENT handle) {
  Event* e = Find(handle);
  if (e == nullptr) return EFI_INVALID_PARAMETER;
  SignalOne(*e);
  // Runs what is queued above the current level before returning. At level 8 an event with notify
  // level 16 runs now, while one with level 8 stays queued until a dispatch at a lower level.
  Dispatch(tpl_);
  return EFI_SUCCESS;
}

void EventServicesImpl::SignalGroup(const EFI_GUID& group) {
  Firmware::ServiceCall call("SignalEvent");
  NotifyGroup(group);
  Dispatch(tpl_);
}

void EventServicesImpl::SignalOne(Event& e) {
  Note(EventActivityKind::kSignal, e, tpl_);
  if (e.signalled) return;  // already pending: signalling again changes nothing
  e.signalled = true;
  // Without the notify-signal flag nothing is queued; the event just stays signalled until Check
  // consumes it. This is also how a wait event's function reports success.
  if ((e.type & EVT_NOTIFY_SIGNAL) == 0) return;
  if (e.group) {
    // The event itself is queued by this call as well, being a member of its group; since it is
    // already marked signalled, it is not recorded a second time.
    NotifyGroup(*e.group);
  } else {
    Queue(e);
  }
}

void EventServicesImpl::NotifyGroup(const EFI_GUID& group) {
  // Every notify-signal member, in order of creation; members other than
  // the one signalled are recorded as signalled by the group.
  for (size_t i = 0; i < all_.size(); ++i) {
    Event& member = *all_[i];
    if (member.closed || !member.group || !(*member.group == group)) continue;
    if ((member.type & EVT_NOTIFY_SIGNAL) == 0) continue;
    if (!member.signalled) {
      member.signalled = true;
      Note(EventActivityKind::kSignal, member, tpl_);
    }
    // Also reached by members that were already signalled, which move to the tail of their queue
    // instead of running twice.
    Queue(member);
  }
}

void EventServicesImpl::Queue(Event& e) {
  // A queued event moves to the tail of its TPL's queue.
  Unqueue(e);
  queues_[e.notifyTpl].push_back(e.index);
  e.queued = true;
}

void EventServicesImpl::Unqueue(Event& e) {
  if (!e.queued) return;
  auto it = queues_.find(e.notifyTpl);
  std::deque<uint64_t>& q = it->second;
  for (auto at = q.begin(); at != q.end(); ++at) {
    if (*at == e.index) {
      q.erase(at);
      break;
    }
  }
  // An empty queue is removed from the map, because Dispatch takes the last key as the highest
  // level with work and reads its front without checking.
  if (q.empty()) queues_.erase(it);
  e.queued = false;
}

void EventServicesImpl::Dispatch(EFI_TPL level) {
  // Nothing that owns memory lives across the call of a notify function:
  // it is driver code and may switch contexts.
  for (;;) {
    // The queues are looked up afresh on each pass, since the notify function just run may have
    // queued, closed or dispatched events itself.
    if (queues_.empty()) break;
    auto highest = std::prev(queues_.end());
    if (highest->first <= level) break;
    const EFI_TPL notifyTpl = highest->first;
    Event& e = *all_[highest->second.front()];
    highest->second.pop_front();
    if (highest->second.empty()) queues_.erase(highest);
    e.queued = false;
    // Cleared before the call, so the function can signal its own event again and have it queued.
    // A wait event keeps its state, which belongs to Check.
    if ((e.type & EVT_NOTIFY_SIGNAL) != 0) e.signalled = false;
    // Raising the level makes a nested Signal run only events above this one; equal or lower ones
    // wait for this loop.
    tpl_ = notifyTpl;
    Note(EventActivityKind::kNotify, e, notifyTpl);
    const EFI_EVENT_NOTIFY function = e.function;
    VOID* const context = e.context;
    EFI_EVENT const handle = &e;
    const bool exitNotification = e.group && *e.group == EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
    // A depth rather than a flag, so a nested exit notification that returns does not end the
    // outer one's state.
    exitNotifyDepth_ += exitNotification ? 1 : 0;
    function(handle, context);
    exitNotifyDepth_ -= exitNotification ? 1 : 0;
  }
  // Every way out of the loop ends here, leaving the task priority at the level the caller asked
  // for.
  tpl_ = level;
}

EFI_STATUS EventServicesImpl::Check(EFI_EVENT handle) {
  Event* e = Find(handle);
  if (e == nullptr || (e->type & EVT_NOTIFY_SIGNAL) != 0) return EFI_INVALID_PARAMETER;
  if (!e->signalled && (e->type & EVT_NOTIFY_WAIT) != 0) {
    // A wait event's notify function is asked to signal it.
    Queue(*e);
    // The function runs at once only if its level is above the current one. Otherwise it stays
    // queued, and the caller gets EFI_NOT_READY. The pointer e remains valid even if the function
    // closes the event, because all_ keeps the object.
    Dispatch(tpl_);
  }
  if (!e->signalled) return EFI_NOT_READY;
  // A successful check consumes the signal, so a second check reports not ready until the event is
  // signalled again.
  e->signalled = false;
  return EFI_SUCCESS;
}

std::unique_ptr<Component> MakeEventServices(Firmware& firmware) {
  return std::make_unique<EventServicesImpl>(firmware);
}

}  // namespace sim::fw
