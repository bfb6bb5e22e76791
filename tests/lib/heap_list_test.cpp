// The heap list library on the simulated firmware: which heap-block HOBs are
// listed and in what order, the pool each node comes from, adoption of a list
// another module installed, the fatal stops of failed allocations and of a
// failed installation, and the GUID-HOB search's bounds.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/heap_list.h"
#include "lib/heap_list_hobs.h"
#include "lib/library_tables.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/msr.h"
#include "platform/processor_family.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/fatal_stop_watch.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// Runs HeapListConstructor on a simulated machine against HOB lists made up for the case, then
// reads back the list it built. HeapHob turns a Block into raw HOB bytes, WithHobs puts them in a
// firmware configuration, and Rig builds the firmware from it with an install service that can
// fail on demand. Construct runs the constructor inside the machine; List, PostCodes and
// DriverInstallations then read what it left behind. The library's list head and protocol are
// globals, as are the install hooks, so a Rig must be built before they are used.
constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};
constexpr uint8_t kBootPoolKind = 4;
constexpr uint32_t kFamily17hSignature = 0x00800F11;

// The defaults describe a block that gets listed, so a test names just the field that should make
// a difference, for example .active = 0 for a block to be skipped.
struct Block {
  uint32_t signature = HEAP_BLOCK_SIGNATURE;
  uint8_t poolKind = kBootPoolKind;
  uint8_t active = HEAP_BLOCK_ACTIVE;
  std::vector<uint8_t> data;
};

sim::fw::GuidHobConfig HeapHob(const Block& b, const EFI_GUID& name = HEAP_BLOCK_HOB_GUID) {
  HEAP_BLOCK_HEADER header{};
  header.Signature = b.signature;
  // The reserved fields carry recognisable patterns so a test can tell a copy of the whole header
  // from one that fills in the known fields.
  header.Reserved0 = 0xA5A5A5A5;
  header.DataSize = static_cast<uint32_t>(b.data.size());
  header.PoolKind = b.poolKind;
  header.Active = b.active;
  header.Reserved1 = 0x5A5A;
  // The payload is the header followed directly by the data, so a block with data {1, 2, 3} takes
  // sizeof header + 3 bytes and its DataSize is 3.
  std::vector<uint8_t> bytes(sizeof header);
  std::memcpy(bytes.data(), &header, sizeof header);
  bytes.insert(bytes.end(), b.data.begin(), b.data.end());
  return {name, bytes, std::nullopt};
}

// A listed node as the test reads it back.
struct Listed {
  HEAP_BLOCK_HEADER header;
  std::vector<uint8_t> data;
  std::optional<EFI_MEMORY_TYPE> type;
  uint64_t allocated = 0;  // bytes asked for the node
};

// Installs through the firmware, or fails with `gInstallFailure` when set.
constinit EFI_INSTALL_PROTOCOL_INTERFACE gFirmwareInstall = nullptr;
constinit EFI_STATUS gInstallFailure = EFI_SUCCESS;

EFI_STATUS EFIAPI FailingInstall(EFI_HANDLE* handle, const EFI_GUID* protocol, EFI_INTERFACE_TYPE type,
                                 VOID* interface) {
  // The failure is returned without calling the firmware, so the protocol database stays as it was
  // and a later Find does not see the protocol.
  if (gInstallFailure != EFI_SUCCESS) return gInstallFailure;
  return gFirmwareInstall(handle, protocol, type, interface);
}

struct Rig {
  explicit Rig(sim::fw::FirmwareConfig config, bool simulatedProcessor = true)
      : machine(testing_support::Processors({0})) {
    sim::scenario::WatchForFatalStop(machine);
    // Each case starts from the image's load state.
    sim::RestoreDriverData();
    // With the answer 1 a fatal stop writes its code and returns, so the constructor carries on
    // and the run completes. With 0 the stop holds the processor until the run ends as kFatalStop.
    machine.bsp().cpuid.SetSimulatedProcessorAnswer(simulatedProcessor ? 1 : 0);
    firmware = std::make_unique<sim::fw::Firmware>(machine, std::move(config));
    EFI_BOOT_SERVICES* bs = firmware->system_table()->BootServices;
    // Saved before the entry is replaced, since FailingInstall forwards to it. The new firmware
    // has its own table, so the pointer is taken again for this Rig.
    gFirmwareInstall = bs->InstallProtocolInterface;
    bs->InstallProtocolInterface = FailingInstall;
    // The global keeps its value from one test to the next, so it is cleared here. A test that
    // wants the failure has to set it after building its Rig.
    gInstallFailure = EFI_SUCCESS;
  }
  sim::fw::MemoryServices& memory() { return firmware->Get<sim::fw::MemoryServices>(); }
  sim::fw::ProtocolDatabase& protocols() { return firmware->Get<sim::fw::ProtocolDatabase>(); }

