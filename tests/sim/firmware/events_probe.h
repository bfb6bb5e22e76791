// Notification functions for the event tests: each call is logged with the
// event's name, the TPL it ran at and the BSP's virtual time, and may close
// its own event or signal another one.
#pragma once

#include <string>
#include <vector>

#include "platform/efi/boot_services.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/event_services.h"
#include "sim/machine/machine.h"

namespace sim::fw::testing {

struct NotifyRun {
  std::string name;
  EFI_TPL tpl;
  uint64_t timePs;
};

struct Probe {
  std::string name;
  std::vector<NotifyRun>* log;
  bool closeSelf = false;
  EFI_EVENT signalFromInside = nullptr;  // signalled by the notify function
  int signalSelfOnCall = 0;              // wait events: signal itself on this call (1-based)
  int calls = 0;
};

inline VOID EFIAPI ProbeNotify(EFI_EVENT Event, VOID* Context) {
  auto* probe = static_cast<Probe*>(Context);
  Firmware& f = Firmware::Current();
  ++probe->calls;
  probe->log->push_back({probe->name, f.Get<EventServices>().current_tpl(), f.machine().bsp().clock});
  EFI_BOOT_SERVICES* bs = f.system_table()->BootServices;
  if (probe->signalFromInside != nullptr) bs->SignalEvent(probe->signalFromInside);
  if (probe->signalSelfOnCall == probe->calls) bs->SignalEvent(Event);
  if (probe->closeSelf) bs->CloseEvent(Event);
}

inline std::vector<std::string> Names(const std::vector<NotifyRun>& log) {
  std::vector<std::string> names;
  for (const NotifyRun& r : log) names.push_back(r.name);
  return names;
}

}  // namespace sim::fw::testing
