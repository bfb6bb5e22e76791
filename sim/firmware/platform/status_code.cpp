// EFI_STATUS_CODE_RUNTIME_PROTOCOL: ReportStatusCode records each report
// (type, value, instance, caller and the extended data, header included).
#include <cstring>

#include "platform/efi/status.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "sim/firmware/platform/platform_protocols.h"

namespace sim::fw {

namespace {

// Fills a static protocol table whose one member copies what the caller passed into a record and
// hands it to the current PlatformProtocols. Pointer arguments may be null and then leave their
// optional field empty.
EFI_STATUS EFIAPI ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value, UINT32 instance,
                                   const EFI_GUID* callerId, EFI_STATUS_CODE_DATA* data) {
  Firmware::ServiceCall call("ReportStatusCode");
  PlatformProtocols::StatusCode code{type, value, instance, std::nullopt, std::nullopt};
  if (callerId != nullptr) code.callerId = *callerId;
  if (data != nullptr) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(data);
    // The length comes from the data's own header: a HeaderSize of 20 with a Size of 4 copies 24
    // bytes. The copy keeps the record independent of the caller's buffer.
    code.data.emplace(bytes, bytes + data->HeaderSize + data->Size);
  }
  PlatformProtocols::Current().RecordStatusCode(std::move(code));
  return EFI_SUCCESS;
}

constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL gStatusCode = {.ReportStatusCode = ReportStatusCode};

}  // namespace

EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeInterface() {
  return &gStatusCode;
}

}  // namespace sim::fw
