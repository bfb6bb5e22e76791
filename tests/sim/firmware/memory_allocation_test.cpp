// The allocation services as the driver calls them: pool blocks 8 modulo 16
// in the arena with their memory type recorded, FreePool of pointers that
// are not live blocks, the page-allocation forms (recorded with their
// ceiling or requested address) and the report's totals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/firmware/services/memory_services.h"
#include "sim/memory/arena.h"
#include "tests/sim/firmware/memory_events_fixture.h"

namespace sim::fw {
namespace {

using testing::ServicesFixture;

// Each test issues requests through the boot-services table inside a body run on a simulated
// processor, keeps the statuses and addresses in locals, and checks them once the run is over.
// MemoryServices is then asked for its own view: the list of allocation records, the type found
// for an address, or the totals. Records are kept in request order, so tests pair them with their
// requests by position. Freeing marks a record instead of removing it, which is why record counts
// stay the same after a free.
class MemoryServicesTest : public ServicesFixture {
 protected:
  // Needs a firmware to exist, because firmware() dereferences a pointer that is filled by Boot or
  // by the first OnBsp. The tests therefore call this after their run and not before it.
  MemoryServices& memory() { return firmware().Get<MemoryServices>(); }
};

constexpr uint64_t kPoolAlignment = 16;
// Remainder expected of a pool address: one ending in 0x18 passes (24 % 16 = 8), while one ending
// in 0x10 fails.
constexpr uint64_t kPoolOffset = 8;

struct PoolCase {
  std::string name;
  EFI_MEMORY_TYPE type;
  UINTN size;
};

TEST_F(MemoryServicesTest, PoolBlocksAreEightModuloSixteenAndRecordedWithTheirType) {
  const std::vector<PoolCase> cases = {
      {"boot_data_small", EfiBootServicesData, 1},
      {"acpi_nvs_odd", EfiACPIMemoryNVS, 24},
      {"runtime_data_page", EfiRuntimeServicesData, 4096},
      {"boot_data_empty", EfiBootServicesData, 0},
  };
  // Sized before the run so that &blocks[i] is a valid output slot and block i stays paired with
  // case i.
  std::vector<void*> blocks(cases.size());
  OnBsp([&] {
    for (size_t i = 0; i < cases.size(); ++i) {
      // A failing ASSERT leaves just this lambda, not the test. The record count checked after the
      // run then stops the loop below from indexing records that were never made. A size of 0 is
      // expected to succeed like the others.
      ASSERT_EQ(bs()->AllocatePool(cases[i].type, cases[i].size, &blocks[i]), EFI_SUCCESS) << cases[i].name;
    }
  });
  ASSERT_EQ(memory().records().size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    const uint64_t address = reinterpret_cast<uint64_t>(blocks[i]);
    EXPECT_EQ(address % kPoolAlignment, kPoolOffset);
    EXPECT_TRUE(Arena::Get().Contains(address, cases[i].size));
    const AllocationRecord& r = memory().records()[i];
    // Record indexes are one-based while the vector is zero-based, so the first request has index
    // 1.
    EXPECT_EQ(r.index, i + 1);
    EXPECT_EQ(r.kind, AllocationKind::kPool);
    EXPECT_EQ(r.type, cases[i].type);
    // The record keeps the size asked for, without padding: 1 stays 1, and the empty request stays
    // 0.
    EXPECT_EQ(r.size, cases[i].size);
    EXPECT_EQ(r.address, address);
    EXPECT_EQ(r.processor, machine().bsp_index());
    EXPECT_FALSE(r.freed);
    EFI_MEMORY_TYPE type{};
    ASSERT_TRUE(memory().TypeOf(address, &type));
    EXPECT_EQ(type, cases[i].type);
  }
}

TEST_F(MemoryServicesTest, InvalidPoolRequestsAreRefusedAndNotRecorded) {
  struct Case {
    std::string name;
    EFI_MEMORY_TYPE type;
    bool withBuffer;
  };
  const std::vector<Case> cases = {
      {"free_memory_type", EfiConventionalMemory, true},
      {"persistent_memory", EfiPersistentMemory, true},
      {"past_the_published_types", static_cast<EFI_MEMORY_TYPE>(EfiPersistentMemory + 1), true},
      {"no_buffer", EfiBootServicesData, false},
  };
  OnBsp([&] {
    for (const Case& c : cases) {
      void* block = nullptr;
      // The size of 16 is an ordinary one, so the refusal can come only from the memory type or
      // from the null output pointer.
      EXPECT_EQ(bs()->AllocatePool(c.type, 16, c.withBuffer ? &block : nullptr), EFI_INVALID_PARAMETER)
          << c.name;
      // A refused type must leave the output at its initial null. In the no_buffer case the
      // variable is not passed at all, so this check holds by itself there.
      EXPECT_EQ(block, nullptr) << c.name;
    }
  });
  // A refused parameter leaves no record, unlike a well-formed page request that cannot be met,
  // which PageAllocationForms expects to find recorded.
  EXPECT_TRUE(memory().records().empty());
}

TEST_F(MemoryServicesTest, FreePoolRefusesEveryPointerThatIsNotALiveBlock) {
  void* live = nullptr;
  std::vector<std::pair<std::string, EFI_STATUS>> results;
  OnBsp([&] {
    void* freed = nullptr;
    EFI_PHYSICAL_ADDRESS page = 0;
    int onStack = 0;
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &live), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 64, &freed), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_SUCCESS);
    ASSERT_EQ(bs()->FreePool(freed), EFI_SUCCESS);
    // Elements of a braced list are evaluated left to right, so these frees run in the order
    // written. The second pointer is 8 bytes into a 64-byte block, which shows that lying within a
    // live block is not enough: the address must be its start.
    results = {
        {"null", bs()->FreePool(nullptr)},
        {"inside_a_block", bs()->FreePool(static_cast<uint8_t*>(live) + 8)},
        {"already_freed", bs()->FreePool(freed)},
        {"a_page_allocation", bs()->FreePool(reinterpret_cast<void*>(page))},
        {"not_arena_memory", bs()->FreePool(&onStack)},
    };
  });
  for (const auto& [name, status] : results) EXPECT_EQ(status, EFI_INVALID_PARAMETER) << name;
  // Two pool blocks and one page make three records. The refused calls add none and must not mark
  // the live block or the page as freed; only the one successful FreePool shows.
  ASSERT_EQ(memory().records().size(), 3u);
  EXPECT_FALSE(memory().records()[0].freed);
  EXPECT_TRUE(memory().records()[1].freed);
  EXPECT_FALSE(memory().records()[2].freed);
}

