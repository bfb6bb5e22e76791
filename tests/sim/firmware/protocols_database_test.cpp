// The protocol database as the driver calls it: notifications before and after
// registration, InstallMultipleProtocolInterfaces (all or nothing), the
// first-installed rule of LocateProtocol, handle searches and the records.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/efi/status.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"

namespace sim::fw {
namespace {

// Drives the protocol database through the boot-services table and checks handles, notifications,
// lookups and records. Each test passes its body to ProtocolsTest::Run, which builds a fresh
// machine and firmware, runs the body on the boot processor and tears both down again. The
// firmware installs protocols of its own at start, so counts and record positions are taken
// relative to platformInstalls_. Results needed after Run are kept in variables outside the body.
// Notification functions receive a log or probe through the event's context and query the database
// while they run.
constexpr EFI_GUID kProtocolA = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x01}};
// Differs from kProtocolA only in the last byte, so a comparison of less than the whole GUID would
// confuse them.
constexpr EFI_GUID kProtocolB = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x02}};
constexpr EFI_GUID kProtocolC = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x44, 0x55, 0x55, 0x66, 0x66, 0x77, 0x03}};

// Distinct interface addresses; their contents do not matter.
int gInterfaces[8];
// The index must be 0 to 7. Interface(7) is never installed and serves as an address that is not a
// handle.
void* Interface(int i) {
  return &gInterfaces[i];
}

// A machine of one processor with a firmware on it; Run executes a body on
// the boot processor with the boot-services table.
class ProtocolsTest : public ::testing::Test {
 protected:
  // Machine and firmware are locals and end with the call, so handles, interfaces from the
  // firmware and database_ are usable only within the body. The machine is declared first because
  // the firmware is built on it and must be destroyed before it.
  void Run(const std::function<void(EFI_BOOT_SERVICES*)>& body) {
    Machine machine(MachineConfig{});
    FirmwareConfig config;
    config.hobs.present = false;
    Firmware firmware(machine, config);
    database_ = &firmware.Get<ProtocolDatabase>();
    // Taken before the body runs, so it separates the firmware's own installations from the
    // test's.
    platformInstalls_ = database_->installations().size();
    const RunResult result = machine.Run([&] { body(firmware.system_table()->BootServices); });
    // Fails the test when the body did not run to its end, and prints the fault, if there was one,
    // with what was being waited for.
    ASSERT_EQ(result.end, RunEnd::kCompleted) << (result.fault ? result.fault->detail : "") << result.waits;
    database_ = nullptr;
  }

  ProtocolDatabase* database_ = nullptr;
  // Number of installation records at start, and so also the index of the first record a body
  // makes. It can be subtracted from a handle count because the platform puts each protocol on a
  // handle of its own.
  size_t platformInstalls_ = 0;
};

// What a notification sees: how often it ran, and the interfaces that
// LocateProtocol with its registration key handed out while it ran.
struct NotifyLog {
  EFI_BOOT_SERVICES* bs;
  const EFI_GUID* protocol;
  // Written by RegisterProtocolNotify after the event has been created with this log as context.
  void* registration;
  int calls;
  std::vector<void*> seen;
};

// Drains the registration on every call, so seen lists each interface once, in the order of
// installation.
VOID EFIAPI OnInstall(EFI_EVENT /*Event*/, VOID* Context) {
  auto* log = static_cast<NotifyLog*>(Context);
  ++log->calls;
  void* iface = nullptr;
  // Ends because the key hands out each new interface once. With a null key the lookup would
  // return the first installed interface every time and the loop would not end.
  while (log->bs->LocateProtocol(log->protocol, log->registration, &iface) == EFI_SUCCESS) {
    log->seen.push_back(iface);
  }
}

struct Install {
  const EFI_GUID* protocol;
  int interface;
  // The platform path calls the database directly, and registrations must notice it just as they
  // do the boot service.
  bool byPlatform = false;  // through the platform side, not the boot service
};

struct NotifyCase {
  std::string name;
  // These must neither signal the event nor be handed out to the key later.
  std::vector<Install> before;  // installed before RegisterProtocolNotify (of protocol A)
  std::vector<Install> after;
  int expectedCalls;
  std::vector<int> expectedSeen;  // interfaces handed out to the registration
};