  sim::RunResult Run(std::function<void()> body) {
    return machine.Run([&] {
      // The library gets its tables before the body runs, so library calls in the body find this
      // firmware's services and not those of an earlier Rig.
      RecordLibraryTables(firmware->image_handle(), firmware->system_table());
      body();
    });
  }
  sim::RunResult Construct() {
    return Run([&] { status = HeapListConstructor(firmware->image_handle(), firmware->system_table()); });
  }

  // The list at mHeapListHead, walked forward; every back link is checked.
  std::vector<Listed> List() {
    std::vector<Listed> out;
    LIST_ENTRY* head = mHeapListHead;
    // Starts at the head because the first node's back link must point there; from then on it
    // trails the walk by one node.
    LIST_ENTRY* previous = head;
    for (LIST_ENTRY* link = head->ForwardLink; link != head; link = link->ForwardLink) {
      EXPECT_EQ(link->BackLink, previous);
      // The cast from link to node holds only while the link is the first member of
      // HEAP_LIST_NODE.
      auto* node = reinterpret_cast<HEAP_LIST_NODE*>(link);
      Listed l{node->Header, {}, std::nullopt, 0};
      // The block's data lies directly behind the node in the same allocation, so node + 1 is its
      // first byte and DataSize its length.
      const auto* data = reinterpret_cast<const uint8_t*>(node + 1);
      l.data.assign(data, data + node->Header.DataSize);
      EFI_MEMORY_TYPE type;
      // The type stays empty when the memory services do not know the address, so a comparison
      // with an expected type then fails.
      if (memory().TypeOf(reinterpret_cast<uint64_t>(node), &type)) l.type = type;
      for (const auto& r : memory().records()) {
        // Matches on the exact start address. If no allocation began at this node, allocated stays
        // 0, which no node can have as its size.
        if (r.address == reinterpret_cast<uint64_t>(node)) l.allocated = r.size;
      }
      out.push_back(l);
      previous = link;
      if (out.size() > 64) break;  // a broken list must not loop forever
    }
    // Closes the circle: the head's back link must be the last node visited. For an empty list
    // that is the head itself.
    EXPECT_EQ(head->BackLink, previous);
    return out;
  }
  std::vector<uint32_t> PostCodes() {
    std::vector<uint32_t> codes;
    for (const auto& w : machine.devices().post.log()) {
      // A stop also writes its marker to a secondary port; filtering on 0x80 leaves one entry, the
      // code, for a stop on a simulated processor.
      if (w.port == 0x80) codes.push_back(w.value);
    }
    return codes;
  }
  size_t DriverInstallations() {
    size_t n = 0;
    for (const auto& i : protocols().installations()) {
      // Counts what the driver code installed through the boot services, so an instance a test
      // puts straight into the database does not count.
      if (i.by == sim::fw::ProtocolDatabase::Installer::kDriver && i.protocol == HEAP_LIST_PROTOCOL_GUID) ++n;
    }
    return n;
  }

  // Declared before the firmware, which is built on it: members are destroyed in reverse order, so
  // the firmware goes first.
  sim::Machine machine;
  std::unique_ptr<sim::fw::Firmware> firmware;
  // Starts as an error, so a constructor that never ran or never returned is not taken for a
  // success.
  EFI_STATUS status = EFI_UNSUPPORTED;
};

sim::fw::FirmwareConfig WithHobs(std::vector<sim::fw::GuidHobConfig> hobs) {
  sim::fw::FirmwareConfig config;
  config.hobs.guidHobs = std::move(hobs);
  return config;
}

