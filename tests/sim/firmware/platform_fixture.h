// The firmware services fixture for the platform-protocol tests, with the
// platform protocols' records and the lookups the driver makes through the
// boot-services table.
#pragma once

#include "platform/efi/boot_services.h"
#include "platform/efi/status.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw::testing {

class PlatformFixture : public ServicesFixture {
 protected:
  PlatformProtocols& protocols() { return firmware().Get<PlatformProtocols>(); }

  // LocateProtocol as the driver calls it; null when the lookup fails.
  template <typename T>
  T* Locate(const EFI_GUID& guid) {
    void* interface = nullptr;
    EFI_STATUS status = bs()->LocateProtocol(&guid, nullptr, &interface);
    return status == EFI_SUCCESS ? static_cast<T*>(interface) : nullptr;
  }
};

}  // namespace sim::fw::testing
