// The copied system table of the test application. Its boot services are
// the firmware's, except LocateProtocol, which answers the PCD protocol (the
// platform's tokens, unknown to this firmware) and the SMM communication
// protocol (this firmware has no SMM) with the application's own, the MP
// services with the driver's instance, and forwards every other GUID to the
// firmware.
#include "mp/mp_services.h"
#include "platform/base/memory.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/hob.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/status.h"
#include "tests/image/efi_app/app.h"

namespace app {

constinit Platform gPlatform = {};

namespace {

constexpr UINTN kTokenPrivateData = 666;
constexpr UINTN kTokenCommBuffer = 667;

constinit EFI_LOCATE_PROTOCOL gFirmwareLocateProtocol = nullptr;

// The boost and P-state refresh tokens (5 and 25 of 8 bits, 648 to 650 of
// 16 bits): this platform sets none of them.
UINT8 EFIAPI Get8(UINTN) {
  return 0;
}

UINT16 EFIAPI Get16(UINTN) {
  return 0;
}

UINT64 EFIAPI Get64(UINTN token) {
  if (token == kTokenPrivateData) return gPlatform.privateData;
  if (token == kTokenCommBuffer) return gPlatform.commBuffer;
  return 0;
}

EFI_STATUS EFIAPI Set64(UINTN token, UINT64 value) {
  if (token == kTokenPrivateData) {
    gPlatform.privateData = value;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI Communicate(const EFI_SMM_COMMUNICATION_PROTOCOL*, VOID* buffer, UINTN* size) {
  ++gPlatform.communicateCalls;
  gPlatform.lastCommSize = size != nullptr ? *size : 0;
  return buffer != nullptr ? EFI_SUCCESS : EFI_INVALID_PARAMETER;
}

constinit PCD_PROTOCOL gPcd = {.Get8 = Get8, .Get16 = Get16, .Get64 = Get64, .Set64 = Set64};
constinit EFI_SMM_COMMUNICATION_PROTOCOL gSmmCommunication = {.Communicate = Communicate};

EFI_STATUS EFIAPI LocateProtocol(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (protocol != nullptr && interface != nullptr) {
    if (*protocol == PCD_PROTOCOL_GUID) {
      *interface = &gPcd;
      return EFI_SUCCESS;
    }
    if (*protocol == EFI_SMM_COMMUNICATION_PROTOCOL_GUID) {
      *interface = &gSmmCommunication;
      return EFI_SUCCESS;
    }
    // The driver's own MP services: the firmware's lost its processors to
    // the driver's start-up.
    if (*protocol == EFI_MP_SERVICES_PROTOCOL_GUID) {
      *interface = &mMpServices.Protocol;
      return EFI_SUCCESS;
    }
  }
  return gFirmwareLocateProtocol(protocol, registration, interface);
}

}  // namespace

EFI_SYSTEM_TABLE* CopySystemTable(EFI_SYSTEM_TABLE* st, void* hobList) {
  EFI_BOOT_SERVICES* bs = st->BootServices;
  const UINTN count = st->NumberOfTableEntries;
  VOID* entries = nullptr;
  VOID* services = nullptr;
  VOID* copy = nullptr;
  if (EFI_ERROR(
          bs->AllocatePool(EfiBootServicesData, (count + 1) * sizeof(EFI_CONFIGURATION_TABLE), &entries)) ||
      EFI_ERROR(bs->AllocatePool(EfiBootServicesData, sizeof(EFI_BOOT_SERVICES), &services)) ||
      EFI_ERROR(bs->AllocatePool(EfiBootServicesData, sizeof(EFI_SYSTEM_TABLE), &copy))) {
    return nullptr;
  }
  // The firmware's entries, the HOB list replaced by ours (or added).
  auto* table = static_cast<EFI_CONFIGURATION_TABLE*>(entries);
  base::CopyBytes(table, st->ConfigurationTable, count * sizeof(EFI_CONFIGURATION_TABLE));
  UINTN used = count;
  UINTN hobEntry = count;
  for (UINTN i = 0; i < count; ++i) {
    if (table[i].VendorGuid == EFI_HOB_LIST_GUID) hobEntry = i;
  }
  if (hobEntry == count) ++used;
  table[hobEntry] = {.VendorGuid = EFI_HOB_LIST_GUID, .VendorTable = hobList};

  auto* bootServices = static_cast<EFI_BOOT_SERVICES*>(services);
  *bootServices = *bs;
  gFirmwareLocateProtocol = bs->LocateProtocol;
  bootServices->LocateProtocol = LocateProtocol;

  auto* system = static_cast<EFI_SYSTEM_TABLE*>(copy);
  *system = *st;
  system->NumberOfTableEntries = used;
  system->ConfigurationTable = table;
  system->BootServices = bootServices;
  return system;
}

}  // namespace app