class ProtocolNotify : public ProtocolsTest, public ::testing::WithParamInterface<NotifyCase> {};

TEST_P(ProtocolNotify, SignalsOnlyInstallationsAfterTheRegistration) {
  const NotifyCase& c = GetParam();
  // Lives outside the body, so the counts can still be compared after Run has destroyed the
  // firmware.
  NotifyLog log{};
  Run([&](EFI_BOOT_SERVICES* bs) {
    auto install = [&](const Install& i) {
      if (i.byPlatform) {
        EXPECT_NE(database_->InstallOnNewHandle(*i.protocol, Interface(i.interface)), nullptr);
        return;
      }
      // A null handle asks for a new one each time. Installing protocol A twice on one handle
      // would be refused.
      EFI_HANDLE handle = nullptr;
      EXPECT_EQ(
          bs->InstallProtocolInterface(&handle, i.protocol, EFI_NATIVE_INTERFACE, Interface(i.interface)),
          EFI_SUCCESS);
    };
    for (const Install& i : c.before) install(i);
    // Filled before the event gets its address. Assigning the whole log after registration would
    // wipe the key.
    log = {bs, &kProtocolA, nullptr, 0, {}};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnInstall, &log, &event), EFI_SUCCESS);
    // The key goes straight into the log, where OnInstall reads it.
    ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, event, &log.registration), EFI_SUCCESS);
    ASSERT_NE(log.registration, nullptr);
    EXPECT_EQ(log.calls, 0) << "registration alone signals nothing";
    for (const Install& i : c.after) install(i);
  });
  EXPECT_EQ(log.calls, c.expectedCalls);
  std::vector<void*> expected;
  for (int i : c.expectedSeen) expected.push_back(Interface(i));
  // Compares order too, so interfaces handed out in the wrong sequence fail.
  EXPECT_EQ(log.seen, expected);
}

// In BeforeAndAfter, interface 1 exists before the registration and stays unseen, while 2 and 3
// arrive later: two calls, seen {2, 3}. PlatformInstallAfter repeats the pattern through the
// platform path, with one call that sees 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProtocolNotify,
    ::testing::Values(
        NotifyCase{"InstalledBeforeOnly", {{&kProtocolA, 1}}, {}, 0, {}},
        NotifyCase{"InstalledAfter", {}, {{&kProtocolA, 1}}, 1, {1}},
        NotifyCase{"BeforeAndAfter", {{&kProtocolA, 1}}, {{&kProtocolA, 2}, {&kProtocolA, 3}}, 2, {2, 3}},
        NotifyCase{"OtherProtocolAfter", {}, {{&kProtocolB, 1}}, 0, {}},
        NotifyCase{"PlatformInstallAfter", {{&kProtocolA, 1, true}}, {{&kProtocolA, 2, true}}, 1, {2}}),
    [](const auto& info) { return info.param.name; });

// The notification runs once the installation is complete, at the
// installer's priority: not inside the installation while TPL is raised.
struct HandleProbe {
  EFI_BOOT_SERVICES* bs;
  // Points at the installer's own variable, so the probe sees what it holds at the moment of
  // notification.
  EFI_HANDLE* handle;
  EFI_HANDLE seenHandle;
  EFI_STATUS seenStatus;
};

VOID EFIAPI ProbeHandle(EFI_EVENT /*Event*/, VOID* Context) {
  auto* p = static_cast<HandleProbe*>(Context);
  // Copies the value, since the variable it points to is gone once the body returns. Null here
  // would mean the notification ran before the installer had its handle.
  p->seenHandle = *p->handle;
  void* iface = nullptr;
  p->seenStatus = p->bs->HandleProtocol(*p->handle, &kProtocolA, &iface);
}

