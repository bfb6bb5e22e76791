// The protocol database: handles, protocol interfaces on them, the
// installation services, LocateProtocol, HandleProtocol and
// RegisterProtocolNotify (which signals only installations after it).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/boot_services.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class ProtocolDatabase : public Component {
 public:
  // Who installed an interface: the driver through the boot services, or the
  // platform (other components, script steps) through InstallOnNewHandle.
  enum class Installer { kDriver, kPlatform };

  // One installation, for the report. Handles are named by creation index.
  struct Installation {
    size_t handle;
    EFI_GUID protocol;
    Installer by;
    const char* service;  // the boot service, or "platform"
  };

  // One LocateProtocol, HandleProtocol or OpenProtocol the driver made.
  struct Lookup {
    const char* service;
    EFI_GUID protocol;
    std::optional<size_t> handle;  // the handle asked (HandleProtocol) or found (LocateProtocol)
    EFI_STATUS status;
  };

  // The C++ side for other components and script steps: installs
  // `interface` for `protocol` on a new handle (signalling registered
  // notifications) and returns the handle.
  virtual EFI_HANDLE InstallOnNewHandle(const EFI_GUID& protocol, void* interface) = 0;
  virtual void* Find(const EFI_GUID& protocol) const = 0;

  // The creation index of a handle, or nothing for a value that is not one.
  virtual std::optional<size_t> HandleIndex(EFI_HANDLE handle) const = 0;
  virtual const std::vector<Installation>& installations() const = 0;
  virtual const std::vector<Lookup>& lookups() const = 0;

  // One RegisterProtocolNotify, in registration order.
  struct NotifyRegistration {
    EFI_GUID protocol;
    EFI_EVENT event;
  };
  virtual std::vector<NotifyRegistration> notify_registrations() const = 0;
};

}  // namespace sim::fw
