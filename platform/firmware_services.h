// The driver's helpers over the firmware services: the HOB list from the
// configuration table (and its caching twin for the library code), the PCD
// protocol and protocol-notification events.
#pragma once

#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/mp_services.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/system_table.h"

// The configuration table's EFI_HOB_LIST_GUID entry, or null.
void* GetHobList(const EFI_SYSTEM_TABLE* systemTable);
// The same for the library code: the first successful search's address is
// kept in mLibraryHobList (null until then) and returned from then on.
void* GetHobListCached(const EFI_SYSTEM_TABLE* systemTable);
extern void* mLibraryHobList;

// PCD_PROTOCOL, located on first use and kept; null while it cannot be found.
PCD_PROTOCOL* GetPcdProtocol(EFI_BOOT_SERVICES* bootServices);
// A dynamic PCD entry by token number through GetPcdProtocol. Without the
// database every token reads 0, the value of an entry nobody set: each
// caller's decision then takes its "not configured" branch.
UINT8 PcdGet8(EFI_BOOT_SERVICES* bootServices, UINTN token);
UINT16 PcdGet16(EFI_BOOT_SERVICES* bootServices, UINTN token);
UINT64 PcdGet64(EFI_BOOT_SERVICES* bootServices, UINTN token);

// The MP services protocol as LocateProtocol finds it at the time of the
// call (the driver's own instance once it is installed), or null.
EFI_MP_SERVICES_PROTOCOL* LocateMpServices(EFI_BOOT_SERVICES* bootServices);

// CreateEvent (EVT_NOTIFY_SIGNAL, TPL_CALLBACK, notify, no context) and, only
// if that succeeded, RegisterProtocolNotify. The event is not signalled
// afterwards: a protocol installed before the registration does not call
// the function.
EFI_STATUS CreateProtocolNotifyEvent(EFI_BOOT_SERVICES* bootServices, const EFI_GUID& protocol,
                                     EFI_EVENT_NOTIFY notify, EFI_EVENT* event, VOID** registration);
