// Task priority levels, events, event groups, timers on virtual time, Stall
// and exit boot services. Notification functions run when the task priority
// drops below their own; timer notifications fire at seam entries of the
// processor holding the BSP role while its interrupt flag is set.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "platform/efi/boot_services.h"
#include "platform/efi/event.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

// An event as the report names it: by creation index, never by handle.
struct EventRecord {
  uint64_t index = 0;  // 0-based, in order of creation
  uint32_t type = 0;
  EFI_TPL notifyTpl = 0;
  std::optional<EFI_GUID> group;  // exit-boot-services events are in that group
  bool closed = false;
  int creator = -1;                     // processor index
  EFI_EVENT_NOTIFY function = nullptr;  // the notification function, if any
};

enum class EventActivityKind {
  kSignal,  // signalled (SignalEvent, a group, a timer, a protocol installation)
  kNotify,  // its notification function was called
  kClose,
};

struct EventActivity {
  EventActivityKind kind;
  uint64_t event;   // EventRecord::index
  uint64_t timePs;  // the acting processor's virtual time
  int processor;
  EFI_TPL tpl;  // the task priority at the time (kNotify: the notify TPL)
};

struct WatchdogRecord {
  uint64_t timeoutSeconds;
  uint64_t code;
  uint64_t timePs;
};

// The Stall calls of the processor holding the BSP role: how many of each
// length, and their sum. The boot's cost is measured against them.
struct StallRecord {
  std::map<uint64_t, uint64_t> countByUs;
  uint64_t totalUs = 0;
};

class EventServices : public Component {
 public:
  // The C++ side other components use (the protocol database signals its
  // notify events through it).
  virtual EFI_STATUS Signal(EFI_EVENT event) = 0;
  virtual EFI_TPL current_tpl() const = 0;
  // Signals every event of the group `group` (ready-to-boot, legacy boot,
  // or any GUID), as a script step does. This and ExitBootServices() are
  // boot-services calls: made on a processor's context (a script step runs
  // on the BSP's), and the notifications run before they return.
  virtual void SignalGroup(const EFI_GUID& group) = 0;
  // Exit boot services as a script step does: signals the exit-boot-services
  // events and group, then refuses boot services.
  virtual void ExitBootServices() = 0;

  // Records for the report.
  virtual const std::vector<EventRecord>& events() const = 0;
  virtual const std::vector<EventActivity>& activity() const = 0;
  // The creation index of an event handle (closed ones too), if it is one.
  virtual std::optional<uint64_t> IndexOf(EFI_EVENT handle) const = 0;
  virtual const std::vector<WatchdogRecord>& watchdog() const = 0;
  virtual bool boot_services_exited() const = 0;
  // Whether an exit-boot-services notification function is running (one of
  // the group's members, or anything it made run): the memory services
  // refuse to allocate or free from there.
  virtual bool in_exit_boot_services_notification() const = 0;
  virtual const StallRecord& bsp_stalls() const = 0;
};

}  // namespace sim::fw