TEST_F(MemoryServicesTest, PageAllocationForms) {
  struct Case {
    std::string name;
    EFI_ALLOCATE_TYPE how;
    UINTN pages;
    // The address passed in *Memory: absolute, or relative to the previous
    // successful allocation's address when `belowPrevious` is set.
    uint64_t memory;
    bool belowPrevious;
    EFI_STATUS status;
  };
  // First address past the arena. The exact_address_taken case asks for the page just below it and
  // expects that page to be in use already by the time it runs.
  const uint64_t top = Arena::kBase + Arena::kSize;
  const std::vector<Case> cases = {
      {"any_pages", AllocateAnyPages, 2, 0, false, EFI_SUCCESS},
      {"max_address_4gb", AllocateMaxAddress, 1, 0xFFFFFFFF, false, EFI_SUCCESS},
      // Ceiling one byte below the previous allocation: the new pages end
      // below it.
      {"max_address_just_below_previous", AllocateMaxAddress, 3, 1, true, EFI_SUCCESS},
      {"max_address_below_the_arena", AllocateMaxAddress, 1, Arena::kBase - 1, false, EFI_OUT_OF_RESOURCES},
      {"exact_address_below_the_cursor", AllocateAddress, 1, 16 * EFI_PAGE_SIZE, true, EFI_SUCCESS},
      {"exact_address_taken", AllocateAddress, 1, top - EFI_PAGE_SIZE, false, EFI_NOT_FOUND},
      {"exact_address_unaligned", AllocateAddress, 1, 0x100, true, EFI_NOT_FOUND},
      {"exact_address_outside_the_arena", AllocateAddress, 1, 0x1000, false, EFI_NOT_FOUND},
      {"zero_pages", AllocateAnyPages, 0, 0, false, EFI_INVALID_PARAMETER},
      {"bad_allocate_type", MaxAllocateType, 1, 0, false, EFI_INVALID_PARAMETER},
  };
  struct Outcome {
    EFI_STATUS status;
    uint64_t in, out;
  };
  std::vector<Outcome> outcomes;
  OnBsp([&] {
    uint64_t previous = 0;
    for (const Case& c : cases) {
      // Relative cases are resolved here because the addresses are known only during the run. If
      // the last success was at P, an offset of 1 gives the ceiling P - 1, and 0x100 gives P -
      // 0x100, which is not page aligned as P is.
      const uint64_t in = c.belowPrevious ? previous - c.memory : c.memory;
      // The call overwrites this variable on success, so the value passed in is kept separately in
      // `in` for the later comparisons.
      EFI_PHYSICAL_ADDRESS memory = in;
      const EFI_STATUS status = bs()->AllocatePages(c.how, EfiACPIMemoryNVS, c.pages, &memory);
      outcomes.push_back({status, in, memory});
      // Failures do not move the reference point: exact_address_below_the_cursor follows a failed
      // case and is still measured from the three-page allocation before it.
      if (status == EFI_SUCCESS) previous = memory;
    }
  });
  ASSERT_EQ(outcomes.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Outcome& o = outcomes[i];
    SCOPED_TRACE(c.name);
    ASSERT_EQ(o.status, c.status);
    if (c.status != EFI_SUCCESS) {
      EXPECT_EQ(o.out, o.in) << "*Memory is left alone on failure";
      continue;
    }
    EXPECT_EQ(o.out % EFI_PAGE_SIZE, 0u);
    EXPECT_TRUE(Arena::Get().Contains(o.out, c.pages * EFI_PAGE_SIZE));
    if (c.how == AllocateMaxAddress) {
      // The ceiling is inclusive and applies to the last byte, not to the start. Three pages at A
      // occupy A to A + 0x2FFF, and that last address must not exceed the ceiling.
      EXPECT_LE(o.out + c.pages * EFI_PAGE_SIZE - 1, o.in);
    }
    if (c.how == AllocateAddress) {
      EXPECT_EQ(o.out, o.in);
    }
  }
  // Only requests that passed the parameter checks (all but the last two
  // cases) are recorded, with their type, size in bytes, allocate type and
  // the address that came with them: the ceiling, or the exact start.
  ASSERT_EQ(memory().records().size(), cases.size() - 2);
  // Record i matches case i only because the two refused cases stand last in the table. A refused
  // case placed earlier would shift the pairing.
  for (size_t i = 0; i < memory().records().size(); ++i) {
    const AllocationRecord& r = memory().records()[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(r.kind, AllocationKind::kPages);
    EXPECT_EQ(r.type, EfiACPIMemoryNVS);
    EXPECT_EQ(r.how, cases[i].how);
    EXPECT_EQ(r.requested, cases[i].how == AllocateAnyPages ? 0 : outcomes[i].in);
  }
  // Sizes are recorded in bytes, also for pages: the third case asked for 3 pages, so 3 * 4096 =
  // 12288.
  EXPECT_EQ(memory().records()[2].size, 3 * EFI_PAGE_SIZE);
}

TEST_F(MemoryServicesTest, FreePagesGivesBackWholeAllocationsOnly) {
  std::vector<std::pair<std::string, EFI_STATUS>> results;
  OnBsp([&] {
    EFI_PHYSICAL_ADDRESS pages = 0;
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 2, &pages), EFI_SUCCESS);
    // The order matters: the three refused calls come while the allocation is live, so the whole
    // free after them also proves that they left it intact. Misalignment is reported as an invalid
    // parameter, whereas an aligned range that is not exactly a live allocation is not found.
    results = {
        {"unaligned", bs()->FreePages(pages + 8, 2)},
        {"part_of_it", bs()->FreePages(pages, 1)},
        {"second_page", bs()->FreePages(pages + EFI_PAGE_SIZE, 1)},
        {"whole", bs()->FreePages(pages, 2)},
        {"again", bs()->FreePages(pages, 2)},
    };
  });
  const std::vector<std::pair<std::string, EFI_STATUS>> expected = {
      {"unaligned", EFI_INVALID_PARAMETER},
      {"part_of_it", EFI_NOT_FOUND},
      {"second_page", EFI_NOT_FOUND},
      {"whole", EFI_SUCCESS},
      {"again", EFI_NOT_FOUND},
  };
  EXPECT_EQ(results, expected);
  ASSERT_EQ(memory().records().size(), 1u);
  EXPECT_TRUE(memory().records()[0].freed);
}