TEST_F(ProtocolsTest, NotifyRunsAfterTheInstallationReturnsItsHandle) {
  HandleProbe probe{};
  Run([&](EFI_BOOT_SERVICES* bs) {
    EFI_HANDLE handle = nullptr;
    // EFI_NOT_READY remains if the notification never runs, which fails the status check at the
    // end.
    probe = {bs, &handle, nullptr, EFI_NOT_READY};
    EFI_EVENT event = nullptr;
    void* registration = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, ProbeHandle, &probe, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, event, &registration), EFI_SUCCESS);
    // The notification runs in the course of this call, so the probe is already filled when the
    // next line executes.
    ASSERT_EQ(bs->InstallProtocolInterface(&handle, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(0)),
              EFI_SUCCESS);
    EXPECT_NE(handle, nullptr);
    EXPECT_EQ(probe.seenHandle, handle);
  });
  EXPECT_EQ(probe.seenStatus, EFI_SUCCESS);
}

// A reinstallation counts as an installation for the registrations: the
// event is signalled and the key hands out the new interface, once; the
// handle search by registration follows the same cursor.
TEST_F(ProtocolsTest, ReinstallSignalsAndHandsOutTheNewInterface) {
  NotifyLog log{};
  std::vector<ProtocolDatabase::Installation> installs;
  Run([&](EFI_BOOT_SERVICES* bs) {
    EFI_HANDLE h = nullptr;
    // Installed before the registration, so the key never hands out Interface(0) itself, only its
    // replacement.
    ASSERT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(0)), EFI_SUCCESS);
    log = {bs, &kProtocolA, nullptr, 0, {}};
    EFI_EVENT event = nullptr;
    ASSERT_EQ(bs->CreateEvent(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, OnInstall, &log, &event), EFI_SUCCESS);
    ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, event, &log.registration), EFI_SUCCESS);
    // Swaps Interface(0) for Interface(4) on the same handle. This is the first call in the log.
    ASSERT_EQ(bs->ReinstallProtocolInterface(h, &kProtocolA, Interface(0), Interface(4)), EFI_SUCCESS);

    // A second key, on an event without a notification function.
    EFI_EVENT plain = nullptr;
    // With no function attached nothing drains the key registered on it, which leaves the new
    // handle for LocateHandle to find.
    ASSERT_EQ(bs->CreateEvent(0, TPL_APPLICATION, nullptr, nullptr, &plain), EFI_SUCCESS);
    void* key = nullptr;
    // Registered after the reinstallation, so only the installation below is new to this key.
    // OnInstall reading its own key does not use up this one's.
    ASSERT_EQ(bs->RegisterProtocolNotify(&kProtocolA, plain, &key), EFI_SUCCESS);
    EFI_HANDLE later = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&later, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(5)),
              EFI_SUCCESS);
    // Room for two handles, so a wrongly reported second one would show in the returned size.
    EFI_HANDLE found[2] = {};
    UINTN size = sizeof found;
    EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, found), EFI_SUCCESS);
    EXPECT_EQ(size, sizeof(EFI_HANDLE));
    EXPECT_EQ(found[0], later);
    // The size is both input and output: the last call reduced it to one handle, so it is set back
    // first.
    size = sizeof found;
    // The first search moved the cursor past the handle, so nothing new remains for this key.
    EXPECT_EQ(bs->LocateHandle(ByRegisterNotify, nullptr, key, &size, found), EFI_NOT_FOUND);
    // Copied inside the body, because the database ends with Run.
    installs = database_->installations();
  });
  EXPECT_EQ(log.calls, 2) << "the reinstallation and the later installation";
  EXPECT_EQ(log.seen, (std::vector<void*>{Interface(4), Interface(5)}));
  ASSERT_GE(installs.size(), 2u);
  // The last record is the installation of the later handle, so the reinstallation is the one
  // before it.
  EXPECT_STREQ(installs[installs.size() - 2].service, "ReinstallProtocolInterface");
}

// Which value the handle variable has when the call is made: null, a handle that carries protocol
// A, or an address that is no handle.
enum class Start { kNullHandle, kExistingHandle, kNotAHandle };

struct MultipleCase {
  std::string name;
  Start start;
  // Interface numbers start at 1 because 0 belongs to the handle that exists beforehand.
  std::vector<const EFI_GUID*> protocols;  // passed in this order, interfaces 1, 2, ...
  EFI_STATUS expected;
  // Order counts, as the result is compared by position. For a failed case this describes the
  // handle that existed before.
  std::vector<const EFI_GUID*> onHandleAfter;  // what the handle carries afterwards
  // Leaves out the firmware's own handles but includes the one made before the call.
  size_t handlesAfter;
};

