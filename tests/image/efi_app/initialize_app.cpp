// A test EFI application built from the image's objects: it gives the
// driver's initialisation sequence a copy of the system table whose HOB list
// holds a CPU_INFO_HOB, so that the sequence runs further in real firmware
// than the firmware's own HOBs allow, and prints how far it got.
#include "core/cpu_info_hob.h"
#include "core/driver_entry.h"
#include "platform/base/memory.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/memory.h"
#include "platform/efi/protocols/simple_text_output.h"
#include "platform/efi/status.h"

namespace {

// Room for the entries of the CPU_INFO_HOB's first 16 processors.
constexpr uint32_t kCpuInfoDataBytes = cpu_info_hob::kFirstEntry + 16 * cpu_info_hob::kEntryBytes;
constexpr uint32_t kCpuInfoHobBytes = (sizeof(EFI_HOB_GUID_TYPE) + kCpuInfoDataBytes + 7) & ~7u;
constexpr uint32_t kListBytes =
    sizeof(EFI_HOB_HANDOFF_INFO_TABLE) + kCpuInfoHobBytes + sizeof(EFI_HOB_GENERIC_HEADER);
constexpr uint8_t kProcessorCount = 4;

void Print(EFI_SYSTEM_TABLE* st, const CHAR16* text) {
  st->ConOut->OutputString(st->ConOut, text);
}

const CHAR16* StatusName(EFI_STATUS status) {
  switch (status) {
    case EFI_SUCCESS:
      return u"EFI_SUCCESS";
    case EFI_INVALID_PARAMETER:
      return u"EFI_INVALID_PARAMETER";
    case EFI_NOT_FOUND:
      return u"EFI_NOT_FOUND";
    default:
      return u"another status";
  }
}

// The hand-off table, a CPU_INFO_HOB and the end of the list.
void* BuildHobList(EFI_BOOT_SERVICES* bs) {
  VOID* list = nullptr;
  if (EFI_ERROR(bs->AllocatePool(EfiBootServicesData, kListBytes, &list))) return nullptr;
  base::ZeroBytes(list, kListBytes);
  auto* handoff = static_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(list);
  handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof *handoff, 0};
  handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  auto* cpuInfo = reinterpret_cast<EFI_HOB_GUID_TYPE*>(handoff + 1);
  cpuInfo->Header = {EFI_HOB_TYPE_GUID_EXTENSION, static_cast<UINT16>(kCpuInfoHobBytes), 0};
  cpuInfo->Name = CPU_INFO_HOB_GUID;
  CpuInfoHobData(cpuInfo)[cpu_info_hob::kProcessorCount] = kProcessorCount;
  CpuInfoHobData(cpuInfo)[cpu_info_hob::kPublishedCount] = kProcessorCount;
  auto* end =
      reinterpret_cast<EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<uint8_t*>(cpuInfo) + kCpuInfoHobBytes);
  *end = {EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof *end, 0};
  handoff->EfiEndOfHobList = reinterpret_cast<uint64_t>(end);
  return list;
}

}  // namespace

extern "C" EFI_STATUS EFIAPI TestAppEntry(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE* SystemTable) {
  EFI_BOOT_SERVICES* bs = SystemTable->BootServices;
  void* hobList = BuildHobList(bs);
  VOID* entries = nullptr;
  const UINTN count = SystemTable->NumberOfTableEntries;
  if (hobList == nullptr ||
      EFI_ERROR(
          bs->AllocatePool(EfiBootServicesData, (count + 1) * sizeof(EFI_CONFIGURATION_TABLE), &entries))) {
    Print(SystemTable, u"bootcpu test application: out of memory\r\n");
    return EFI_OUT_OF_RESOURCES;
  }
  // The copy's configuration table: the firmware's entries, the HOB list
  // replaced by ours (or added).
  auto* table = static_cast<EFI_CONFIGURATION_TABLE*>(entries);
  base::CopyBytes(table, SystemTable->ConfigurationTable, count * sizeof(EFI_CONFIGURATION_TABLE));
  UINTN used = count;
  UINTN hobEntry = count;
  for (UINTN i = 0; i < count; ++i) {
    if (table[i].VendorGuid == EFI_HOB_LIST_GUID) hobEntry = i;
  }
  if (hobEntry == count) ++used;
  table[hobEntry] = {EFI_HOB_LIST_GUID, hobList};
  EFI_SYSTEM_TABLE copy = *SystemTable;
  copy.NumberOfTableEntries = used;
  copy.ConfigurationTable = table;

  RunLibraryConstructors(ImageHandle, &copy);
  const EFI_STATUS status = InitializeCpuDriver(ImageHandle, &copy);
  Print(SystemTable, u"bootcpu test application: InitializeCpuDriver returned ");
  Print(SystemTable, StatusName(status));
  Print(SystemTable, u"\r\n");
  return EFI_SUCCESS;
}
