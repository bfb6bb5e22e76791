// DebugPrint and ReportProgressCode: the two diagnostics that go through
// firmware protocols.
#include "platform/efi/protocols/debug_print.h"
#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/status_code.h"

namespace {

// The driver's one progress code: computing unit, host processor, the
// platform's operation 0x8000.
constexpr EFI_STATUS_CODE_VALUE kProgressCodeValue = EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_OEM_SPECIFIC;
constexpr UINT32 kProgressCodeInstance = 0;

constinit EFI_STATUS_CODE_RUNTIME_PROTOCOL* mStatusCode = nullptr;

}  // namespace

void EFIAPI DebugPrint(uint64_t channelMask, const char* format, ...) {
  // Looked up at every call: the platform may install it late.
  VOID* interface = nullptr;
  VA_LIST_MS arguments;
  VA_START_MS(arguments, format);
  if (!EFI_ERROR(
          mLibraryTables.BootServices->LocateProtocol(&DEBUG_PRINT_PROTOCOL_GUID, nullptr, &interface))) {
    static_cast<DEBUG_PRINT_PROTOCOL*>(interface)->Print(channelMask, format, arguments);
  }
  VA_END_MS(arguments);
}

EFI_STATUS ReportProgressCode() {
  if (mStatusCode == nullptr) {
    VOID* interface = nullptr;
    const EFI_STATUS status = mLibraryTables.BootServices->LocateProtocol(
        &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID, nullptr, &interface);
    if (EFI_ERROR(status)) return status;
    mStatusCode = static_cast<EFI_STATUS_CODE_RUNTIME_PROTOCOL*>(interface);
  }
  return mStatusCode->ReportStatusCode(EFI_PROGRESS_CODE, kProgressCodeValue, kProgressCodeInstance, nullptr,
                                       nullptr);
}