class InstallMultiple : public ProtocolsTest, public ::testing::WithParamInterface<MultipleCase> {};

// Runs one call per case, then checks the returned handle, the number of handles, the protocols on
// the handle and their interfaces. A refused call must leave all of these as they were.
TEST_P(InstallMultiple, AllOrNothing) {
  const MultipleCase& c = GetParam();
  Run([&](EFI_BOOT_SERVICES* bs) {
    // An existing handle carrying protocol A, interface 0.
    EFI_HANDLE existing = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&existing, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(0)),
              EFI_SUCCESS);
    EFI_HANDLE handle = c.start == Start::kExistingHandle ? existing
                        : c.start == Start::kNotAHandle   ? static_cast<EFI_HANDLE>(Interface(7))
                                                          : nullptr;
    const auto& p = c.protocols;
    EFI_STATUS status;
    // The argument count of a variadic call is fixed when compiled, so each list length needs its
    // own call. The null at the end closes the list.
    switch (p.size()) {
      case 2:
        status =
            bs->InstallMultipleProtocolInterfaces(&handle, p[0], Interface(1), p[1], Interface(2), nullptr);
        break;
      case 3:
        status = bs->InstallMultipleProtocolInterfaces(&handle, p[0], Interface(1), p[1], Interface(2), p[2],
                                                       Interface(3), nullptr);
        break;
      default:
        FAIL() << "cases pass two or three protocols";
    }
    EXPECT_EQ(status, c.expected);
    if (c.start == Start::kExistingHandle) {
      EXPECT_EQ(handle, existing);
    } else if (c.start == Start::kNullHandle) {
      if (status == EFI_SUCCESS) {
        EXPECT_NE(handle, existing);
      } else {
        // A refused call must not hand back a handle, not even one made along the way.
        EXPECT_EQ(handle, nullptr);
      }
    }

    UINTN count = 0;
    EFI_HANDLE* all = nullptr;
    ASSERT_EQ(bs->LocateHandleBuffer(AllHandles, nullptr, nullptr, &count, &all), EFI_SUCCESS);
    // For a null start, success gives the earlier handle plus a new one, 2. A refused call must
    // leave 1, which shows that no half-filled handle stays behind.
    EXPECT_EQ(count - platformInstalls_, c.handlesAfter);
    // LocateHandleBuffer allocates the array, and the caller has to free it.
    bs->FreePool(all);

    // Only a successful call from a null handle made something new to look at. Otherwise the
    // earlier handle shows either the additions or that nothing changed.
    EFI_HANDLE inspected = c.start == Start::kNullHandle && status == EFI_SUCCESS ? handle : existing;
    EFI_GUID** guids = nullptr;
    UINTN guidCount = 0;
    ASSERT_EQ(bs->ProtocolsPerHandle(inspected, &guids, &guidCount), EFI_SUCCESS);
    // Fatal, because the loop indexes both lists with the same counter.
    ASSERT_EQ(guidCount, c.onHandleAfter.size());
    for (size_t i = 0; i < guidCount; ++i) {
      EXPECT_EQ(*guids[i], *c.onHandleAfter[i]) << i;
      // The returned pointers must lead into the simulated memory and not to the constants of this
      // test.
      EXPECT_TRUE(Arena::Get().Contains(reinterpret_cast<uint64_t>(guids[i]), sizeof(EFI_GUID))) << i;
    }
    bs->FreePool(guids);
    // Each protocol installed is found on it with the interface it was given.
    for (size_t i = 0; i < p.size() && status == EFI_SUCCESS; ++i) {
      void* iface = nullptr;
      EXPECT_EQ(bs->HandleProtocol(inspected, p[i], &iface), EFI_SUCCESS);
      EXPECT_EQ(iface, Interface(static_cast<int>(i) + 1));
    }
  });
}

