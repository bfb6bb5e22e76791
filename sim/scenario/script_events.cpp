// Script events and the bounded wait: events are created through the
// firmware's CreateEvent on the BSP, their notification stamps the time,
// and the wait passes virtual time in short stalls (timers fall due at the
// BSP's seam entries) until the event was signalled or the limit is reached.
#include "sim/scenario/script_events.h"

#include "platform/efi/event.h"
#include "platform/efi/system_table.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "sim/run_record/step_record.h"

namespace sim::scenario {

namespace {

constexpr uint64_t kPsPerUs = 1'000'000;
// The wait looks at the event after every stall of this many microseconds.
constexpr uint64_t kWaitSliceUs = 1;
constexpr uint64_t kMaxEvents = 0xFFFF;

constinit ScriptEvents* gActive = nullptr;

}  // namespace

ScriptEvents::ScriptEvents(Machine& machine, fw::Firmware& firmware)
    : machine_(machine), firmware_(firmware) {
  gActive = this;
}

ScriptEvents::~ScriptEvents() {
  if (gActive == this) gActive = nullptr;
}

ScriptEvents* ScriptEvents::Active() {
  return gActive;
}

VOID EFIAPI ScriptEvents::Notify(EFI_EVENT, VOID* context) {
  auto* e = static_cast<Event*>(context);
  e->signalledPs.push_back(e->owner->machine_.CurrentProcessor().clock);
}

bool ScriptEvents::Create(size_t* index) {
  Event& e = events_.emplace_back();
  e.owner = this;
  e.index = events_.size() - 1;
  const EFI_STATUS s = firmware_.system_table()->BootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK,
                                                                           Notify, &e, &e.handle);
  if (EFI_ERROR(s)) {
    events_.pop_back();
    return false;
  }
  *index = e.index;
  return true;
}

EFI_EVENT ScriptEvents::Handle(size_t index) const {
  return index < events_.size() ? events_[index].handle : nullptr;
}

ScriptEvents::Wait ScriptEvents::ParseWait(const nlohmann::json& body, const std::string& where) {
  board::CheckKeys(body, {"event", "limit_us"}, where);
  if (!body.contains("limit_us")) {
    throw board::BoardError(where + ": \"limit_us\" (the virtual-time limit of the wait) is missing");
  }
  Wait w;
  w.event = board::ToUnsigned(body.value("event", nlohmann::json(0)), kMaxEvents, where + ".event");
  w.limitUs = board::ToU64(body["limit_us"], where + ".limit_us");
  return w;
}

EFI_STATUS ScriptEvents::RunWait(const Wait& wait, run_record::StepRecord* result) {
  if (wait.event >= events_.size()) {
    result->error = "no event " + std::to_string(wait.event) + " (" + std::to_string(events_.size()) +
                    " created by \"WaitEvent\": \"new\")";
    return EFI_INVALID_PARAMETER;
  }
  const Event& e = events_[wait.event];
  const uint64_t beganPs = machine_.CurrentProcessor().clock;
  uint64_t waitedUs = 0;
  while (e.signalledPs.empty() && waitedUs < wait.limitUs) {
    EFI_STATUS s = firmware_.system_table()->BootServices->Stall(kWaitSliceUs);
    if (EFI_ERROR(s)) return s;
    waitedUs += kWaitSliceUs;
  }
  const bool signalled = !e.signalledPs.empty();
  result->out["signalled"] = signalled;
  result->out["waited_us"] = waitedUs;
  if (signalled) {
    const uint64_t at = e.signalledPs.front();
    result->out["signalled_at_us"] = at / kPsPerUs;
    // Before the wait began when the event was already signalled.
    result->out["after_us"] = at >= beganPs ? static_cast<int64_t>((at - beganPs) / kPsPerUs)
                                            : -static_cast<int64_t>((beganPs - at) / kPsPerUs);
  }
  return signalled ? EFI_SUCCESS : EFI_TIMEOUT;
}

}  // namespace sim::scenario
