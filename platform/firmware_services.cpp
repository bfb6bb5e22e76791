// Firmware-service helpers.
#include "platform/firmware_services.h"

#include "platform/base/memory.h"
#include "platform/efi/event.h"
#include "platform/efi/hob.h"
#include "platform/efi/status.h"

// Looks up firmware data and protocols for the rest of the driver. The HOB list address and the
// PCD protocol pointer are each kept after the first successful search, and the PcdGet functions
// all go through that kept pointer. The MP services lookup and the event helper keep nothing
// between calls.
constinit void* mLibraryHobList = nullptr;

namespace {
constinit PCD_PROTOCOL* mPcd = nullptr;
}  // namespace

void* GetHobList(const EFI_SYSTEM_TABLE* systemTable) {
  for (UINTN i = 0; i < systemTable->NumberOfTableEntries; ++i) {
    const EFI_CONFIGURATION_TABLE& entry = systemTable->ConfigurationTable[i];
    // All 16 bytes of the GUID are compared, and the first matching entry wins.
    if (base::CompareBytes(&entry.VendorGuid, &EFI_HOB_LIST_GUID, sizeof(EFI_GUID)) == 0)
      return entry.VendorTable;
  }
  return nullptr;
}

void* GetHobListCached(const EFI_SYSTEM_TABLE* systemTable) {
  // Null doubles as "not found yet", so a failed search is repeated on the next call. Once an
  // address is kept, systemTable is no longer looked at.
  if (mLibraryHobList == nullptr) mLibraryHobList = GetHobList(systemTable);
  return mLibraryHobList;
}

PCD_PROTOCOL* GetPcdProtocol(EFI_BOOT_SERVICES* bootServices) {
  if (mPcd == nullptr) {
    VOID* interface = nullptr;
    // mPcd is assigned only on success, so a call made before the protocol is installed does not
    // block a later one.
    if (!EFI_ERROR(bootServices->LocateProtocol(&PCD_PROTOCOL_GUID, nullptr, &interface))) {
      mPcd = static_cast<PCD_PROTOCOL*>(interface);
    }
  }
  return mPcd;
}

UINT8 PcdGet8(EFI_BOOT_SERVICES* bootServices, UINTN token) {
  PCD_PROTOCOL* pcd = GetPcdProtocol(bootServices);
  return pcd != nullptr ? pcd->Get8(token) : 0;
}

UINT16 PcdGet16(EFI_BOOT_SERVICES* bootServices, UINTN token) {
  PCD_PROTOCOL* pcd = GetPcdProtocol(bootServices);
  return pcd != nullptr ? pcd->Get16(token) : 0;
}

UINT64 PcdGet64(EFI_BOOT_SERVICES* bootServices, UINTN token) {
  PCD_PROTOCOL* pcd = GetPcdProtocol(bootServices);
  return pcd != nullptr ? pcd->Get64(token) : 0;
}

EFI_MP_SERVICES_PROTOCOL* LocateMpServices(EFI_BOOT_SERVICES* bootServices) {
  VOID* interface = nullptr;
  if (EFI_ERROR(bootServices->LocateProtocol(&EFI_MP_SERVICES_PROTOCOL_GUID, nullptr, &interface)))
    return nullptr;
  return static_cast<EFI_MP_SERVICES_PROTOCOL*>(interface);
}

EFI_STATUS CreateProtocolNotifyEvent(EFI_BOOT_SERVICES* bootServices, const EFI_GUID& protocol,
                                     EFI_EVENT_NOTIFY notify, EFI_EVENT* event, VOID** registration) {
  const EFI_STATUS status =
      bootServices->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, nullptr, event);
  // Registration needs the event created above. If registration itself fails, its status is
  // returned while *event still holds the created event.
  if (EFI_ERROR(status)) return status;
  return bootServices->RegisterProtocolNotify(&protocol, *event, registration);
}