// ExistingHandleAlreadyCarriesOne puts the conflict second: B alone would be accepted, but A is
// already there, so B must not remain either. DuplicateInTheList is refused at its third entry,
// again with nothing left over. The second case shows that A may sit on two different handles at
// once.
INSTANTIATE_TEST_SUITE_P(Cases, InstallMultiple,
                         ::testing::Values(MultipleCase{"NullHandleMakesANewHandle",
                                                        Start::kNullHandle,
                                                        {&kProtocolB, &kProtocolC},
                                                        EFI_SUCCESS,
                                                        {&kProtocolB, &kProtocolC},
                                                        2},
                                           MultipleCase{"NullHandleWithTheSameProtocolAsAnother",
                                                        Start::kNullHandle,
                                                        {&kProtocolA, &kProtocolB},
                                                        EFI_SUCCESS,
                                                        {&kProtocolA, &kProtocolB},
                                                        2},
                                           MultipleCase{"ExistingHandleGainsThem",
                                                        Start::kExistingHandle,
                                                        {&kProtocolB, &kProtocolC},
                                                        EFI_SUCCESS,
                                                        {&kProtocolA, &kProtocolB, &kProtocolC},
                                                        1},
                                           MultipleCase{"ExistingHandleAlreadyCarriesOne",
                                                        Start::kExistingHandle,
                                                        {&kProtocolB, &kProtocolA, &kProtocolC},
                                                        EFI_INVALID_PARAMETER,
                                                        {&kProtocolA},
                                                        1},
                                           MultipleCase{"DuplicateInTheList",
                                                        Start::kNullHandle,
                                                        {&kProtocolB, &kProtocolC, &kProtocolB},
                                                        EFI_INVALID_PARAMETER,
                                                        {&kProtocolA},
                                                        1},
                                           MultipleCase{"NotAHandle",
                                                        Start::kNotAHandle,
                                                        {&kProtocolB, &kProtocolC},
                                                        EFI_INVALID_PARAMETER,
                                                        {&kProtocolA},
                                                        1}),
                         [](const auto& info) { return info.param.name; });

TEST_F(ProtocolsTest, LocateProtocolGivesTheFirstInstalledInterface) {
  Run([&](EFI_BOOT_SERVICES* bs) {
    // h1 becomes the oldest handle but receives protocol A last. That separates the order of
    // installation from the order of handles.
    EFI_HANDLE h1 = nullptr, h2 = nullptr, h3 = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kProtocolB, EFI_NATIVE_INTERFACE, Interface(0)),
              EFI_SUCCESS);
    ASSERT_EQ(bs->InstallProtocolInterface(&h2, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(1)),
              EFI_SUCCESS);
    ASSERT_EQ(bs->InstallProtocolInterface(&h3, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(2)),
              EFI_SUCCESS);
    // A later protocol on the first handle does not come first.
    ASSERT_EQ(bs->InstallProtocolInterface(&h1, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(3)),
              EFI_SUCCESS);
    void* iface = nullptr;
    EXPECT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &iface), EFI_SUCCESS);
    // Searching by handle age would give Interface(3) from h1; the first installation of A is
    // Interface(1) on h2.
    EXPECT_EQ(iface, Interface(1));
    ASSERT_EQ(bs->UninstallProtocolInterface(h2, &kProtocolA, Interface(1)), EFI_SUCCESS);
    EXPECT_EQ(bs->LocateProtocol(&kProtocolA, nullptr, &iface), EFI_SUCCESS);
    // With h2's interface gone the next oldest installation takes its place, still ahead of the
    // one on h1.
    EXPECT_EQ(iface, Interface(2));
    EXPECT_EQ(bs->LocateProtocol(&kProtocolC, nullptr, &iface), EFI_NOT_FOUND);
    // The variable held Interface(2), so null shows that a failed lookup clears the output.
    EXPECT_EQ(iface, nullptr);
    // The platform-side search must follow the same rule as the boot service.
    EXPECT_EQ(database_->Find(kProtocolA), Interface(2));
  });
}