TEST(HeapListConstructor, ListsActiveHeapBlocksInHobOrderAndInstallsOnANewHandle) {
  Rig rig(WithHobs({
      HeapHob({.data = {1, 2, 3}}),
      HeapHob({.active = 0, .data = {9, 9}}),
      HeapHob(Block{.data = {0xEE}}, kOtherGuid),       // a "HEAP" block under another name
      HeapHob({.signature = 0x50414549, .data = {7}}),  // not "HEAP"
      HeapHob({.active = 2, .data = {8}}),
      HeapHob({.data = {4, 5, 6, 7, 8, 9, 10, 11, 12}}),
  }));
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.status, EFI_SUCCESS);
  EXPECT_EQ(mHeapListHead, &mHeapListProtocol.HeapList);
  EXPECT_EQ(mHeapListProtocol.Revision, HEAP_LIST_PROTOCOL_REVISION);

  const auto list = rig.List();
  // Of six blocks the first and the last remain. The one with active = 2 is dropped too, so the
  // flag must equal HEAP_BLOCK_ACTIVE; being nonzero is not enough.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].data, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(list[1].data, (std::vector<uint8_t>{4, 5, 6, 7, 8, 9, 10, 11, 12}));
  for (const auto& l : list) {  // the whole header is copied, reserved fields too
    EXPECT_EQ(l.header.Signature, HEAP_BLOCK_SIGNATURE);
    EXPECT_EQ(l.header.Reserved0, 0xA5A5A5A5u);
    EXPECT_EQ(l.header.Reserved1, 0x5A5Au);
    EXPECT_EQ(l.header.DataSize, l.data.size());
  }
  EXPECT_EQ(rig.memory().records().size(), 2u);  // no allocation for a skipped block

  EXPECT_EQ(rig.protocols().Find(HEAP_LIST_PROTOCOL_GUID), &mHeapListProtocol);
  ASSERT_EQ(rig.DriverInstallations(), 1u);
  for (const auto& i : rig.protocols().installations()) {
    if (i.protocol != HEAP_LIST_PROTOCOL_GUID) continue;
    EXPECT_STREQ(i.service, "InstallProtocolInterface");
    // The handle must differ from the image's own, which shows that the constructor asked for a
    // new handle instead of adding the protocol to its image handle.
    EXPECT_NE(std::optional<size_t>(i.handle), rig.protocols().HandleIndex(rig.firmware->image_handle()));
  }
  EXPECT_TRUE(rig.PostCodes().empty());
}

struct PoolCase {
  const char* name;
  uint8_t poolKind;
  size_t dataSize;
  EFI_MEMORY_TYPE expected;
};

class HeapListPool : public ::testing::TestWithParam<PoolCase> {};

TEST_P(HeapListPool, NodeComesFromThePoolItsKindNamesAndHoldsLinksHeaderAndData) {
  const PoolCase& c = GetParam();
  std::vector<uint8_t> data(c.dataSize);
  // Gives the bytes distinct values, 0x30 to 0x34 for five, so a shifted or short copy shows up.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(0x30 + i);
  Rig rig(WithHobs({HeapHob({.poolKind = c.poolKind, .data = data})}));
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  const auto list = rig.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].type, c.expected);
  // One allocation covers node and data. An empty block still gets a node, with exactly
  // sizeof(HEAP_LIST_NODE) bytes asked for.
  EXPECT_EQ(list[0].allocated, c.dataSize + sizeof(HEAP_LIST_NODE));
  EXPECT_EQ(list[0].header.PoolKind, c.poolKind);
  EXPECT_EQ(list[0].data, data);
}

// Kinds 0, 4 and 9 all end up in boot-services data, so the runtime kind is matched by equality
// and unknown kinds fall back to the boot pool.
INSTANTIATE_TEST_SUITE_P(Kinds, HeapListPool,
                         ::testing::Values(PoolCase{"kind8_runtime", HEAP_BLOCK_POOL_KIND_RUNTIME, 5,
                                                    EfiRuntimeServicesData},
                                           PoolCase{"kind4_boot", 4, 5, EfiBootServicesData},
                                           PoolCase{"kind0_boot", 0, 5, EfiBootServicesData},
                                           PoolCase{"kind9_boot", 9, 3, EfiBootServicesData},
                                           PoolCase{"empty_block_runtime", HEAP_BLOCK_POOL_KIND_RUNTIME, 0,
                                                    EfiRuntimeServicesData},
                                           PoolCase{"empty_block_boot", 0, 0, EfiBootServicesData}),
                         [](const auto& info) { return std::string(info.param.name); });