TEST_F(MemoryServicesTest, TotalsByTypeCountWhatWasNeverFreed) {
  OnBsp([&] {
    void* a = nullptr;
    void* b = nullptr;
    void* c = nullptr;
    EFI_PHYSICAL_ADDRESS page = 0;
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 100, &a), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePool(EfiBootServicesData, 28, &b), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePool(EfiACPIMemoryNVS, 16, &c), EFI_SUCCESS);
    ASSERT_EQ(bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page), EFI_SUCCESS);
    ASSERT_EQ(bs()->FreePool(b), EFI_SUCCESS);
    ASSERT_EQ(bs()->FreePool(c), EFI_SUCCESS);
  });
  // Pool blocks and pages of one memory type are summed into a single entry, so four requests of
  // two types give two entries.
  const auto totals = memory().TotalsByType();
  ASSERT_EQ(totals.size(), 2u);
  // Three requests count here, 100 + 28 + 4096 = 4224 bytes. Freeing the 28-byte block lowers just
  // the live figures, to 2 allocations and 4196 bytes.
  const AllocationTotals& data = totals.at(EfiBootServicesData);
  EXPECT_EQ(data.count, 3u);
  EXPECT_EQ(data.bytes, 100 + 28 + EFI_PAGE_SIZE);
  EXPECT_EQ(data.liveCount, 2u);
  EXPECT_EQ(data.liveBytes, 100 + EFI_PAGE_SIZE);
  // The type keeps its entry after its sole block is freed, with a count of 1 and live figures of
  // zero.
  const AllocationTotals& nvs = totals.at(EfiACPIMemoryNVS);
  EXPECT_EQ(nvs.count, 1u);
  EXPECT_EQ(nvs.liveCount, 0u);
  EXPECT_EQ(nvs.liveBytes, 0u);
}

TEST_F(MemoryServicesTest, AnApplicationProcessorsAllocationsAreServedAndRecordedAsItsOwn) {
  Boot({}, testing_support::Processors({0, 1}));
  void* block = nullptr;
  EFI_PHYSICAL_ADDRESS page = 0;
  // Neither start value is an expected result, so the checks below fail if the spawned body did
  // not run.
  EFI_STATUS poolStatus = EFI_NOT_READY, pageStatus = EFI_NOT_READY;
  machine().Spawn(1, [&] {
    poolStatus = bs()->AllocatePool(EfiBootServicesData, 48, &block);
    pageStatus = bs()->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &page);
  });
  // The BSP has nothing to do itself; this run is what lets the body spawned on processor 1
  // execute. The results are read after it.
  OnBsp([] {});
  EXPECT_EQ(poolStatus, EFI_SUCCESS);
  EXPECT_EQ(pageStatus, EFI_SUCCESS);
  EXPECT_EQ(reinterpret_cast<uint64_t>(block) % kPoolAlignment, kPoolOffset);
  ASSERT_EQ(memory().records().size(), 2u);
  for (const AllocationRecord& r : memory().records()) EXPECT_EQ(r.processor, 1);
}

}  // namespace
}  // namespace sim::fw
