// Builds the identity-mapping page tables the simulation points every
// processor's CR3 at: PML4 entry 0 -> one PDPT -> four page directories of
// 2 MB pages covering 0-4 GB.
#include "sim/emu/page_tables.h"

#include <cstring>

namespace sim::emu {

namespace {

// Page-table entry bits (4-level paging).
constexpr uint64_t kEntryPresent = uint64_t{1} << 0;
constexpr uint64_t kEntryWritable = uint64_t{1} << 1;
constexpr uint64_t kEntryLargePage = uint64_t{1} << 7;  // PS in a page-directory entry: 2 MB page

constexpr uint64_t kEntriesPerTable = kPageTablePageSize / sizeof(uint64_t);
constexpr uint64_t kLargePageSize = uint64_t{2} << 20;
constexpr uint64_t kDirectorySpan = kEntriesPerTable * kLargePageSize;  // 1 GB per page directory
constexpr uint64_t kDirectoryCount = kIdentityMappedLimit / kDirectorySpan;
static_assert(kDirectoryCount + 2 == kIdentityPageTablePages, "PML4 + PDPT + one directory per GB");

// Page order inside the block.
constexpr uint64_t kPml4Page = 0;
constexpr uint64_t kPdptPage = 1;
constexpr uint64_t kFirstDirectoryPage = 2;

}  // namespace

uint64_t BuildIdentityPageTables(uint64_t physicalBase, void* host) {
  auto* tables = static_cast<uint64_t*>(host);
  std::memset(tables, 0, kIdentityPageTablesSize);
  auto table = [&](uint64_t page) { return tables + page * kEntriesPerTable; };
  auto physical = [&](uint64_t page) { return physicalBase + page * kPageTablePageSize; };

  table(kPml4Page)[0] = physical(kPdptPage) | kEntryPresent | kEntryWritable;
  for (uint64_t d = 0; d < kDirectoryCount; ++d) {
    table(kPdptPage)[d] = physical(kFirstDirectoryPage + d) | kEntryPresent | kEntryWritable;
    uint64_t* directory = table(kFirstDirectoryPage + d);
    for (uint64_t e = 0; e < kEntriesPerTable; ++e) {
      directory[e] =
          (d * kDirectorySpan + e * kLargePageSize) | kEntryPresent | kEntryWritable | kEntryLargePage;
    }
  }
  return physical(kPml4Page);
}

}  // namespace sim::emu