struct EmptyCase {
  const char* name;
  bool hobList;
  std::vector<sim::fw::GuidHobConfig> hobs;
};

class HeapListEmpty : public ::testing::TestWithParam<EmptyCase> {};

TEST_P(HeapListEmpty, AnEmptyListIsInstalledAllTheSame) {
  const EmptyCase& c = GetParam();
  sim::fw::FirmwareConfig config = WithHobs(c.hobs);
  // When false, the firmware publishes no HOB list at all, which is a different path from a list
  // without a matching HOB.
  config.hobs.present = c.hobList;
  Rig rig(config);
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.status, EFI_SUCCESS);
  // An empty list is a head linked to itself in both directions, never null links; other modules
  // can then walk or insert without a special case.
  EXPECT_EQ(mHeapListProtocol.HeapList.ForwardLink, &mHeapListProtocol.HeapList);
  EXPECT_EQ(mHeapListProtocol.HeapList.BackLink, &mHeapListProtocol.HeapList);
  EXPECT_TRUE(rig.memory().records().empty());
  EXPECT_EQ(rig.DriverInstallations(), 1u);
  EXPECT_EQ(rig.protocols().Find(HEAP_LIST_PROTOCOL_GUID), &mHeapListProtocol);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, HeapListEmpty,
    ::testing::Values(EmptyCase{"no_guid_hobs", true, {}}, EmptyCase{"no_hob_list", false, {}},
                      EmptyCase{"only_other_guids", true, {HeapHob(Block{.data = {1}}, kOtherGuid)}},
                      EmptyCase{
                          "only_inactive_or_unsigned",
                          true,
                          {HeapHob({.active = 0, .data = {1}}), HeapHob({.signature = 0, .data = {2}})}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeapListConstructor, AnInstalledListIsOnlyAdopted) {
  Rig rig(WithHobs({HeapHob({.data = {1, 2}}), HeapHob({.data = {3}})}));
  // Another module's instance, its list holding one node already.
  HEAP_LIST_PROTOCOL other{HEAP_LIST_PROTOCOL_REVISION, {}};
  HEAP_LIST_NODE theirs{};
  // Head and node point at each other both ways, a complete circular list of one. It has to be
  // installed before Construct, which looks for an existing instance first.
  other.HeapList = {&theirs.Link, &theirs.Link};
  theirs.Link = {&other.HeapList, &other.HeapList};
  rig.protocols().InstallOnNewHandle(HEAP_LIST_PROTOCOL_GUID, &other);

  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.status, EFI_SUCCESS);
  EXPECT_EQ(mHeapListHead, &other.HeapList);
  // Fixes the layout other modules rely on: the list head sits 8 bytes into the protocol instance.
  EXPECT_EQ(reinterpret_cast<uint8_t*>(mHeapListHead) - reinterpret_cast<uint8_t*>(&other), 8);
  EXPECT_EQ(mLibraryHobList, nullptr);  // the HOB list was not even looked for
  EXPECT_TRUE(rig.memory().records().empty());
  EXPECT_EQ(rig.DriverInstallations(), 0u);
  // The links of the foreign list are unchanged, so neither of the two heap blocks in this HOB
  // list was added to it.
  EXPECT_EQ(other.HeapList.ForwardLink, &theirs.Link);
  EXPECT_EQ(other.HeapList.BackLink, &theirs.Link);
  EXPECT_EQ(theirs.Link.ForwardLink, &other.HeapList);
}

struct AllocationFailureCase {
  const char* name;
  EFI_MEMORY_TYPE failing;
  uint32_t stopCode;
  std::vector<uint8_t> survivor;  // the data of the block still listed
};

class HeapListAllocationFailure : public ::testing::TestWithParam<AllocationFailureCase> {};

