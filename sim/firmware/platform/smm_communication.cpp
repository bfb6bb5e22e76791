// EFI_SMM_COMMUNICATION_PROTOCOL: nothing runs in system-management mode
// here; Communicate records the message as handed over and succeeds.
#include <cstring>

#include "platform/efi/status.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/machine/machine.h"

namespace sim::fw {

namespace {

// A buffer in simulated memory (arena or low memory) is read through its
// backing; the driver's own data and stacks are host memory as they are.
const uint8_t* BytesAt(const VOID* buffer, UINTN length) {
  const uint8_t* bytes = PlatformProtocols::Current().firmware().machine().PhysicalBytes(
      reinterpret_cast<uint64_t>(buffer), length);
  return bytes != nullptr ? bytes : static_cast<const uint8_t*>(buffer);
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* buffer, UINTN* size) {
  Firmware::ServiceCall call("Communicate");
  PlatformProtocols& protocols = PlatformProtocols::Current();
  PlatformProtocols::SmmMessage message;
  if (size != nullptr) message.commSize = *size;
  if (buffer == nullptr) {
    protocols.RecordSmmMessage(std::move(message));
    return EFI_INVALID_PARAMETER;
  }
  // Without a size the buffer is as long as its header says.
  UINTN length = sizeof(EFI_SMM_COMMUNICATE_HEADER);
  if (size != nullptr) {
    length = *size;
  } else {
    EFI_SMM_COMMUNICATE_HEADER header;
    std::memcpy(&header, BytesAt(buffer, sizeof header), sizeof header);
    length += header.MessageLength;
  }
  const uint8_t* bytes = BytesAt(buffer, length);
  message.bytes.assign(bytes, bytes + length);
  protocols.RecordSmmMessage(std::move(message));
  return EFI_SUCCESS;
}

constinit EFI_SMM_COMMUNICATION_PROTOCOL gSmmCommunication = {.Communicate = Communicate};

}  // namespace

EFI_SMM_COMMUNICATION_PROTOCOL* SmmCommunicationInterface() {
  return &gSmmCommunication;
}

}  // namespace sim::fw
