// The configuration table kept in arena memory, and the board's HOB list
// placed in arena pages below 4 GB and installed under EFI_HOB_LIST_GUID.
#include "sim/firmware/services/configuration_tables.h"

#include <cstdio>
#include <cstdlib>

#include "platform/efi/hob.h"
#include "platform/efi/status.h"
#include "sim/firmware/services/hob_builder.h"
#include "sim/memory/arena.h"

namespace sim::fw {

namespace {

// Start allocates the entry array once, points the system table at it and, if the board has a HOB
// list, builds that in pages and registers it through Set. The boot service ends in Set too, and
// Find searches the same array. The system table's NumberOfTableEntries is the only count kept, so
// Start has to run before either of them.
constexpr uint64_t kBelow4Gb = 0xFFFFFFFFULL;

// A null Guid is refused here because Set takes a reference; a null Table passes through and means
// removal.
EFI_STATUS EFIAPI InstallConfigurationTable(const EFI_GUID* Guid, VOID* Table) {
  Firmware::ServiceCall call("InstallConfigurationTable");
  if (Guid == nullptr) return EFI_INVALID_PARAMETER;
  return Firmware::Current().Get<ConfigurationTables>().Set(*Guid, Table);
}

[[noreturn]] void OutOfArena(const char* what) {
  std::fprintf(stderr, "sim: no arena memory left for the %s\n", what);
  std::abort();
}

}  // namespace

void ConfigurationTables::Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& /*runtime*/) {
  boot.InstallConfigurationTable = InstallConfigurationTable;
}

void ConfigurationTables::Start() {
  entries_ = static_cast<EFI_CONFIGURATION_TABLE*>(Arena::Get().AllocatePool(kCapacity * sizeof *entries_));
  if (entries_ == nullptr) OutOfArena("configuration table");
  EFI_SYSTEM_TABLE* st = firmware_.system_table();
  st->NumberOfTableEntries = 0;
  st->ConfigurationTable = entries_;

  const HobListConfig& hobs = firmware_.config().hobs;
  if (!hobs.present) return;
  const HobBuilder builder(hobs);
  // Rounds up to whole pages: with 4096-byte pages, a 5000-byte list gives (5000 + 4095) / 4096 =
  // 2.
  const uint64_t pages = (builder.size() + Arena::kPageSize - 1) / Arena::kPageSize;
  const uint64_t region = Arena::Get().AllocatePages(pages, kBelow4Gb);
  if (region == 0) OutOfArena("HOB list");
  hobRegionSize_ = pages * Arena::kPageSize;
  auto* list = builder.Build(reinterpret_cast<void*>(region), hobRegionSize_);
  if (list == nullptr) {
    std::fprintf(stderr, "sim: the board's HOB list cannot be laid out (a GUID HOB longer than 64 KB?)\n");
    std::abort();
  }
  hobList_ = region;
  Set(EFI_HOB_LIST_GUID, list);
}

EFI_STATUS ConfigurationTables::Set(const EFI_GUID& guid, void* table) {
  EFI_SYSTEM_TABLE* st = firmware_.system_table();
  const size_t count = st->NumberOfTableEntries;
  for (size_t i = 0; i < count; ++i) {
    if (entries_[i].VendorGuid != guid) continue;
    if (table != nullptr) {
      // Replacing writes only the pointer, so the entry keeps its position and the count stays.
      entries_[i].VendorTable = table;
      return EFI_SUCCESS;
    }
    // Removal keeps the others in their order.
    for (size_t j = i + 1; j < count; ++j) entries_[j - 1] = entries_[j];
    // Removing entry 1 of 4 moves entries 2 and 3 down to 1 and 2, clears slot 3 and leaves a
    // count of 3.
    entries_[count - 1] = {};
    st->NumberOfTableEntries = count - 1;
    return EFI_SUCCESS;
  }
  if (table == nullptr) return EFI_NOT_FOUND;
  // Tested only after the search, so a full table still accepts replacements and removals.
  if (count == kCapacity) return EFI_OUT_OF_RESOURCES;
  entries_[count] = {guid, table};
  st->NumberOfTableEntries = count + 1;
  return EFI_SUCCESS;
}

void* ConfigurationTables::Find(const EFI_GUID& guid) const {
  const EFI_SYSTEM_TABLE* st = const_cast<Firmware&>(firmware_).system_table();
  for (size_t i = 0; i < st->NumberOfTableEntries; ++i) {
    if (entries_[i].VendorGuid == guid) return entries_[i].VendorTable;
  }
  return nullptr;
}

std::unique_ptr<Component> MakeConfigurationTables(Firmware& firmware) {
  return std::make_unique<ConfigurationTables>(firmware);
}

}  // namespace sim::fw
