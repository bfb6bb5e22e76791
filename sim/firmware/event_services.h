// Task priority levels, events, event groups, timers on virtual time, Stall
// and exit boot services. Notification functions run when the task priority
// drops below their own; timer notifications fire at seam entries of the
// processor holding the BSP role while its interrupt flag is set.
#pragma once

#include "platform/efi/boot_services.h"
#include "platform/efi/event.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class EventServices : public Component {
 public:
  // The C++ side other components use (the protocol database signals its
  // notify events through it).
  virtual EFI_STATUS Signal(EFI_EVENT event) = 0;
  virtual EFI_TPL current_tpl() const = 0;
  // Signals every event of the group `group` (ready-to-boot, legacy boot,
  // or any GUID), as a script step does.
  virtual void SignalGroup(const EFI_GUID& group) = 0;
  // Exit boot services as a script step does: signals the exit-boot-services
  // events and group, then refuses boot services.
  virtual void ExitBootServices() = 0;
};

}  // namespace sim::fw
