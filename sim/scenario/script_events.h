// The events a script creates for the MP services' WaitEvent ("WaitEvent":
// "new"), referred to by index in later steps, with the virtual time of each
// signalling as the event's notification saw it; and the `wait_event` step,
// which waits for one of them up to a virtual-time limit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/efi/status.h"
#include "platform/efi/types.h"

namespace sim {
class Machine;
}
namespace sim::fw {
class Firmware;
}
namespace sim::run_record {
struct StepRecord;
}

namespace sim::scenario {

inline constexpr char kWaitEventStep[] = "wait_event";

class ScriptEvents {
 public:
  ScriptEvents(Machine& machine, fw::Firmware& firmware);
  ~ScriptEvents();
  ScriptEvents(const ScriptEvents&) = delete;
  ScriptEvents& operator=(const ScriptEvents&) = delete;

  static ScriptEvents* Active();

  // On the BSP: a new signal event (its notification records the time);
  // false when the firmware refused it.
  bool Create(size_t* index);
  // The event of an index; null for none.
  EFI_EVENT Handle(size_t index) const;
  size_t count() const { return events_.size(); }

  struct Event {
    ScriptEvents* owner = nullptr;
    size_t index = 0;
    EFI_EVENT handle = nullptr;
    std::vector<uint64_t> signalledPs;  // each notification, in virtual time
  };
  const std::deque<Event>& events() const { return events_; }

  // The wait_event step: {"event": N, "limit_us": L}.
  struct Wait {
    size_t event = 0;
    uint64_t limitUs = 0;
  };
  static Wait ParseWait(const nlohmann::json& body, const std::string& where);
  EFI_STATUS RunWait(const Wait& wait, run_record::StepRecord* result);

 private:
  static VOID EFIAPI Notify(EFI_EVENT event, VOID* context);

  Machine& machine_;
  fw::Firmware& firmware_;
  std::deque<Event> events_;
};

}  // namespace sim::scenario
