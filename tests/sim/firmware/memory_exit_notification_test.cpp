// Allocating or freeing memory from an exit-boot-services notification is a
// misuse of the firmware: the run ends as a firmware-misuse fault naming the
// service. The same calls from another group's notification are served.
#include <gtest/gtest.h>

#include <string>

#include "sim/firmware/services/event_services.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::ServicesFixture;

// One notification function makes a chosen memory call, and a parameterized test decides which
// event triggers it. The test fills a NotifyCall, passes it as the event's context, then either
// exits boot services or signals the ready-to-boot group. The notification writes its outcome back
// into the same object, which outlives the run because it is a local of the test. For the exit
// cases the run must end in a fault before the call returns; for the others it must complete.
enum class Call { kAllocatePool, kFreePool, kAllocatePages, kFreePages };

struct NotifyCall {
  Call call;
  VOID* pool = nullptr;           // allocated beforehand, for FreePool
  EFI_PHYSICAL_ADDRESS page = 0;  // allocated beforehand, for FreePages
  EFI_STATUS status = EFI_NOT_READY;
  // Set after the service call, so it stays false if the run ends inside the service. The status
  // alone could not tell that apart from a service that returned EFI_NOT_READY.
  bool returned = false;
};

VOID EFIAPI CallMemoryService(EFI_EVENT /*Event*/, VOID* Context) {
  auto* c = static_cast<NotifyCall*>(Context);
  // A plain callback has no access to the fixture, so the boot services are reached through the
  // current firmware.
  EFI_BOOT_SERVICES* bs = Firmware::Current().system_table()->BootServices;
  switch (c->call) {
    case Call::kAllocatePool: {
      VOID* buffer = nullptr;
      c->status = bs->AllocatePool(EfiBootServicesData, 64, &buffer);
      break;
    }
    case Call::kFreePool:
      c->status = bs->FreePool(c->pool);
      break;
    case Call::kAllocatePages: {
      EFI_PHYSICAL_ADDRESS page = 0;
      c->status = bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
      break;
    }
    case Call::kFreePages:
      c->status = bs->FreePages(c->page, 1);
      break;
  }
  c->returned = true;
}

struct MisuseCase {
  const char* name;
  Call call;
  const char* service;
  bool exitGroup;       // the notification is an exit-boot-services one
  bool byType = false;  // created as EVT_SIGNAL_EXIT_BOOT_SERVICES rather than in the group
};

class ExitNotificationMemory : public ServicesFixture, public ::testing::WithParamInterface<MisuseCase> {};

TEST_P(ExitNotificationMemory, IsAFirmwareMisuseOnlyThere) {
  const MisuseCase& c = GetParam();
  NotifyCall call{c.call};
  const EFI_GUID group = c.exitGroup ? EFI_EVENT_GROUP_EXIT_BOOT_SERVICES : EFI_EVENT_GROUP_READY_TO_BOOT;
  RunResult run = Run([&] {
    // Both allocations are made for each case, ahead of the event, so the two freeing calls have
    // something valid to free and a fault can be put down to where the call is made.
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 32, &call.pool), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &call.page), EFI_SUCCESS);
    EFI_EVENT event;
    // No group is given in this branch: the event type alone ties the event to ExitBootServices.
    // The two branches cover both ways of registering for it.
    if (c.byType) {
      ASSERT_EQ(
          bs()->CreateEvent(EVT_SIGNAL_EXIT_BOOT_SERVICES, TPL_CALLBACK, CallMemoryService, &call, &event),
          EFI_SUCCESS);
    } else {
      ASSERT_EQ(
          bs()->CreateEventEx(EVT_NOTIFY_SIGNAL, TPL_CALLBACK, CallMemoryService, &call, &group, &event),
          EFI_SUCCESS);
    }
    if (c.exitGroup) {
      // The returned status is not examined, since the run is expected to end within the
      // notification.
      bs()->ExitBootServices(firmware().image_handle(), 0);
    } else {
      firmware().Get<EventServices>().SignalGroup(group);
    }
  });
  // These cases are the control: the same call from the other group must return normally and
  // succeed.
  if (!c.exitGroup) {
    ASSERT_EQ(run.end, RunEnd::kCompleted) << (run.fault ? run.fault->detail : run.waits);
    EXPECT_TRUE(call.returned);
    EXPECT_EQ(call.status, EFI_SUCCESS);
    return;
  }
  ASSERT_EQ(run.end, RunEnd::kFault);
  ASSERT_TRUE(run.fault.has_value());
  EXPECT_EQ(run.fault->kind, FaultKind::kFirmwareMisuse);
  // Matched as a substring, so the rest of the wording is free. For the first case the detail must
  // contain "AllocatePool called by cpu0 inside an exit-boot-services".
  EXPECT_NE(run.fault->detail.find(std::string(c.service) + " called by cpu0 inside an exit-boot-services"),
            std::string::npos)
      << run.fault->detail;
  EXPECT_FALSE(call.returned) << "the service answered the notification";
}

INSTANTIATE_TEST_SUITE_P(
    Services, ExitNotificationMemory,
    ::testing::Values(MisuseCase{"allocate_pool", Call::kAllocatePool, "AllocatePool", true},
                      MisuseCase{"free_pool", Call::kFreePool, "FreePool", true},
                      MisuseCase{"allocate_pages", Call::kAllocatePages, "AllocatePages", true},
                      MisuseCase{"free_pages", Call::kFreePages, "FreePages", true},
                      MisuseCase{"allocate_pool_by_type", Call::kAllocatePool, "AllocatePool", true, true},
                      MisuseCase{"allocate_pool_elsewhere", Call::kAllocatePool, "AllocatePool", false},
                      MisuseCase{"free_pages_elsewhere", Call::kFreePages, "FreePages", false}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace sim::fw
