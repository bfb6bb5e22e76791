// The protocol notifications, one event each, in their fixed order. A
// protocol installed before its registration calls nothing (the events are
// not signalled when they are created). The events are not kept: each
// callback closes its own event when its work is done. A failed
// registration leaves that one notification out; the others still follow.
#include "core/protocol_notifications.h"

#include "core/ap_callbacks.h"
#include "cpuinfo/boost_callbacks.h"
#include "cpuinfo/boost_protocols.h"
#include "platform/driver_state.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"

namespace {

struct ProtocolNotification {
  const EFI_GUID* protocol;
  EFI_EVENT_NOTIFY callback;
  bool family15hModel6xOnly;
};

constexpr ProtocolNotification kProtocolNotifications[] = {
    {&kPlatformPowerDownProtocolGuid, CoreBoostDisableCallback, true},
    {&kPlatformPowerUpProtocolGuid, CoreBoostEnableCallback, true},
    {&kPlatformPowerUpAltProtocolGuid, CoreBoostEnableCallback, true},
    {&kPlatformPowerDownProtocolGuid, ApDisableCallback, false},
    {&kPlatformPowerUpProtocolGuid, ApEnableCallback, true},
    {&kPlatformPowerUpAltProtocolGuid, ApEnableCallback, true},
};

}  // namespace

void RegisterProtocolNotifications() {
  for (const ProtocolNotification& n : kProtocolNotifications) {
    if (n.family15hModel6xOnly && !mIsFamily15hModel6x) continue;
    EFI_EVENT event = nullptr;
    VOID* registration = nullptr;
    CreateProtocolNotifyEvent(mDriverTables.BootServices, *n.protocol, n.callback, &event, &registration);
  }
}
