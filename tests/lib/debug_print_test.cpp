// DebugPrint and ReportProgressCode through the simulated firmware's
// platform protocols: a line with %d conversions reaches the debug protocol
// with its mask, nothing happens without the protocol, and the status-code
// protocol is looked up once for any number of reports.
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "platform/efi/protocols/status_code.h"
#include "platform/efi/status.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// Drives the diagnostics library inside a simulated machine and checks what the platform protocols
// received. Rig builds the firmware with or without the debug protocol and replaces the
// boot-services LocateProtocol entry with CountingLocate, which counts status-code lookups and
// forwards to the saved original. Rig::Run records the library tables before the test body, and
// results are read from the platform's logs once the run has completed. Hook and counter are
// globals, so a new Rig resets them for its own firmware.
constinit EFI_LOCATE_PROTOCOL gFirmwareLocate = nullptr;
constinit int gStatusCodeLookups = 0;

EFI_STATUS EFIAPI CountingLocate(const EFI_GUID* protocol, VOID* registration, VOID** interface) {
  if (*protocol == EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID) ++gStatusCodeLookups;
  return gFirmwareLocate(protocol, registration, interface);
}

struct Rig {
  explicit Rig(bool debugProtocol) : machine(testing_support::Processors({0})) {
    sim::fw::FirmwareConfig config;
    config.protocols.debugPrint = debugProtocol;
    firmware = std::make_unique<sim::fw::Firmware>(machine, config);
    EFI_BOOT_SERVICES* bs = firmware->system_table()->BootServices;
    // The original must be saved before the table entry is replaced; the other way round,
    // CountingLocate would forward to itself without end.
    gFirmwareLocate = bs->LocateProtocol;
    bs->LocateProtocol = CountingLocate;
    gStatusCodeLookups = 0;
  }
  sim::fw::PlatformProtocols& platform() { return firmware->Get<sim::fw::PlatformProtocols>(); }
  sim::RunResult Run(std::function<void()> body) {
    return machine.Run([&] {
      RecordLibraryTables(firmware->image_handle(), firmware->system_table());
      body();
    });
  }
  sim::Machine machine;
  std::unique_ptr<sim::fw::Firmware> firmware;
};

TEST(DebugPrint, ReachesTheDebugProtocolWithItsMaskAndArguments) {
  Rig rig(true);
  auto run = rig.Run([] {
    // One call with a positive and a negative argument, so both the order and the sign of the %d
    // conversions show in the text.
    DebugPrint(kDebugChannelPstate, "P0 at %d MHz, divisor %d\n", 3600, -8);
    DebugPrint(kDebugChannelS3Library, "table at %d\n", 2147483647);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  const auto& lines = rig.platform().debug_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].mask, kDebugChannelPstate);
  EXPECT_EQ(lines[0].text, "P0 at 3600 MHz, divisor -8\n");
  EXPECT_EQ(lines[1].mask, kDebugChannelS3Library);
  EXPECT_EQ(lines[1].text, "table at 2147483647\n");
}

TEST(DebugPrint, WithoutTheProtocolNothingHappens) {
  Rig rig(false);
  auto run = rig.Run([] { DebugPrint(kDebugChannelPstate, "lost %d\n", 1); });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_TRUE(rig.platform().debug_lines().empty());
}

TEST(ReportProgressCode, OneLookupForTwoReports) {
  Rig rig(true);
  // Both start at 1, which is not EFI_SUCCESS, so a report that never ran cannot pass the checks
  // below.
  EFI_STATUS first = 1, second = 1;
  auto run = rig.Run([&] {
    first = ReportProgressCode();
    second = ReportProgressCode();
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(second, EFI_SUCCESS);
  // Two reports and one lookup: the second call has to reuse the interface the first one found.
  EXPECT_EQ(gStatusCodeLookups, 1);
  const auto& codes = rig.platform().status_codes();
  ASSERT_EQ(codes.size(), 2u);
  for (const auto& code : codes) {
    EXPECT_EQ(code.type, EFI_PROGRESS_CODE);
    EXPECT_EQ(code.value, 0x00018000u);
    EXPECT_EQ(code.instance, 0u);
    EXPECT_FALSE(code.callerId.has_value());
    EXPECT_FALSE(code.data.has_value());
  }
}

}  // namespace
