// DriverEntry and the library constructor chain. The chain runs in a fixed
// order and tests no result; the destructors run only when the sequence
// fails. The libraries of the chain join it at their place: the S3
// boot-script table library after the save-state lookup, the heap list
// library after the HOB list, the legacy interrupt controllers with their
// protocol last.
#include "core/driver_entry.h"

#include "interrupts/legacy_8259.h"
#include "lib/heap_list.h"
#include "lib/library_tables.h"
#include "lib/s3_boot_script.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"

constinit EFI_S3_SAVE_STATE_PROTOCOL* mS3SaveState = nullptr;

namespace {
constexpr UINTN kUnusedRuntimeBufferBytes = 32;
}  // namespace

void RunLibraryConstructors(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  // The library code's copies of the image handle and the tables.
  RecordLibraryTables(ImageHandle, SystemTable);
  // The S3 save-state protocol, kept for later (null if absent).
  VOID* interface = nullptr;
  if (!EFI_ERROR(mLibraryTables.BootServices->LocateProtocol(&EFI_S3_SAVE_STATE_PROTOCOL_GUID, nullptr,
                                                             &interface))) {
    mS3SaveState = static_cast<EFI_S3_SAVE_STATE_PROTOCOL*>(interface);
  }
  // A 32-byte runtime-services buffer that nothing in this driver reads or
  // writes. It is kept so that the image's allocations by memory type stay
  // what the platform expects of this module.
  VOID* runtimeBuffer = nullptr;
  mLibraryTables.BootServices->AllocatePool(EfiRuntimeServicesData, kUnusedRuntimeBufferBytes,
                                            &runtimeBuffer);
  // The S3 boot-script table library: the shared private data and its
  // notifications.
  OrvS3LibConstructor(ImageHandle, SystemTable);
  // The HOB library: find the HOB list and keep its address.
  GetHobListCached(SystemTable);
  // The heap list library: the heap blocks of the HOB list, published.
  HeapListConstructor(ImageHandle, SystemTable);
  // The legacy interrupt controllers: vector bases 0x58 and 0x70, then
  // protected mode with every line masked and edge-triggered; then their
  // protocol, on the image's own handle.
  Legacy8259Constructor(ImageHandle);
}

void RunLibraryDestructors() {
  // The S3 boot-script table library closes the events it created.
  OrvS3LibDestructor(mLibraryTables.ImageHandle, mLibraryTables.SystemTable);
}

extern "C" EFI_STATUS EFIAPI DriverEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  RunLibraryConstructors(ImageHandle, SystemTable);
  const EFI_STATUS status = InitializeCpuDriver(ImageHandle, SystemTable);
  if (EFI_ERROR(status)) RunLibraryDestructors();
  return status;
}
