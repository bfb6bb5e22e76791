// The S3 boot-script table library on the simulated firmware: adopting
// published private data, the configuration-space check, creating the data
// and its two notifications, closing a good table and refusing bad ones,
// and the destructor after a failed initialisation.
#include "lib/s3_boot_script.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "platform/chipset.h"
#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/status.h"
#include "platform/processor_family.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/fatal_stop_watch.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// In CPUID terms the base family is 0xF (bits 11:8) and the extended family 0x08 (bits 27:20);
// they are added, so 0xF + 0x8 gives family 0x17.
constexpr uint32_t kFamily17hSignature = 0x00800F11;
// Worked out: 0x90 is 144 and the divisor field is 8, so 144 * 25 MHz / (8 / 8) = 3600 MHz. The
// rate matches tscHz in Rig::Config, so change the two together.
constexpr uint64_t kPstate0 = (uint64_t{1} << 63) | (8 << 8) | 0x90;  // enabled, 3.6 GHz
// Differs from the disabled value in bit 0 alone, so a case that switches between them changes the
// enable bit and leaves the base as it was.
constexpr uint64_t kMmioConfigEnabled = 0xE0000001;
constexpr uint64_t kMmioConfigDisabled = 0xE0000000;
// Used purely as an address to compare. No private data is built there, so a case that adopts it
// must not read fields through mOrvS3LibPrivateData.
constexpr uint64_t kOtherModulesData = 0x00000000DEAD0000;

// The table another module builds: boundary marker at 0x1000, entries up to 0x200.
constexpr uint64_t kBoundaryOffset = 0x1000;
// The two terminator bytes are looked for here, at 0x200 and 0x201. BuildTable zeroes the whole
// table, so a terminator found here was written by the library.
constexpr uint64_t kEndOffset = 0x200;
// 0x1010 bytes: the four-byte marker at 0x1000 fits inside the allocation, with 12 bytes to spare.
constexpr size_t kTableSize = kBoundaryOffset + 0x10;

using Lines = std::vector<std::string>;

// Forwarding stand-ins for boot services a case makes fail or watches.
constinit EFI_CREATE_EVENT gFirmwareCreateEvent = nullptr;
// Boot service signatures carry no context argument for a test object, so the saved pointers and
// the switches below have to be globals that the replacement functions can reach.
constinit EFI_CREATE_EVENT_EX gFirmwareCreateEventEx = nullptr;
constinit EFI_FREE_POOL gFirmwareFreePool = nullptr;
constinit EFI_LOCATE_PROTOCOL gFirmwareLocate = nullptr;
// This and the switches below are reset by the Rig constructor. A case must therefore set them
// after it has built its Rig, or the setting is lost.
constinit bool gHidePcd = false;
constinit EFI_STATUS gCreateEventStatus = EFI_SUCCESS;    // an error: the call is refused
constinit EFI_STATUS gCreateEventExStatus = EFI_SUCCESS;  // an error: refused; a warning: returned after it
constinit uint64_t gWatchedTable = 0;
constinit bool gTableFreed = false;
constinit uint16_t gTerminatorWhenFreed = 0;

// A refused call returns before the firmware is reached, so no event is recorded and the caller's
// event handle is left unwritten.
EFI_STATUS EFIAPI FaultyCreateEvent(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, VOID* context,
                                    EFI_EVENT* event) {
  if (EFI_ERROR(gCreateEventStatus)) return gCreateEventStatus;
  return gFirmwareCreateEvent(type, tpl, notify, context, event);
}

// Works in two ways. An error in gCreateEventExStatus refuses the call up front. A warning passes
// EFI_ERROR, so the firmware really creates the event and the warning then replaces its
// EFI_SUCCESS: the caller sees a status other than success together with a live event.
EFI_STATUS EFIAPI FaultyCreateEventEx(UINT32 type, EFI_TPL tpl, EFI_EVENT_NOTIFY notify, const VOID* context,
                                      const EFI_GUID* group, EFI_EVENT* event) {
  if (EFI_ERROR(gCreateEventExStatus)) return gCreateEventExStatus;
  const EFI_STATUS status = gFirmwareCreateEventEx(type, tpl, notify, context, group, event);
  // A failure from the firmware itself takes precedence; the configured status replaces nothing
  // but EFI_SUCCESS.
  return status == EFI_SUCCESS ? gCreateEventExStatus : status;
}