// Both pools are in use, but allocations from one fail. With the runtime pool failing, the block
// {0x81, 0x82} is dropped after its stop code and {0x01, 0x02, 0x03} is still listed, so one
// failure does not end the walk.
TEST_P(HeapListAllocationFailure, OnASimulatedProcessorTheBlockIsSkippedAfterItsStop) {
  const AllocationFailureCase& c = GetParam();
  sim::fw::FirmwareConfig config = WithHobs({
      HeapHob({.poolKind = HEAP_BLOCK_POOL_KIND_RUNTIME, .data = {0x81, 0x82}}),
      HeapHob({.poolKind = 0, .data = {0x01, 0x02, 0x03}}),
  });
  config.allocationFaults.failEveryOfType = c.failing;
  Rig rig(config);
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.status, EFI_SUCCESS);
  const auto list = rig.List();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].data, c.survivor);
  // Comparing the whole vector also proves that there was a single stop and that the later
  // installation raised none.
  EXPECT_EQ(rig.PostCodes(), std::vector<uint32_t>{c.stopCode});
  EXPECT_EQ(rig.DriverInstallations(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Pools, HeapListAllocationFailure,
    ::testing::Values(AllocationFailureCase{"runtime",
                                            EfiRuntimeServicesData,
                                            kHeapListStopRuntimePool,
                                            {0x01, 0x02, 0x03}},
                      AllocationFailureCase{
                          "boot_services", EfiBootServicesData, kHeapListStopBootServicesPool, {0x81, 0x82}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(HeapListConstructor, OnAPhysicalProcessorAFailedAllocationStopsForGood) {
  sim::fw::FirmwareConfig config = WithHobs({HeapHob({.data = {1}})});
  // The first allocation fails, which is the node of the only block. Its default kind takes the
  // boot-services pool, hence the stop code expected below.
  config.allocationFaults.failNth = 1;
  Rig rig(config, false);
  // The stop times its display from P-state 0: 3.6 GHz.
  sim::Processor& bsp = rig.machine.bsp();
  bsp.cpuid.Set(family::kCpuidExtendedSignature, {kFamily17hSignature, 0, 0, 0});
  // FID 144 and DID 8 give 144 x 200 / 8 = 3600 MHz.
  bsp.msrs.Define(
      msr::PstateDefinition17h::kBase,
      msr::PstateDefinition17h().set_cpu_fid(144).set_cpu_did(8).set_pstate_enabled(true).value());
  // The remaining P-state registers are defined as 0, that is disabled, so reading them does not
  // fault.
  for (uint32_t n = 1; n < msr::kPstateCount; ++n) bsp.msrs.Define(msr::PstateDefinition17h::kBase + n, 0);
  bool returned = false;
  auto run = rig.Run([&] {
    HeapListConstructor(rig.firmware->image_handle(), rig.firmware->system_table());
    returned = true;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFatalStop) << (run.fault ? run.fault->detail : "");
  ASSERT_TRUE(run.fatalStopCode.has_value());
  EXPECT_EQ(*run.fatalStopCode, kHeapListStopBootServicesPool);
  EXPECT_FALSE(returned);
}

TEST(HeapListConstructor, AFailedInstallationStopsAndReturnsItsStatus) {
  Rig rig(WithHobs({HeapHob({.data = {1}})}));
  // Set after the Rig, whose constructor resets it to EFI_SUCCESS.
  gInstallFailure = EFI_OUT_OF_RESOURCES;
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(rig.PostCodes(), std::vector<uint32_t>{kHeapListStopInstall});
  EXPECT_EQ(rig.protocols().Find(HEAP_LIST_PROTOCOL_GUID), nullptr);
  EXPECT_EQ(rig.List().size(), 1u);  // the list was built before
}

// The GUID-HOB search over lists with a HOB of length 0 or no end marker.
TEST(GetNextGuidHob, TestsTheHobItStartsAtAndSkipsTheOthers) {
  Rig rig(
      WithHobs({HeapHob(Block{.data = {1}}, kOtherGuid), HeapHob({.data = {2}}), HeapHob({.data = {3}})}));
  std::vector<const EFI_HOB_GUID_TYPE*> found;
  const EFI_HOB_GUID_TYPE* again = nullptr;
  const EFI_HOB_GUID_TYPE* other = nullptr;
  auto run = rig.Run([&] {
    // The search tests the HOB it is given, so the loop has to step past the last hit by its
    // HobLength; passing h itself would find the same HOB again.
    for (auto* h = GetFirstGuidHob(HEAP_BLOCK_HOB_GUID); h != nullptr;
         h = GetNextGuidHob(HEAP_BLOCK_HOB_GUID, reinterpret_cast<const uint8_t*>(h) + h->Header.HobLength)) {
      found.push_back(h);
      if (found.size() > 8) break;
    }
    if (!found.empty()) again = GetNextGuidHob(HEAP_BLOCK_HOB_GUID, found[0]);
    other = GetFirstGuidHob(kOtherGuid);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(again, found[0]);
  ASSERT_NE(other, nullptr);
  EXPECT_LT(reinterpret_cast<uintptr_t>(other), reinterpret_cast<uintptr_t>(found[0]));
  // found[0] + 1 skips the GUID HOB header, and sizeof(HEAP_BLOCK_HEADER) then skips the block's
  // header, leaving the first data byte.
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(found[0] + 1)[sizeof(HEAP_BLOCK_HEADER)], 2);
  EXPECT_EQ(reinterpret_cast<const uint8_t*>(found[1] + 1)[sizeof(HEAP_BLOCK_HEADER)], 3);
}

struct BoundCase {
  const char* name;
  bool zeroLengthFirst;
  bool endMarker;
  size_t expected;                 // heap blocks listed
  bool zeroLengthHeapHob = false;  // an active "HEAP" block in a HOB of length 0, second
};

class HeapListBounds : public ::testing::TestWithParam<BoundCase> {};

// A HOB of length 0 gives no way to step forward, so the walk must stop there instead of spinning.
// The Heap block with data {2} always comes last, and whether it is counted shows how far the walk
// got.
TEST_P(HeapListBounds, TheWalkEndsWhereTheListEnds) {
  const BoundCase& c = GetParam();
  std::vector<sim::fw::GuidHobConfig> hobs = {HeapHob({.data = {1}})};
  if (c.zeroLengthFirst) {
    auto zero = HeapHob(Block{.data = {0}}, kOtherGuid);
    zero.lengthOverride = uint16_t{0};
    hobs.insert(hobs.begin(), zero);
  }
  if (c.zeroLengthHeapHob) {
    auto zero = HeapHob({.data = {0x55}});
    zero.lengthOverride = uint16_t{0};
    hobs.push_back(zero);
  }
  hobs.push_back(HeapHob({.data = {2}}));
  sim::fw::FirmwareConfig config = WithHobs(hobs);
  config.hobs.endMarker = c.endMarker;
  Rig rig(config);
  auto run = rig.Construct();
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.List().size(), c.expected);
  EXPECT_EQ(rig.status, EFI_SUCCESS);
}

// A zero-length HOB in front leaves nothing listed. In second place it leaves one: the block
// before it counts, while the zero-length block, though active and signed, and the block after it
// do not. Without an end marker both blocks are still found.
INSTANTIATE_TEST_SUITE_P(Lists, HeapListBounds,
                         ::testing::Values(BoundCase{"well_formed", false, true, 2},
                                           BoundCase{"zero_length_hob", true, true, 0},
                                           BoundCase{"no_end_marker", false, false, 2},
                                           BoundCase{"zero_length_heap_hob", false, true, 1, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The library code's HOB-list lookup keeps the first address it finds, and
// only an address: a lookup that found nothing is made again.
TEST(GetHobListCached, KeepsTheFirstAddressFoundButNoFailedLookup) {
  sim::fw::FirmwareConfig config = WithHobs({HeapHob({.data = {1}})});
  config.hobs.present = false;
  Rig rig(config);
  alignas(8) uint8_t lateList[64] = {};
  // Starts as a non-null address, like afterRemoval, so a nullptr result must have come from the
  // lookup.
  void* before = &lateList;
  void* found = nullptr;
  void* kept = nullptr;
  void* afterRemoval = &lateList;
  auto run = rig.Run([&] {
    EFI_BOOT_SERVICES* bs = rig.firmware->system_table()->BootServices;
    before = GetHobListCached(rig.firmware->system_table());
    bs->InstallConfigurationTable(&EFI_HOB_LIST_GUID, lateList);
    found = GetHobListCached(rig.firmware->system_table());
    // Installing a null table under a GUID removes its entry, so the uncached lookup finds nothing
    // while the cached one still returns lateList.
    bs->InstallConfigurationTable(&EFI_HOB_LIST_GUID, nullptr);
    afterRemoval = GetHobList(rig.firmware->system_table());
    kept = GetHobListCached(rig.firmware->system_table());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(before, nullptr);
  EXPECT_EQ(found, lateList);
  EXPECT_EQ(afterRemoval, nullptr);
  EXPECT_EQ(kept, lateList);
}

}  // namespace
