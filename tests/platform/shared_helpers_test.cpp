// The platform helpers every subsystem shares, on the simulated platform:
// the family test over CPUID signatures, CopyToAcpiNvs (16-byte aligned
// copies in ACPI NVS pool), GetPcdProtocol (located once), and
// CreateProtocolNotifyEvent, whose function runs for installations after the
// registration only.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "platform/acpi_nvs.h"
#include "platform/efi/status.h"
#include "platform/firmware_services.h"
#include "platform/firmware_tables.h"
#include "platform/processor_family.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// One row of the table: a CPUID signature and whether it has to count as family 15h, models 60h to
// 6Fh.
struct SignatureCase {
  uint32_t eax;
  bool family15hModel6x;
};

class FamilyTest : public ::testing::TestWithParam<SignatureCase> {};

// Checks the rule twice: as a pure function of the signature, then through the driver call that
// runs on the simulated processor and reads the leaf planted there. For 0x00660F00 the extended
// family 6 plus base family Fh gives 15h, and extended model 6 gives 6xh.
TEST_P(FamilyTest, ExtendedFamilyModelAndBaseFamily) {
  const SignatureCase c = GetParam();
  EXPECT_EQ(family::IsFamily15hModel6xSignature(c.eax), c.family15hModel6x);
  sim::Machine machine(testing_support::Processors({0}));
  machine.bsp().cpuid.Set(family::kCpuidExtendedSignature, {c.eax, 0, 0, 0});
  // Starts as the opposite of the expected answer, so the check fails if the lambda never assigns
  // it.
  bool answer = !c.family15hModel6x;
  machine.Run([&] { answer = IsFamily15hModel6x(); });
  EXPECT_EQ(answer, c.family15hModel6x);
}

INSTANTIATE_TEST_SUITE_P(Signatures, FamilyTest,
                         ::testing::Values(SignatureCase{0x00660F00, true}, SignatureCase{0x00660F01, true},
                                           SignatureCase{0x00670F00, false},   // model 70h
                                           SignatureCase{0x00600F20, false},   // model 02h
                                           SignatureCase{0x00800F11, false},   // family 17h
                                           SignatureCase{0x10660F00, true}));  // reserved bits ignored

// A one-processor machine with default firmware, and the driver's global tables pointed at it. The
// tables hold pointers into this object's firmware, so code that uses them has to run while the
// Platform lives. The machine is declared before the firmware because the firmware is built on it.
struct Platform {
  Platform() : machine(testing_support::Processors({0})) {
    firmware = std::make_unique<sim::fw::Firmware>(machine, sim::fw::FirmwareConfig{});
    mDriverTables = {firmware->image_handle(), firmware->system_table(),
                     firmware->system_table()->BootServices, firmware->system_table()->RuntimeServices};
  }
  EFI_BOOT_SERVICES* bs() { return firmware->system_table()->BootServices; }
  sim::Machine machine;
  std::unique_ptr<sim::fw::Firmware> firmware;
};

TEST(CopyToAcpiNvs, SixteenByteAlignedCopyInAcpiNvsPool) {
  Platform p;
  const uint8_t source[72] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  uint64_t copies[3] = {};
  auto run = p.machine.Run([&] {
    // Three calls in one run have to leave three allocation records, one block per copy, in call
    // order.
    for (auto& copy : copies) copy = CopyToAcpiNvs(source, sizeof source);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  const auto& records = p.firmware->Get<sim::fw::MemoryServices>().records();
  ASSERT_EQ(records.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copies[i] % 16, 0u);
    EXPECT_EQ(std::memcmp(reinterpret_cast<void*>(copies[i]), source, sizeof source), 0);
    EXPECT_EQ(records[i].type, EfiACPIMemoryNVS);
    // The 16 extra bytes leave room to round up: 72 + 16 = 88, and even a copy starting 15 bytes
    // in ends at byte 87.
    EXPECT_EQ(records[i].size, sizeof source + 16);
    // The copy lies inside its block, at most 15 bytes in.
    EXPECT_GE(copies[i], records[i].address);
    EXPECT_LT(copies[i] - records[i].address, 16u);
  }
}

// A global because the notify function is a plain function pointer and cannot capture; the test
// sets it back to zero before use.
constinit int gNotified = 0;
VOID EFIAPI CountNotify(EFI_EVENT, VOID*) {
  ++gNotified;
}

TEST(CreateProtocolNotifyEvent, OnlyInstallationsAfterTheRegistrationNotify) {
  constexpr EFI_GUID kWatched = {0xA1B2C3D4, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}};
  Platform p;
  gNotified = 0;
  static int interfaceA = 0, interfaceB = 0;
  // Any value other than EFI_SUCCESS, which is zero, so a call that never happens is not taken for
  // success.
  EFI_STATUS status = 1;
  auto run = p.machine.Run([&] {
    auto& db = p.firmware->Get<sim::fw::ProtocolDatabase>();
    db.InstallOnNewHandle(kWatched, &interfaceA);  // before: must not notify
    EFI_EVENT event = nullptr;
    VOID* registration = nullptr;
    // Sits between the two installations on purpose. A count of 2 would mean the earlier one was
    // reported too, or the event was signalled on creation.
    status = CreateProtocolNotifyEvent(p.bs(), kWatched, CountNotify, &event, &registration);
    db.InstallOnNewHandle(kWatched, &interfaceB);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "");
  EXPECT_EQ(status, EFI_SUCCESS);
  EXPECT_EQ(gNotified, 1);
}

TEST(GetPcdProtocol, LocatedOnceAndKept) {
  Platform p;
  PCD_PROTOCOL* first = nullptr;
  PCD_PROTOCOL* second = nullptr;
  auto run = p.machine.Run([&] {
    first = GetPcdProtocol(p.bs());
    second = GetPcdProtocol(p.bs());
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  // Without this, two null results would compare equal and pass.
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

}  // namespace