// Only the PCD protocol can be hidden. Lookups of other protocols, the SMM communication one
// included, still get the firmware's own answer.
EFI_STATUS EFIAPI HidingLocate(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (gHidePcd && *protocol == PCD_PROTOCOL_GUID) return EFI_NOT_FOUND;
  return gFirmwareLocate(protocol, registration, interface);
}

// Reads the terminator the moment the table goes back to pool.
EFI_STATUS EFIAPI WatchingFreePool(VOID* buffer) {
  // The copy has to come before the forwarded call, because the contents of a pool buffer can't be
  // relied on once it is freed. Other buffers pass through without being looked at.
  if (reinterpret_cast<uint64_t>(buffer) == gWatchedTable) {
    gTableFreed = true;
    std::memcpy(&gTerminatorWhenFreed, static_cast<uint8_t*>(buffer) + kEndOffset, sizeof(uint16_t));
  }
  return gFirmwareFreePool(buffer);
}

// The defaults describe a machine on which initialisation and hand-off both succeed, so a case
// names just what it changes. Cases use designated initialisers, which must follow declaration
// order: reordering these fields breaks them.
struct Board {
  // Decides what a stop code does: on a simulated processor the code is shown and the library goes
  // on, while on a physical one the run ends with kFatalStop.
  bool simulated = true;
  bool mmioConfigEnabled = true;
  // Zero means that the token gets no configured value at all, which is how a case says that no
  // module has published private data yet.
  uint64_t published = 0;  // PCD token 666 at start
  bool readyToLockAtStart = false;
  // Fails allocations by memory type, here EfiRuntimeServicesData. The table from BuildTable is
  // EfiBootServicesData and so isn't affected.
  bool failPrivateDataPool = false;
  bool commBuffer = true;        // PCD token 667 names the test's buffer
  bool smmCommunication = true;  // the firmware has the SMM communication protocol
};

struct Rig {
  explicit Rig(const Board& b) : machine(Config()) {
    sim::scenario::WatchForFatalStop(machine);
    // Each case starts from the image's load state (the library keeps its
    // private-data address and events in driver data).
    sim::RestoreDriverData();
    sim::Processor& bsp = machine.bsp();
    bsp.cpuid.Set(family::kCpuidExtendedSignature, {kFamily17hSignature, 0, 0, 0});
    bsp.cpuid.SetSimulatedProcessorAnswer(b.simulated ? 1 : 0);
    // Every P-state register is defined, but only number 0 has its enable bit set; the others read
    // as zero, which means disabled.
    for (uint32_t n = 0; n < msr::kPstateCount; ++n) {
      bsp.msrs.Define(msr::PstateDefinition17h::kBase + n, n == 0 ? kPstate0 : 0);
    }
    bsp.msrs.Define(msr::MmioConfigBase::kNumber,
                    b.mmioConfigEnabled ? kMmioConfigEnabled : kMmioConfigDisabled);

    sim::fw::FirmwareConfig config;
    if (b.published != 0) config.pcd[kPcdTokenOrvS3LibPrivateData] = b.published;
    if (b.commBuffer) config.pcd[kPcdTokenOrvS3CommBuffer] = reinterpret_cast<uint64_t>(commBuffer.data());
    config.protocols.smmCommunication = b.smmCommunication;
    config.protocols.readyToLock = b.readyToLockAtStart;
    if (b.failPrivateDataPool) config.allocationFaults.failEveryOfType = EfiRuntimeServicesData;
    firmware = std::make_unique<sim::fw::Firmware>(machine, config);

    // The firmware's pointers must be saved before the table entries are overwritten. Saved
    // afterwards, FaultyCreateEvent would hold its own address and call itself without end. The
    // swap happens in the same system table that Run and Construct pass to the library.
    EFI_BOOT_SERVICES* bs = firmware->system_table()->BootServices;
    gFirmwareCreateEvent = bs->CreateEvent;
    gFirmwareCreateEventEx = bs->CreateEventEx;
    gFirmwareFreePool = bs->FreePool;
    bs->CreateEvent = FaultyCreateEvent;
    bs->CreateEventEx = FaultyCreateEventEx;
    bs->FreePool = WatchingFreePool;
    gFirmwareLocate = bs->LocateProtocol;
    bs->LocateProtocol = HidingLocate;
    // These globals outlive a Rig, so without the reset a failure or a watched address set by one
    // case would carry over into the next one in the same process.
    gHidePcd = false;
    gCreateEventStatus = EFI_SUCCESS;
    gCreateEventExStatus = EFI_SUCCESS;
    gWatchedTable = 0;
    gTableFreed = false;
    gTerminatorWhenFreed = 0;
  }

