// The configuration table as the firmware hands it over: the board's HOB list
// under the HOB-list GUID in arena memory below 4 GB (or absent), and
// InstallConfigurationTable adding, replacing and removing entries.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "platform/efi/hob.h"
#include "platform/efi/status.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/configuration_tables.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"

namespace sim::fw {
namespace {

// Boots a Firmware on a fresh Machine for each case and inspects the system table's configuration
// entries from code running on that machine. Boot runs the body and requires the run to complete,
// while Entries and HobListOf read the table as a driver would. The placement cases follow the
// installed HOB list from its hand-off table to its end marker; the others change the table
// through InstallConfigurationTable and check count, order and contents after each call.
constexpr EFI_GUID kCpuInfoHob = {
    0x2E547CB5, 0x40F8, 0x4F3E, {0x8A, 0xF4, 0x19, 0x52, 0xAA, 0xD5, 0x5A, 0x0C}};
constexpr EFI_GUID kTableA = {0xAAAA0001, 0x0001, 0x0001, {1, 1, 1, 1, 1, 1, 1, 1}};
constexpr EFI_GUID kTableB = {0xBBBB0002, 0x0002, 0x0002, {2, 2, 2, 2, 2, 2, 2, 2}};
constexpr uint64_t k4Gb = 0x100000000ULL;

// Only the addresses matter: they serve as distinct table pointers, and the values are never read.
int gTables[4];

// The configuration table's entries, as the driver sees them.
std::vector<EFI_CONFIGURATION_TABLE> Entries(const EFI_SYSTEM_TABLE* st) {
  // Returns a copy, so entries installed or removed later do not show in it.
  return {st->ConfigurationTable, st->ConfigurationTable + st->NumberOfTableEntries};
}

// Gives the first entry under the HOB-list GUID, or null when there is none.
void* HobListOf(const EFI_SYSTEM_TABLE* st) {
  for (const EFI_CONFIGURATION_TABLE& e : Entries(st)) {
    if (e.VendorGuid == EFI_HOB_LIST_GUID) return e.VendorTable;
  }
  return nullptr;
}

void Boot(FirmwareConfig config, const std::function<void(Firmware&)>& body) {
  // Firmware is built on the machine and declared after it, so it is destroyed first.
  Machine machine(MachineConfig{});
  Firmware firmware(machine, std::move(config));
  const RunResult result = machine.Run([&] { body(firmware); });
  // A failed ASSERT inside the body only leaves the body and the run still completes; this check
  // catches runs that ended in another way, and prints the fault's detail and the waits.
  ASSERT_EQ(result.end, RunEnd::kCompleted) << (result.fault ? result.fault->detail : "") << result.waits;
}

struct PlacementCase {
  const char* name;
  bool present;
  uint32_t bootMode;
  std::vector<uint8_t> cpuInfoData;
};

class HobListPlacement : public ::testing::TestWithParam<PlacementCase> {};

TEST_P(HobListPlacement, InstalledUnderTheHobListGuid) {
  const PlacementCase& c = GetParam();
  FirmwareConfig config;
  config.hobs.present = c.present;
  config.hobs.bootMode = c.bootMode;
  // Set even when the list is absent, so that case shows that present alone decides whether
  // anything is installed.
  config.hobs.guidHobs = {{kCpuInfoHob, c.cpuInfoData, std::nullopt}};
  Boot(config, [&](Firmware& firmware) {
    const EFI_SYSTEM_TABLE* st = firmware.system_table();
    const uint64_t list = firmware.Get<ConfigurationTables>().hob_list();
    void* installed = HobListOf(st);
    // Absent means no table entry and a list address of 0; there is nothing further to inspect.
    if (!c.present) {
      EXPECT_EQ(installed, nullptr);
      EXPECT_EQ(list, 0u);
      return;
    }
    ASSERT_NE(installed, nullptr);
    EXPECT_EQ(reinterpret_cast<uint64_t>(installed), list);
    // The whole region has to lie in the arena, not just its first byte.
    EXPECT_TRUE(Arena::Get().Contains(list, firmware.Get<ConfigurationTables>().hob_region_size()));
    EXPECT_EQ(list % Arena::kPageSize, 0u);
    EXPECT_LT(list, k4Gb);
    const auto* handoff = static_cast<const EFI_HOB_HANDOFF_INFO_TABLE*>(installed);
    EXPECT_EQ(handoff->Header.HobType, EFI_HOB_TYPE_HANDOFF);
    EXPECT_EQ(handoff->BootMode, c.bootMode);
    // HOBs follow one another without gaps, so the next one is found by adding the current HOB's
    // length to its address.
    const auto* guid = reinterpret_cast<const EFI_HOB_GUID_TYPE*>(
        reinterpret_cast<const uint8_t*>(installed) + handoff->Header.HobLength);
    EXPECT_EQ(guid->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
    EXPECT_EQ(guid->Name, kCpuInfoHob);
    const auto* data = reinterpret_cast<const uint8_t*>(guid + 1);
    // Compares the configured bytes only; any padding up to the next multiple of 8 is not part of
    // the data.
    EXPECT_EQ(std::vector<uint8_t>(data, data + c.cpuInfoData.size()), c.cpuInfoData);
    // HobLength includes the padding, so this step lands on the end marker: three data bytes make
    // 27, stored as a HOB of 32.
    const auto* end = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(reinterpret_cast<const uint8_t*>(guid) +
                                                                      guid->Header.HobLength);
    EXPECT_EQ(end->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
  });
}

// The 6000-byte case makes a list of 56 + 6024 + 8 = 6088 bytes, which does not fit in a single 4
// KB UEFI page.
INSTANTIATE_TEST_SUITE_P(
    Cases, HobListPlacement,
    ::testing::Values(PlacementCase{"Absent", false, 0, {4}},
                      PlacementCase{"FullConfiguration", true, BOOT_WITH_FULL_CONFIGURATION, {4, 0, 0x17}},
                      PlacementCase{"FlashUpdate", true, BOOT_ON_FLASH_UPDATE,
                                    std::vector<uint8_t>(6000, 0x5A)}),
    [](const auto& info) { return std::string(info.param.name); });

// Takes one table through its whole life. The calls build on each other, so the expected counts
// and slots hold only in this order.
TEST(ConfigurationTable, AddReplaceRemove) {
  FirmwareConfig config;
  config.hobs.present = true;
  Boot(config, [&](Firmware& firmware) {
    EFI_SYSTEM_TABLE* st = firmware.system_table();
    EFI_BOOT_SERVICES* bs = st->BootServices;
    // Kept to check at the end that the array stayed in place through every change.
    const EFI_CONFIGURATION_TABLE* array = st->ConfigurationTable;
    const size_t base = st->NumberOfTableEntries;
    ASSERT_EQ(base, 1u) << "the HOB list";
    void* hobList = HobListOf(st);

    // New GUIDs are appended in call order: A takes slot base and B the slot after it.
    EXPECT_EQ(bs->InstallConfigurationTable(&kTableA, &gTables[0]), EFI_SUCCESS);
    EXPECT_EQ(bs->InstallConfigurationTable(&kTableB, &gTables[1]), EFI_SUCCESS);
    ASSERT_EQ(st->NumberOfTableEntries, base + 2);
    EXPECT_EQ(st->ConfigurationTable[base].VendorGuid, kTableA);
    EXPECT_EQ(st->ConfigurationTable[base + 1].VendorTable, &gTables[1]);

    // Installing a GUID that is already present changes its pointer in the same slot and leaves
    // the count alone.
    EXPECT_EQ(bs->InstallConfigurationTable(&kTableA, &gTables[2]), EFI_SUCCESS) << "replace";
    ASSERT_EQ(st->NumberOfTableEntries, base + 2);
    EXPECT_EQ(st->ConfigurationTable[base].VendorTable, &gTables[2]);

    // A null table pointer removes the entry and the later ones close the gap, so B moves from
    // slot base + 1 to base.
    EXPECT_EQ(bs->InstallConfigurationTable(&kTableA, nullptr), EFI_SUCCESS) << "remove";
    ASSERT_EQ(st->NumberOfTableEntries, base + 1);
    EXPECT_EQ(st->ConfigurationTable[base].VendorGuid, kTableB);
    // Removing a GUID that is no longer there is an error status, not a silent success.
    EXPECT_EQ(bs->InstallConfigurationTable(&kTableA, nullptr), EFI_NOT_FOUND);
    EXPECT_EQ(bs->InstallConfigurationTable(nullptr, &gTables[0]), EFI_INVALID_PARAMETER);

    // The entry the firmware installed itself can be removed in the same way as one added by a
    // caller.
    EXPECT_EQ(bs->InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr), EFI_SUCCESS);
    EXPECT_EQ(HobListOf(st), nullptr);
    EXPECT_EQ(firmware.Get<ConfigurationTables>().Find(kTableB), &gTables[1]);
    EXPECT_EQ(st->ConfigurationTable, array) << "the array does not move";
    EXPECT_NE(hobList, nullptr);
  });
}

TEST(ConfigurationTable, FullTableRefusesMore) {
  FirmwareConfig config;
  config.hobs.present = false;
  Boot(config, [&](Firmware& firmware) {
    EFI_SYSTEM_TABLE* st = firmware.system_table();
    EFI_GUID guid = kTableA;
    // With no HOB list the table starts empty, so exactly kCapacity installs fill it.
    for (size_t i = 0; i < ConfigurationTables::kCapacity; ++i) {
      // Each entry needs its own GUID; a repeated one would replace an entry instead of using up a
      // slot.
      guid.Data1 = static_cast<UINT32>(i);
      ASSERT_EQ(st->BootServices->InstallConfigurationTable(&guid, &gTables[0]), EFI_SUCCESS) << i;
    }
    // Has to differ from every GUID used in the loop, which holds as long as kCapacity is at most
    // 0xFFFF; otherwise the call would be a replacement and succeed.
    guid.Data1 = 0xFFFF;
    EXPECT_EQ(st->BootServices->InstallConfigurationTable(&guid, &gTables[0]), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(st->NumberOfTableEntries, ConfigurationTables::kCapacity);
  });
}

}  // namespace
}  // namespace sim::fw
