// Which platform protocols a board's firmware has: the PCD protocol always,
// the others as the board says, one PCI I/O handle per device, and the
// ready-to-lock protocol at start or later by the script's call (which
// registered notifications see).
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "platform/efi/event.h"
#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/s3_save_state.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/smm_ready_to_lock.h"
#include "platform/efi/protocols/status_code.h"
#include "sim/firmware/platform/platform_interfaces.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

// Boots the firmware with different board configurations and compares the protocols LocateProtocol
// finds with those the board should have. The board test probes every entry of kKnown in order and
// separately counts the handles, as one protocol may sit on several. The ready-to-lock test
// registers a notification first and installs the protocol afterwards, so the notification has
// something to react to; its count goes through the global gNotified. The last test calls members
// of the S3 save state interface and expects a refusal from each.
struct Known {
  const char* name;
  const EFI_GUID* guid;
};
// The probing order here is also the order in which names are collected, so each located list in
// kBoards must follow it.
const Known kKnown[] = {
    {"PCD_PROTOCOL", &PCD_PROTOCOL_GUID},
    {"EFI_STATUS_CODE_RUNTIME_PROTOCOL", &EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID},
    {"DEBUG_PRINT_PROTOCOL", &DEBUG_PRINT_PROTOCOL_GUID},
    {"EFI_SMM_COMMUNICATION_PROTOCOL", &EFI_SMM_COMMUNICATION_PROTOCOL_GUID},
    {"EFI_S3_SAVE_STATE_PROTOCOL", &EFI_S3_SAVE_STATE_PROTOCOL_GUID},
    {"EFI_PCI_IO_PROTOCOL", &EFI_PCI_IO_PROTOCOL_GUID},
    {"EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL", &EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID},
};

struct BoardCase {
  const char* name;
  PlatformProtocolsConfig board;
  std::vector<std::string> located;  // the protocols LocateProtocol finds
  // Can exceed the number of located names: two PCI I/O devices are two handles but one name.
  size_t handles;                    // handles the component made
};

void PrintTo(const BoardCase& c, std::ostream* os) {
  *os << c.name;
}

// Starts from the defaults, which already have status code, debug print, SMM communication and S3
// save state, and adds the rest. That gives 5 + 1 + 2 = 8 handles, the PCD protocol included.
PlatformProtocolsConfig All() {
  PlatformProtocolsConfig c;
  c.readyToLock = true;
  c.pciIo = {{0, 0x12, 0, 9}, {0, 0x13, 0, 10}};
  return c;
}

// The PCD protocol has no switch here and so remains. The PCI device list is empty by default and
// needs no clearing.
PlatformProtocolsConfig None() {
  PlatformProtocolsConfig c;
  c.statusCode = c.debugPrint = c.smmCommunication = c.s3SaveState = c.readyToLock = false;
  return c;
}

PlatformProtocolsConfig OnlySmm() {
  PlatformProtocolsConfig c = None();
  c.smmCommunication = true;
  return c;
}

// The empty braces in the first row take the member defaults of PlatformProtocolsConfig, so a
// changed default shows up there.
const BoardCase kBoards[] = {
    {"Default",
     {},
     {"PCD_PROTOCOL", "EFI_STATUS_CODE_RUNTIME_PROTOCOL", "DEBUG_PRINT_PROTOCOL",
      "EFI_SMM_COMMUNICATION_PROTOCOL", "EFI_S3_SAVE_STATE_PROTOCOL"},
     5},
    {"Everything",
     All(),
     {"PCD_PROTOCOL", "EFI_STATUS_CODE_RUNTIME_PROTOCOL", "DEBUG_PRINT_PROTOCOL",
      "EFI_SMM_COMMUNICATION_PROTOCOL", "EFI_S3_SAVE_STATE_PROTOCOL", "EFI_PCI_IO_PROTOCOL",
      "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL"},
     8},
    {"NothingButPcd", None(), {"PCD_PROTOCOL"}, 1},
    {"PcdAndSmm", OnlySmm(), {"PCD_PROTOCOL", "EFI_SMM_COMMUNICATION_PROTOCOL"}, 2},
};

class PlatformProtocolsBoardTest : public PlatformFixture, public ::testing::WithParamInterface<BoardCase> {};