  // Static because the constructor's initialiser list calls it to build machine, before the rest
  // of the Rig is ready.
  static sim::MachineConfig Config() {
    sim::MachineConfig config = testing_support::Processors({0});
    config.timing.tscHz = 3'600'000'000;
    config.fatalStopDisplayCycles = 1;
    return config;
  }

  // The tables are recorded inside the simulated run and ahead of the body, so a body can call
  // into the library at once. Code that uses the library or signals events belongs in the body;
  // checks of the records come after Run returns.
  sim::RunResult Run(std::function<void()> body) {
    return machine.Run([&] {
      RecordLibraryTables(firmware->image_handle(), firmware->system_table());
      body();
    });
  }
  EFI_STATUS Construct() { return OrvS3LibConstructor(firmware->image_handle(), firmware->system_table()); }
  void Destruct() { OrvS3LibDestructor(firmware->image_handle(), firmware->system_table()); }

  // A table as another module builds it, in pool, recorded in the private data.
  uint8_t* BuildTable(uint32_t signature, uint32_t marker) {
    // Needs a successful Construct first, since the table's address is stored through
    // mOrvS3LibPrivateData. The returned pointer may be read after the run only in cases where the
    // callback keeps the table; a good table that is handed over is freed.
    VOID* table = nullptr;
    EXPECT_EQ(firmware->system_table()->BootServices->AllocatePool(EfiBootServicesData, kTableSize, &table),
              EFI_SUCCESS);
    auto* bytes = static_cast<uint8_t*>(table);
    std::memset(bytes, 0, kTableSize);
    std::memcpy(bytes, &signature, sizeof signature);
    std::memcpy(bytes + kOrvS3TableBoundaryOffsetField, &kBoundaryOffset, sizeof kBoundaryOffset);
    std::memcpy(bytes + kOrvS3TableEndOffsetField, &kEndOffset, sizeof kEndOffset);
    // Signature and marker come from the caller, so a case can spoil one and keep the other valid.
    // A marker of 0 looks the same as a table that never had one.
    std::memcpy(bytes + kBoundaryOffset, &marker, sizeof marker);
    mOrvS3LibPrivateData->Table = reinterpret_cast<uint64_t>(table);
    // From here on WatchingFreePool recognises this buffer. A second BuildTable in the same case
    // would move the watch to the newer table.
    gWatchedTable = reinterpret_cast<uint64_t>(table);
    return bytes;
  }
  void ReadyToBoot() { firmware->Get<sim::fw::EventServices>().SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT); }

  sim::fw::PlatformProtocols& platform() { return firmware->Get<sim::fw::PlatformProtocols>(); }
  // Events stay listed in creation order after they are closed, with closed set. That is why cases
  // can look at index 0 and 1 once the run is over.
  const std::vector<sim::fw::EventRecord>& events() {
    return firmware->Get<sim::fw::EventServices>().events();
  }
  // Freed blocks stay listed too. After Construct and BuildTable, index 0 is the private data and
  // index 1 the table.
  const std::vector<sim::fw::AllocationRecord>& allocations() {
    return firmware->Get<sim::fw::MemoryServices>().records();
  }
  // Checks the channel of each line while collecting it, so a case that compares the text also
  // proves that nothing was logged under another mask.
  Lines DebugLines() {
    Lines lines;
    for (const auto& line : platform().debug_lines()) {
      EXPECT_EQ(line.mask, kDebugChannelS3Library) << line.text;
      lines.push_back(line.text);
    }
    return lines;
  }
  // Picks the writes to the POST code port out of the device log, in order and with repeats kept.
  // A check that fails twice thus yields its code twice.
  std::vector<uint32_t> StopCodes() {
    std::vector<uint32_t> codes;
    for (const auto& write : machine.devices().post.log()) {
      if (write.port == chipset::port::kPostCode) codes.push_back(write.value);
    }
    return codes;
  }
  // Looks for a Set64 on the private-data token; reads of that token don't count as publishing.
  bool Pcd666Written() {
    for (const auto& access : platform().pcd_accesses()) {
      if (access.token == kPcdTokenOrvS3LibPrivateData && std::string(access.member) == "Set64") return true;
    }
    return false;
  }

  // Holds one whole message: a 16-byte GUID, an 8-byte length and 16 bytes of data make 40. The
  // firmware configuration keeps this array's address, so a Rig must stay where it was built and
  // outlive the run.
  alignas(8) std::array<uint8_t, 40> commBuffer{};
  sim::Machine machine;
  // Created in the constructor body, once the processor's registers are set. Declared last, it is
  // destroyed before the machine it was built on.
  std::unique_ptr<sim::fw::Firmware> firmware;
};

