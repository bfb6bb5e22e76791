// The system table's configuration table (InstallConfigurationTable: add,
// replace, remove) and the HOB list an earlier boot phase leaves there,
// built from the board into arena pages at start.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/efi/system_table.h"
#include "sim/firmware/firmware.h"

namespace sim::fw {

class ConfigurationTables : public Component {
 public:
  // Entries the table holds; the array stays where it is, so a copy of
  // ConfigurationTable taken early stays valid.
  static constexpr size_t kCapacity = 64;

  explicit ConfigurationTables(Firmware& firmware) : firmware_(firmware) {}

  void Install(EFI_BOOT_SERVICES& boot, EFI_RUNTIME_SERVICES& runtime) override;
  void Start() override;

  // Adds, replaces (same GUID) or, with a null table, removes an entry,
  // keeping the system table's count and pointer in step.
  EFI_STATUS Set(const EFI_GUID& guid, void* table);
  // The table installed under `guid`, or null.
  void* Find(const EFI_GUID& guid) const;

  // Where the board's HOB list lies (0 when the board has none), and the
  // pages given to it.
  uint64_t hob_list() const { return hobList_; }
  uint64_t hob_region_size() const { return hobRegionSize_; }

 private:
  Firmware& firmware_;
  EFI_CONFIGURATION_TABLE* entries_ = nullptr;  // kCapacity entries in arena memory
  uint64_t hobList_ = 0;
  uint64_t hobRegionSize_ = 0;
};

}  // namespace sim::fw