TEST_P(PlatformProtocolsBoardTest, InstallsWhatTheBoardHas) {
  const BoardCase& c = GetParam();
  FirmwareConfig config;
  config.protocols = c.board;
  Boot(config);
  std::vector<std::string> located;
  OnBsp([&] {
    for (const Known& k : kKnown) {
      void* interface = nullptr;
      if (bs()->LocateProtocol(k.guid, nullptr, &interface) == EFI_SUCCESS) located.push_back(k.name);
    }
  });
  // Compares order as well as content, so an extra, missing or misplaced name fails.
  EXPECT_EQ(located, c.located);
  const auto& installed = protocols().installed();
  ASSERT_EQ(installed.size(), c.handles);
  for (size_t i = 0; i < installed.size(); ++i) {
    // With j below i each pair is compared once, and no handle with itself.
    for (size_t j = 0; j < i; ++j) EXPECT_NE(installed[i].handle, installed[j].handle) << "one handle each";
  }
}

INSTANTIATE_TEST_SUITE_P(Boards, PlatformProtocolsBoardTest, ::testing::ValuesIn(kBoards),
                         [](const auto& info) { return std::string(info.param.name); });

// Shared with the notification function; the test resets it before booting.
int gNotified = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID*) {
  ++gNotified;
}

using PlatformReadyToLockTest = PlatformFixture;

TEST_F(PlatformReadyToLockTest, TheScriptCallInstallsItAndRegisteredNotificationsRun) {
  gNotified = 0;
  Boot();  // the default board installs it only on request
  // Both start at the opposite of the expected result, so a body that stops early cannot pass the
  // checks after it.
  EFI_STATUS before = EFI_SUCCESS, after = EFI_NOT_READY;
  // No real count is negative, so -1 shows that the body never got as far as the sample.
  int notifiedBeforeInstall = -1;
  OnBsp([&] {
    void* interface = nullptr;
    before = bs()->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, &interface);
    EFI_EVENT event = nullptr;
    // The event must exist and be registered before the installation below, since a registration
    // reports only what is installed after it.
    ASSERT_EQ(bs()->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CountNotify, nullptr, &event), EFI_SUCCESS);
    void* registration = nullptr;
    ASSERT_EQ(bs()->RegisterProtocolNotify(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, event, &registration),
              EFI_SUCCESS);
    // Sampled between registration and installation to show that registering alone runs nothing.
    notifiedBeforeInstall = gNotified;
    protocols().InstallReadyToLock();
    after = bs()->LocateProtocol(&EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL_GUID, nullptr, &interface);
  });
  EXPECT_EQ(before, EFI_NOT_FOUND);
  EXPECT_EQ(notifiedBeforeInstall, 0);
  EXPECT_EQ(gNotified, 1);
  EXPECT_EQ(after, EFI_SUCCESS);
  // Fatal, because back() on an empty vector is undefined.
  ASSERT_FALSE(protocols().installed().empty());
  EXPECT_EQ(protocols().installed().back().name, "EFI_DXE_SMM_READY_TO_LOCK_PROTOCOL");
}

using PlatformS3SaveStateTest = PlatformFixture;

TEST_F(PlatformS3SaveStateTest, IsLocatedAndAnswersUnsupportedToEveryMember) {
  Boot();
  OnBsp([&] {
    // Locate casts the untyped interface without checking, so the type named here must match the
    // GUID.
    auto* s3 = Locate<S3SaveState>(EFI_S3_SAVE_STATE_PROTOCOL_GUID);
    ASSERT_NE(s3, nullptr);
    // The arguments only need to be well formed, as every call is expected to be refused.
    constexpr UINT16 kAnyOpCode = 0;
    void* position = nullptr;
    UINTN relative = 0;
    EXPECT_EQ(s3->Write(s3, kAnyOpCode, 1, 2), EFI_UNSUPPORTED);
    EXPECT_EQ(s3->Insert(s3, 1, &position, kAnyOpCode, 1), EFI_UNSUPPORTED);
    EXPECT_EQ(s3->Label(s3, 1, 1, &position, "label"), EFI_UNSUPPORTED);
    EXPECT_EQ(s3->Compare(s3, nullptr, nullptr, &relative), EFI_UNSUPPORTED);
  });
}

}  // namespace
}  // namespace sim::fw::testing