// Installation and removal rules of the single-interface services.
TEST_F(ProtocolsTest, InstallUninstallAndReinstallRules) {
  // The steps build on each other: each refused call must leave the handle as it was, or the next
  // expectation fails.
  Run([&](EFI_BOOT_SERVICES* bs) {
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(0)), EFI_SUCCESS);
    // A copy, so the refused call gets a valid handle without access to the variable used later.
    EFI_HANDLE same = h;
    EXPECT_EQ(bs->InstallProtocolInterface(&same, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(1)),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->InstallProtocolInterface(nullptr, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(1)),
              EFI_INVALID_PARAMETER);
    EXPECT_EQ(bs->UninstallProtocolInterface(h, &kProtocolA, Interface(1)), EFI_NOT_FOUND)
        << "wrong interface";
    // The old interface has to match the installed one. It is still Interface(0), as the next line
    // proves.
    EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kProtocolA, Interface(1), Interface(2)), EFI_NOT_FOUND);
    EXPECT_EQ(bs->ReinstallProtocolInterface(h, &kProtocolA, Interface(0), Interface(2)), EFI_SUCCESS);
    void* iface = nullptr;
    EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &iface), EFI_SUCCESS);
    EXPECT_EQ(iface, Interface(2));
    // A live handle without the protocol gives EFI_UNSUPPORTED; a value that is no handle gives
    // EFI_INVALID_PARAMETER, as seen further down.
    EXPECT_EQ(bs->HandleProtocol(h, &kProtocolB, &iface), EFI_UNSUPPORTED);
    EXPECT_EQ(bs->OpenProtocol(h, &kProtocolA, &iface, nullptr, nullptr, EFI_OPEN_PROTOCOL_GET_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(iface, Interface(2));
    // The test attribute only asks whether the protocol is there, so a null output pointer is
    // accepted.
    EXPECT_EQ(bs->OpenProtocol(h, &kProtocolA, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
              EFI_SUCCESS);
    EXPECT_EQ(bs->OpenProtocol(h, &kProtocolB, nullptr, nullptr, nullptr, EFI_OPEN_PROTOCOL_TEST_PROTOCOL),
              EFI_UNSUPPORTED);
    // Cleared so that the check below cannot pass on the value left by the earlier open.
    iface = nullptr;
    EXPECT_EQ(
        bs->OpenProtocol(h, &kProtocolA, &iface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_HANDLE_PROTOCOL),
        EFI_SUCCESS);
    EXPECT_EQ(iface, Interface(2));
    EXPECT_EQ(bs->OpenProtocol(h, &kProtocolA, &iface, nullptr, nullptr, EFI_OPEN_PROTOCOL_BY_DRIVER),
              EFI_UNSUPPORTED)
        << "the driver-model attributes are not served";
    EXPECT_EQ(bs->CloseProtocol(h, &kProtocolA, nullptr, nullptr), EFI_SUCCESS);
    EXPECT_EQ(bs->CloseProtocol(h, &kProtocolB, nullptr, nullptr), EFI_NOT_FOUND);
    // The last protocol gone, the handle is gone.
    EXPECT_EQ(bs->UninstallMultipleProtocolInterfaces(h, &kProtocolA, Interface(2), nullptr), EFI_SUCCESS);
    // h keeps its old value, but that value no longer names a handle.
    EXPECT_EQ(bs->HandleProtocol(h, &kProtocolA, &iface), EFI_INVALID_PARAMETER);
    // Only null asks for a new handle. A stale value is refused and not revived.
    EXPECT_EQ(bs->InstallProtocolInterface(&h, &kProtocolA, EFI_NATIVE_INTERFACE, Interface(0)),
              EFI_INVALID_PARAMETER);
  });
}

// LocateHandle by protocol: creation order, the needed size on a short buffer.
TEST_F(ProtocolsTest, LocateHandleByProtocol) {
  Run([&](EFI_BOOT_SERVICES* bs) {
    EFI_HANDLE h[3] = {};
    for (int i = 0; i < 3; ++i) {
      // The middle handle gets protocol B, so a search for A has to skip it and return the first
      // and third.
      const EFI_GUID* p = i == 1 ? &kProtocolB : &kProtocolA;
      ASSERT_EQ(bs->InstallProtocolInterface(&h[i], p, EFI_NATIVE_INTERFACE, Interface(i)), EFI_SUCCESS);
    }
    EFI_HANDLE buffer[4] = {};
    // Room for one handle while two match, which forces the short-buffer answer.
    UINTN size = sizeof(EFI_HANDLE);
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_BUFFER_TOO_SMALL);
    EXPECT_EQ(size, 2 * sizeof(EFI_HANDLE));
    EXPECT_EQ(buffer[0], nullptr) << "nothing written to a short buffer";
    // Reuses the size the failed call returned, the usual second step of asking for the size and
    // then fetching.
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolA, nullptr, &size, buffer), EFI_SUCCESS);
    EXPECT_EQ(buffer[0], h[0]);
    EXPECT_EQ(buffer[1], h[2]);
    // Ample room, so the answer can only come from the lack of a match.
    size = sizeof buffer;
    EXPECT_EQ(bs->LocateHandle(ByProtocol, &kProtocolC, nullptr, &size, buffer), EFI_NOT_FOUND);
  });
}

