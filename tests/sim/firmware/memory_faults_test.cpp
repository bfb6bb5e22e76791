// The board's injected allocation failures: the k-th allocation of the boot
// (pool or pages, counted together) fails, or every allocation of one
// memory type does; everything else is served as usual.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "sim/firmware/services/memory_services.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::ServicesFixture;

// A fixed sequence of five pool and page requests is replayed against firmware configured with
// different injected failures. Each case lists, per request, whether it should fail, and the test
// compares that list with both the returned statuses and the allocation records. The requests, the
// statuses, the records and the expected flags are all matched by position, so a change to the
// sequence means changing the flags of the cases too.
struct Request {
  bool pages;
  EFI_MEMORY_TYPE type;
};

// The same mixed sequence for every case.
const std::vector<Request> kSequence = {
    {false, EfiBootServicesData}, {true, EfiBootServicesData},     {false, EfiACPIMemoryNVS},
    {true, EfiACPIMemoryNVS},     {false, EfiRuntimeServicesData},
};

struct FaultCase {
  std::string name;
  AllocationFaults faults;
  // Must have as many entries as kSequence, since the test indexes it without a bounds check.
  std::vector<bool> fails;  // per request of kSequence
};
// Parameters print as their case name.
void PrintTo(const FaultCase& c, std::ostream* os) {
  *os << c.name;
}

class AllocationFaultTest : public ServicesFixture, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(AllocationFaultTest, OnlyTheChosenAllocationsFail) {
  const FaultCase& c = GetParam();
  FirmwareConfig config;
  config.allocationFaults = c.faults;
  // Booted explicitly, because OnBsp on its own would build a firmware from the default
  // configuration, without these faults.
  Boot(config);
  std::vector<EFI_STATUS> statuses;
  OnBsp([&] {
    for (const Request& r : kSequence) {
      if (r.pages) {
        // Set anew for each request: a successful call replaces the ceiling with the allocated
        // address.
        EFI_PHYSICAL_ADDRESS address = 0xFFFFFFFF;
        statuses.push_back(bs()->AllocatePages(AllocateMaxAddress, r.type, 1, &address));
      } else {
        void* block = nullptr;
        statuses.push_back(bs()->AllocatePool(r.type, 32, &block));
      }
    }
  });
  const auto& records = firmware().Get<MemoryServices>().records();
  ASSERT_EQ(statuses.size(), kSequence.size());
  // An injected failure is recorded too, so the count is five in all cases.
  ASSERT_EQ(records.size(), kSequence.size());
  for (size_t i = 0; i < kSequence.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(statuses[i], c.fails[i] ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS);
    EXPECT_EQ(records[i].injected, c.fails[i]);
    EXPECT_EQ(records[i].type, kSequence[i].type);
    // A failed request has address 0 in its record, and a served one has a nonzero address.
    EXPECT_EQ(records[i].address == 0, c.fails[i]);
  }
}

// The count starts at 1 and covers both kinds of request: Nth(2) fails the page request that
// follows the first pool request, and Nth(6) fails none of the five.
AllocationFaults Nth(uint64_t n) {
  AllocationFaults f;
  f.failNth = n;
  return f;
}
// Applies to both kinds as well: for EfiACPIMemoryNVS it fails the third request, a pool block,
// and the fourth, a page.
AllocationFaults EveryOf(EFI_MEMORY_TYPE type) {
  AllocationFaults f;
  f.failEveryOfType = type;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, AllocationFaultTest,
    ::testing::Values(
        FaultCase{"none", {}, {false, false, false, false, false}},
        FaultCase{"first", Nth(1), {true, false, false, false, false}},
        FaultCase{"second_counts_pages_too", Nth(2), {false, true, false, false, false}},
        FaultCase{"last", Nth(5), {false, false, false, false, true}},
        FaultCase{"past_the_boot", Nth(6), {false, false, false, false, false}},
        FaultCase{"every_acpi_nvs", EveryOf(EfiACPIMemoryNVS), {false, false, true, true, false}},
        FaultCase{"every_boot_data", EveryOf(EfiBootServicesData), {true, true, false, false, false}}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

}  // namespace
}  // namespace sim::fw
