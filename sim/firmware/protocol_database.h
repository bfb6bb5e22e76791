// The protocol database: handles, protocol interfaces on them, the
// installation services, LocateProtocol, HandleProtocol and
// RegisterProtocolNotify (which signals only installations after it).
#pragma once

#include <string>
#include <vector>

#include "platform/efi/boot_services.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class ProtocolDatabase : public Component {
 public:
  // The C++ side for other components and script steps: installs
  // `interface` for `protocol` on a new handle (signalling registered
  // notifications) and returns the handle.
  virtual EFI_HANDLE InstallOnNewHandle(const EFI_GUID& protocol, void* interface) = 0;
  virtual void* Find(const EFI_GUID& protocol) const = 0;
};

}  // namespace sim::fw