// The report's records: who installed what on which handle (by creation
// index), and every lookup with its result.
TEST_F(ProtocolsTest, RecordsInstallationsAndLookups) {
  std::vector<ProtocolDatabase::Installation> installs;
  std::vector<ProtocolDatabase::Lookup> lookups;
  Run([&](EFI_BOOT_SERVICES* bs) {
    const size_t first = platformInstalls_;
    // Lookups have their own starting point, as their number is unrelated to that of the
    // installations.
    const size_t firstLookup = database_->lookups().size();
    // Made first, so its creation index comes directly before that of the handle made below.
    EFI_HANDLE platformHandle = database_->InstallOnNewHandle(kProtocolC, Interface(5));
    EFI_HANDLE h = nullptr;
    ASSERT_EQ(bs->InstallMultipleProtocolInterfaces(&h, &kProtocolA, Interface(0), &kProtocolB, Interface(1),
                                                    nullptr),
              EFI_SUCCESS);
    void* iface = nullptr;
    bs->LocateProtocol(&kProtocolB, nullptr, &iface);
    bs->LocateProtocol(&kProtocolA, &iface, &iface);  // not a registration key
    // This handle carries only protocol C, so the lookup fails although the handle is valid.
    bs->HandleProtocol(platformHandle, &kProtocolA, &iface);
    installs.assign(database_->installations().begin() + static_cast<ptrdiff_t>(first),
                    database_->installations().end());
    lookups.assign(database_->lookups().begin() + static_cast<ptrdiff_t>(firstLookup),
                   database_->lookups().end());
    const size_t platformIndex = *database_->HandleIndex(platformHandle);
    // One record for the platform and one for each protocol of the multiple installation, although
    // that was a single call.
    ASSERT_EQ(installs.size(), 3u);
    EXPECT_EQ(installs[0].handle, platformIndex);
    EXPECT_EQ(installs[0].by, ProtocolDatabase::Installer::kPlatform);
    EXPECT_EQ(installs[1].handle, platformIndex + 1);
    EXPECT_EQ(installs[1].protocol, kProtocolA);
    EXPECT_EQ(installs[1].by, ProtocolDatabase::Installer::kDriver);
    EXPECT_STREQ(installs[1].service, "InstallMultipleProtocolInterfaces");
    EXPECT_EQ(installs[2].handle, platformIndex + 1);
    EXPECT_EQ(installs[2].protocol, kProtocolB);
    ASSERT_EQ(lookups.size(), 3u);
    EXPECT_STREQ(lookups[0].service, "LocateProtocol");
    EXPECT_EQ(lookups[0].protocol, kProtocolB);
    // Records the handle on which the protocol was found, although LocateProtocol itself returns
    // only the interface.
    EXPECT_EQ(lookups[0].handle, platformIndex + 1);
    EXPECT_EQ(lookups[0].status, EFI_SUCCESS);
    // Protocol A is installed, so the failure comes from the unknown key alone; no handle is
    // recorded with it.
    EXPECT_EQ(lookups[1].status, EFI_NOT_FOUND);
    EXPECT_EQ(lookups[1].handle, std::nullopt);
    EXPECT_STREQ(lookups[2].service, "HandleProtocol");
    // HandleProtocol names its handle in the call, so the record keeps it even when the lookup
    // fails.
    EXPECT_EQ(lookups[2].handle, platformIndex);
    EXPECT_EQ(lookups[2].status, EFI_UNSUPPORTED);
    // An address that was never a handle has no index, and the answer is empty instead of a
    // number.
    EXPECT_EQ(database_->HandleIndex(Interface(7)), std::nullopt);
  });
}

}  // namespace
}  // namespace sim::fw