// Logged before the outcome of the allocation is known: the case with a failing pool expects this
// line as well, followed by the failure line.
const Lines kAllocationLine = {"OrvS3LibPrivateData allocation\n"};

TEST(OrvS3LibConstructor, AdoptsPublishedPrivateDataWithoutAllocationLineOrEvents) {
  Rig rig({.published = kOtherModulesData});
  // Preset to a value the constructor isn't expected to return, so the check can't pass by
  // accident if the call never stores its result.
  EFI_STATUS status = EFI_NOT_FOUND;
  auto run = rig.Run([&] {
    status = rig.Construct();
    rig.Destruct();  // nothing of its own to close
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mOrvS3LibPrivateData), kOtherModulesData);
  EXPECT_TRUE(rig.allocations().empty());
  EXPECT_TRUE(rig.DebugLines().empty());
  EXPECT_TRUE(rig.events().empty());
  EXPECT_FALSE(rig.Pcd666Written());
  EXPECT_TRUE(rig.StopCodes().empty());
}

TEST(OrvS3LibConstructor, WithoutThePcdProtocolNothingIsCreated) {
  Rig rig({.mmioConfigEnabled = false});
  // Set after the Rig exists, because its constructor clears the switch.
  gHidePcd = true;
  EFI_STATUS status = EFI_SUCCESS;
  auto run = rig.Run([&] { status = rig.Construct(); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(status, EFI_UNSUPPORTED);
  // The configuration-space check still comes first.
  EXPECT_EQ(rig.StopCodes(), std::vector<uint32_t>{kStopS3MmioConfigDisabled});
  EXPECT_EQ(mOrvS3LibPrivateData, nullptr);
  EXPECT_TRUE(rig.allocations().empty());
  EXPECT_TRUE(rig.DebugLines().empty());
  EXPECT_TRUE(rig.events().empty());
}

// With nothing published the library would go on to create data; with published data it would
// adopt it. Running both shows that the configuration-space check precedes either path.
struct DisabledCase {
  const char* name;
  uint64_t published;
};

class MmioConfigDisabledOnPhysical : public ::testing::TestWithParam<DisabledCase> {};

TEST_P(MmioConfigDisabledOnPhysical, StopsBeforeAnyPrivateDataExists) {
  Rig rig({.simulated = false, .mmioConfigEnabled = false, .published = GetParam().published});
  bool returned = false;
  auto run = rig.Run([&] {
    rig.Construct();
    // Reached only if Construct comes back. A fatal stop ends the run inside the call, so the flag
    // stays false.
    returned = true;
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFatalStop);
  ASSERT_TRUE(run.fatalStopCode.has_value());
  EXPECT_EQ(*run.fatalStopCode, kStopS3MmioConfigDisabled);
  EXPECT_FALSE(returned);
  // For the case with published data, null shows that the address wasn't even adopted before the
  // stop.
  EXPECT_EQ(mOrvS3LibPrivateData, nullptr);
  EXPECT_TRUE(rig.allocations().empty());
  EXPECT_TRUE(rig.DebugLines().empty());
  EXPECT_TRUE(rig.events().empty());
  EXPECT_FALSE(rig.Pcd666Written());
}

INSTANTIATE_TEST_SUITE_P(Cases, MmioConfigDisabledOnPhysical,
                         ::testing::Values(DisabledCase{"NothingPublished", 0},
                                           DisabledCase{"PublishedByAnotherModule", kOtherModulesData}),
                         [](const auto& info) { return std::string(info.param.name); });

// The simulated counterpart of the physical case above: the same code is shown once, then creation
// runs to its normal end with its log line and both events.
TEST(OrvS3LibConstructor, MmioConfigDisabledOnSimulatedShowsTheCodeAndGoesOn) {
  Rig rig({.mmioConfigEnabled = false});
  EFI_STATUS status = EFI_NOT_FOUND;
  auto run = rig.Run([&] { status = rig.Construct(); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.StopCodes(), std::vector<uint32_t>{kStopS3MmioConfigDisabled});
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_NE(mOrvS3LibPrivateData, nullptr);
  EXPECT_EQ(rig.DebugLines(), kAllocationLine);
  EXPECT_EQ(rig.events().size(), 2u);
}

struct CreationCase {
  const char* name;
  bool readyToLockAtStart;
};

class PrivateDataCreation : public ::testing::TestWithParam<CreationCase> {};

TEST_P(PrivateDataCreation, PublishesZeroedRuntimeDataAndArmsBothNotifications) {
  const CreationCase& c = GetParam();
  Rig rig({.readyToLockAtStart = c.readyToLockAtStart});
  EFI_STATUS status = EFI_NOT_FOUND;
  // 0xFF is neither of the two expected values, so a missing store can't pass for 0 or 1.
  uint8_t readyToLockAfterConstructor = 0xFF;
  auto run = rig.Run([&] {
    status = rig.Construct();
    // Read before the protocol is installed below. Later the field is 1 in both cases, and only
    // this early value tells a constructor that found the protocol present from one that had to
    // wait.
    readyToLockAfterConstructor = mOrvS3LibPrivateData->ReadyToLock;
    rig.platform().InstallReadyToLock();
    rig.platform().InstallReadyToLock();  // the notification ran once and is gone
    rig.Destruct();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_TRUE(rig.StopCodes().empty());
  EXPECT_EQ(rig.DebugLines(), kAllocationLine);

  ASSERT_EQ(rig.allocations().size(), 1u);
  const auto& pool = rig.allocations()[0];
  EXPECT_EQ(pool.type, EfiRuntimeServicesData);
  EXPECT_EQ(pool.size, sizeof(ORV_S3_LIB_PRIVATE_DATA));
  // Checked after Destruct has run: the data must survive the destructor, because its address is
  // published in the PCD for other modules to adopt.
  EXPECT_FALSE(pool.freed);
  EXPECT_EQ(reinterpret_cast<uint64_t>(mOrvS3LibPrivateData), pool.address);
  EXPECT_EQ(rig.platform().pcd_values().at(kPcdTokenOrvS3LibPrivateData), pool.address);

  EXPECT_EQ(readyToLockAfterConstructor, c.readyToLockAtStart ? 1 : 0);
  EXPECT_EQ(mOrvS3LibPrivateData->ReadyToLock, 1);
  EXPECT_EQ(mOrvS3LibPrivateData->TableHandedOff, 0);
  EXPECT_EQ(mOrvS3LibPrivateData->Table, 0u);
  // AllocatePool doesn't promise zeroed memory, so zero in the reserved bytes too shows that the
  // library cleared the whole structure.
  for (uint8_t reserved : mOrvS3LibPrivateData->Reserved) EXPECT_EQ(reserved, 0);

  ASSERT_EQ(rig.events().size(), 2u);
  const auto& readyToLock = rig.events()[0];
  const auto& closeTable = rig.events()[1];
  EXPECT_EQ(readyToLock.type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(readyToLock.notifyTpl, TPL_CALLBACK);
  // No event group here: this event is tied to the protocol's installation, whereas the second one
  // is reached by signalling the ready-to-boot group.
  EXPECT_FALSE(readyToLock.group.has_value());
  EXPECT_EQ(closeTable.type, EVT_NOTIFY_SIGNAL);
  EXPECT_EQ(closeTable.notifyTpl, TPL_CALLBACK);
  ASSERT_TRUE(closeTable.group.has_value());
  EXPECT_EQ(*closeTable.group, EFI_EVENT_GROUP_READY_TO_BOOT);
  // The notification closed its own event; the destructor closed the other.
  EXPECT_TRUE(readyToLock.closed);
  EXPECT_TRUE(closeTable.closed);
}

INSTANTIATE_TEST_SUITE_P(Cases, PrivateDataCreation,
                         ::testing::Values(CreationCase{"ReadyToLockInstalledLater", false},
                                           CreationCase{"ReadyToLockAlreadyInstalled", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(OrvS3SaveCloseTableCallBack, WithoutATableOnlyTheTwoLines) {
  // Construct leaves Table at 0 and no table is built. The private data itself exists, as the read
  // of TableHandedOff after the run shows.
  Rig rig({});
  auto run = rig.Run([&] {
    rig.Construct();
    rig.ReadyToBoot();
    rig.ReadyToBoot();  // the callback closed its event: it runs once
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.DebugLines(), (Lines{"OrvS3LibPrivateData allocation\n", "OrvS3SaveCloseTableCallBack\n",
                                     "mOrvS3LibPrivateData is NULL\n"}));
  EXPECT_TRUE(rig.platform().smm_messages().empty());
  EXPECT_TRUE(rig.StopCodes().empty());
  EXPECT_EQ(mOrvS3LibPrivateData->TableHandedOff, 0);
  EXPECT_TRUE(rig.events()[1].closed);
}

TEST(OrvS3SaveCloseTableCallBack, GoodTableIsTerminatedHandedToSmmAndFreed) {
  Rig rig({});
  auto run = rig.Run([&] {
    rig.Construct();
    rig.BuildTable(kOrvS3TableSignature, kOrvS3TableBoundaryMarker);
    rig.ReadyToBoot();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_TRUE(rig.StopCodes().empty());
  EXPECT_EQ(rig.DebugLines(), (Lines{"OrvS3LibPrivateData allocation\n", "OrvS3SaveCloseTableCallBack\n"}));
  EXPECT_TRUE(gTableFreed);
  // Checked through the copy taken at the moment of freeing. The table itself is gone by now, and
  // the copy also proves that it was terminated before its release.
  EXPECT_EQ(gTerminatorWhenFreed, kOrvS3TableTerminator);
  EXPECT_TRUE(rig.allocations().at(1).freed);
  EXPECT_EQ(mOrvS3LibPrivateData->TableHandedOff, 1);

  ASSERT_EQ(rig.platform().smm_messages().size(), 1u);
  const auto& message = rig.platform().smm_messages()[0];
  ASSERT_TRUE(message.commSize.has_value());
  EXPECT_EQ(*message.commSize, 40u);
  std::vector<uint8_t> expected(40, 0);
  std::memcpy(expected.data(), &kOrvS3SmmHandlerGuid, sizeof(EFI_GUID));
  // Counts only what follows the header: a 4-byte function, 4 bytes of padding and an 8-byte
  // address. With the 24-byte header that makes the 40 bytes expected above.
  const uint64_t length = 16;
  const uint32_t function = 1;
  const uint64_t privateData = reinterpret_cast<uint64_t>(mOrvS3LibPrivateData);
  std::memcpy(expected.data() + 16, &length, sizeof length);
  std::memcpy(expected.data() + 24, &function, sizeof function);
  std::memcpy(expected.data() + 32, &privateData, sizeof privateData);
  // Comparing all 40 bytes covers the gap at offsets 28 to 31 as well, which must be zero.
  EXPECT_EQ(message.bytes, expected);
  EXPECT_EQ(std::vector<uint8_t>(rig.commBuffer.begin(), rig.commBuffer.end()), expected);
}

// extraLines holds what is logged beyond the two usual lines. A missing buffer shows its stop code
// and adds no line; a missing protocol adds one.
struct NoHandOffCase {
  const char* name;
  Board board;
  uint32_t stopCode;
  Lines extraLines;
};

class GoodTableWithoutHandOff : public ::testing::TestWithParam<NoHandOffCase> {};

// The table is closed first; without a buffer or the protocol it stays.
TEST_P(GoodTableWithoutHandOff, ShowsTheCodeAndKeepsTheTable) {
  const NoHandOffCase& c = GetParam();
  Rig rig(c.board);
  uint8_t* table = nullptr;
  auto run = rig.Run([&] {
    rig.Construct();
    table = rig.BuildTable(kOrvS3TableSignature, kOrvS3TableBoundaryMarker);
    rig.ReadyToBoot();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(rig.StopCodes(), std::vector<uint32_t>{c.stopCode});
  Lines lines = {"OrvS3LibPrivateData allocation\n", "OrvS3SaveCloseTableCallBack\n"};
  lines.insert(lines.end(), c.extraLines.begin(), c.extraLines.end());
  EXPECT_EQ(rig.DebugLines(), lines);
  // Reading the table after the run is allowed here because these cases keep it in pool.
  uint16_t terminator = 0;
  std::memcpy(&terminator, table + kEndOffset, sizeof terminator);
  EXPECT_EQ(terminator, kOrvS3TableTerminator);
  EXPECT_TRUE(rig.platform().smm_messages().empty());
  EXPECT_EQ(mOrvS3LibPrivateData->TableHandedOff, 0);
  EXPECT_FALSE(gTableFreed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GoodTableWithoutHandOff,
    ::testing::Values(NoHandOffCase{"NoCommunicationBuffer", {.commBuffer = false}, kStopS3NoCommBuffer, {}},
                      NoHandOffCase{"NoSmmCommunicationProtocol",
                                    {.smmCommunication = false},
                                    kStopS3SmmCommunicationLocate,
                                    {"OrvS3SaveLib locate SmmCommunicationProtocol fail \n"}}),
    [](const auto& info) { return std::string(info.param.name); });

struct BadTableCase {
  const char* name;
  uint32_t signature;
  uint32_t marker;
  uint32_t stopCode;
  const char* line;
};

class BadTable : public ::testing::TestWithParam<BadTableCase> {};

// The check runs twice, once by the direct call and once inside the ready-to-boot callback, so the
// stop code and the log line are each expected twice.
TEST_P(BadTable, ShowsTheCodeAndIsNeitherClosedNorHandedOver) {
  const BadTableCase& c = GetParam();
  Rig rig({});
  uint8_t* table = nullptr;
  UINT32 check = kOrvS3TableGood;
  auto run = rig.Run([&] {
    rig.Construct();
    table = rig.BuildTable(c.signature, c.marker);
    check = OrvS3LibCheckTable();
    rig.ReadyToBoot();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(check, kOrvS3TableBad);
  EXPECT_EQ(rig.StopCodes(), (std::vector<uint32_t>{c.stopCode, c.stopCode}));
  EXPECT_EQ(rig.DebugLines(),
            (Lines{"OrvS3LibPrivateData allocation\n", c.line, "OrvS3SaveCloseTableCallBack\n", c.line}));
  // Both terminator bytes must still hold the zeros that BuildTable put there.
  EXPECT_EQ(table[kEndOffset], 0);
  EXPECT_EQ(table[kEndOffset + 1], 0);
  EXPECT_TRUE(rig.platform().smm_messages().empty());
  EXPECT_EQ(mOrvS3LibPrivateData->TableHandedOff, 0);
  EXPECT_FALSE(gTableFreed);
}

// Each case spoils one field and keeps the other valid, so the stop code and line can come from
// one check alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadTable,
    ::testing::Values(BadTableCase{"WrongSignature", 0x5433534E, kOrvS3TableBoundaryMarker,
                                   kStopS3TableSignature, "OrvS3Lib table Signature check fail\n"},
                      BadTableCase{"MissingBoundaryMarker", kOrvS3TableSignature, 0, kStopS3TableBoundary,
                                   "OrvS3Lib table boundary check fail\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(OrvS3SaveCloseTableCallBack, WrongSignatureOnPhysicalStops) {
  Rig rig({.simulated = false});
  auto run = rig.Run([&] {
    rig.Construct();
    rig.BuildTable(0, kOrvS3TableBoundaryMarker);
    rig.ReadyToBoot();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kFatalStop);
  // The code is optional; an empty one compares unequal to a plain value, so this also fails if no
  // code was recorded.
  EXPECT_EQ(run.fatalStopCode, kStopS3TableSignature);
  EXPECT_TRUE(rig.platform().smm_messages().empty());
}

// createEvent and createEventEx are the statuses forced on the two services; status, stops and
// lines are the expected results. closeTableCreated is separate from createEventEx because a
// warning still leaves an event behind.
struct FailedInitCase {
  const char* name;
  Board board;
  EFI_STATUS createEvent;
  EFI_STATUS createEventEx;
  bool readyToLockBeforeDestructor;
  EFI_STATUS status;
  std::vector<uint32_t> stops;
  Lines lines;
  bool closeTableCreated;
};

class FailedInitialisation : public ::testing::TestWithParam<FailedInitCase> {};

TEST_P(FailedInitialisation, DestructorClosesOnlyWhatExists) {
  const FailedInitCase& c = GetParam();
  Rig rig(c.board);
  EFI_STATUS status = EFI_NOT_FOUND;
  auto run = rig.Run([&] {
    // Set after the Rig has cleared the switches and before Construct, which makes both event
    // calls.
    gCreateEventStatus = c.createEvent;
    gCreateEventExStatus = c.createEventEx;
    status = rig.Construct();
    if (c.readyToLockBeforeDestructor) rig.platform().InstallReadyToLock();
    rig.Destruct();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(status, c.status);
  // No close-event stop: the destructor never closes an event twice.
  EXPECT_EQ(rig.StopCodes(), c.stops);
  EXPECT_EQ(rig.DebugLines(), c.lines);
  const auto& events = rig.events();
  // The first event exists if its call wasn't refused and the pool allocation before it succeeded.
  // A failing pool gives 0 + 0 = 0, a refused second event 1 + 0 = 1, and the warning case 1 + 1 =
  // 2.
  const size_t created =
      (EFI_ERROR(c.createEvent) || c.board.failPrivateDataPool ? 0 : 1) + (c.closeTableCreated ? 1 : 0);
  ASSERT_EQ(events.size(), created);
  for (const auto& event : events) EXPECT_TRUE(event.closed);
  if (c.readyToLockBeforeDestructor) {
    // The notification, still armed after the failure, found the data's address.
    ASSERT_NE(mOrvS3LibPrivateData, nullptr);
    EXPECT_EQ(mOrvS3LibPrivateData->ReadyToLock, 1);
  }
}

const Lines kCloseTableFail = {"OrvS3LibPrivateData allocation\n",
                               "OrvS3SaveLib create CloseTable Event fail\n"};

// The cases follow the constructor's order: allocation, first event, second event. A failure at
// one step means the later ones leave nothing behind. The final case differs: a warning shows the
// stop code, yet no failure line is logged, the status is success and both events exist for the
// destructor to close.
INSTANTIATE_TEST_SUITE_P(Cases, FailedInitialisation,
                         ::testing::Values(FailedInitCase{"PrivateDataPoolFails",
                                                          {.failPrivateDataPool = true},
                                                          EFI_SUCCESS,
                                                          EFI_SUCCESS,
                                                          false,
                                                          EFI_OUT_OF_RESOURCES,
                                                          {kStopS3PrivateDataAllocate},
                                                          {"OrvS3LibPrivateData allocation\n",
                                                           "OrvS3LibPrivateData allocate fail\n"},
                                                          false},
                                           FailedInitCase{"ReadyToLockEventFails",
                                                          {},
                                                          EFI_OUT_OF_RESOURCES,
                                                          EFI_SUCCESS,
                                                          false,
                                                          EFI_UNSUPPORTED,
                                                          {kStopS3ReadyToLockEvent},
                                                          {"OrvS3LibPrivateData allocation\n",
                                                           "OrvS3SaveLib create BootScriptLock Event fail\n"},
                                                          false},
                                           FailedInitCase{"CloseTableEventFails",
                                                          {},
                                                          EFI_SUCCESS,
                                                          EFI_OUT_OF_RESOURCES,
                                                          false,
                                                          EFI_UNSUPPORTED,
                                                          {kStopS3CloseTableEvent},
                                                          kCloseTableFail,
                                                          false},
                                           FailedInitCase{"CloseTableEventFailsThenReadyToLock",
                                                          {},
                                                          EFI_SUCCESS,
                                                          EFI_OUT_OF_RESOURCES,
                                                          true,
                                                          EFI_UNSUPPORTED,
                                                          {kStopS3CloseTableEvent},
                                                          kCloseTableFail,
                                                          false},
                                           FailedInitCase{"CloseTableEventWarningGoesOn",
                                                          {},
                                                          EFI_SUCCESS,
                                                          EFI_WARN_STALE_DATA,
                                                          false,
                                                          EFI_SUCCESS,
                                                          {kStopS3CloseTableEvent},
                                                          kAllocationLine,
                                                          true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
