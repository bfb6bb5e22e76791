// The identity page tables translate every address below 4 GB to itself
// through 2 MB pages, writable, and map nothing above.
#include "sim/emu/page_tables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace {

using sim::emu::kIdentityPageTablesSize;

// 4-level walk as the processor does it, for a 2 MB-page mapping.
constexpr uint64_t kPresent = 0x1;
// Translate asks for this bit at each of the three levels, because the processor allows a write
// only when every entry on the walk does.
constexpr uint64_t kWritable = 0x2;
constexpr uint64_t kLargePage = 0x80;
constexpr uint64_t kAddressMask = 0x000FFFFFFFFFF000;
constexpr uint64_t kLargePageMask = 0x000FFFFFFFE00000;
constexpr uint64_t kLargePageOffset = 0x1FFFFF;
constexpr uint64_t kIndexMask = 0x1FF;
constexpr unsigned kPml4Shift = 39, kPdptShift = 30, kPdShift = 21;

class IdentityPageTablesTest : public ::testing::TestWithParam<uint64_t> {
 protected:
  static constexpr uint64_t kBase = 0x10000;
  IdentityPageTablesTest()
      : tables_(static_cast<uint8_t*>(std::aligned_alloc(0x1000, kIdentityPageTablesSize)), &std::free) {
    // The fill is non-zero, so the builder can't lean on zeroed memory. An entry it never wrote
    // reads as 0xCC bytes, whose bits 0 and 1 are clear, and Translate takes it as not present.
    std::memset(tables_.get(), 0xCC, kIdentityPageTablesSize);
    cr3_ = sim::emu::BuildIdentityPageTables(kBase, tables_.get());
  }
  uint64_t Entry(uint64_t tablePhysical, uint64_t index) const {
    uint64_t entry;
    // Table pointers hold simulated physical addresses, so kBase is subtracted to get an offset
    // into the buffer: table 0x11000, index 3 gives 0x1000 + 24 = 0x1018. There is no bounds
    // check; the table must lie inside the buffer.
    std::memcpy(&entry, tables_.get() + (tablePhysical - kBase) + index * sizeof entry, sizeof entry);
    return entry;
  }
  // The physical address `linear` maps to, if writable and present all the way.
  std::optional<uint64_t> Translate(uint64_t linear) const {
    const uint64_t pml4e = Entry(cr3_ & kAddressMask, (linear >> kPml4Shift) & kIndexMask);
    if ((pml4e & (kPresent | kWritable)) != (kPresent | kWritable)) return std::nullopt;
    const uint64_t pdpte = Entry(pml4e & kAddressMask, (linear >> kPdptShift) & kIndexMask);
    // A set large-page bit here would mean a 1 GB page with no page directory below it, so the
    // walk must not follow the entry.
    if ((pdpte & (kPresent | kWritable)) != (kPresent | kWritable) || (pdpte & kLargePage))
      return std::nullopt;
    const uint64_t pde = Entry(pdpte & kAddressMask, (linear >> kPdShift) & kIndexMask);
    if ((pde & (kPresent | kWritable | kLargePage)) != (kPresent | kWritable | kLargePage))
      return std::nullopt;
    // For 0xBFE01234 the walk uses PDPT index 2 and PD index 511; the page base 0xBFE00000 joined
    // with offset 0x1234 gives the address back.
    return (pde & kLargePageMask) | (linear & kLargePageOffset);
  }

  std::unique_ptr<uint8_t, void (*)(void*)> tables_;
  uint64_t cr3_ = 0;
};

TEST_P(IdentityPageTablesTest, MapsTheAddressToItself) {
  EXPECT_EQ(cr3_, kBase);
  EXPECT_EQ(Translate(GetParam()), std::optional<uint64_t>{GetParam()});
}

// The values sit on both sides of the edges where the walk changes entry: 0x1FFFFF and 0x200000
// for the PD, 0x3FFFFFFF and 0x40000000 for the PDPT.
INSTANTIATE_TEST_SUITE_P(Addresses, IdentityPageTablesTest,
                         ::testing::Values(0x0, 0x1000, 0x1FFFFF, 0x200000, 0x3FFFFFFF, 0x40000000,
                                           0x7FFFFFFF, 0xBFE01234, 0xF8000000, 0xFEE00300, 0xFFFFFFFF));

TEST_F(IdentityPageTablesTest, MapsNothingFromFourGigabytesUp) {
  EXPECT_EQ(Translate(sim::emu::kIdentityMappedLimit), std::nullopt);
  // Bit 39 selects PML4 index 1, so this walk has to end at the top level, whereas 4 GB itself
  // still has PML4 index 0 and differs only at PDPT index 4.
  EXPECT_EQ(Translate(uint64_t{1} << kPml4Shift), std::nullopt);
}

}  // namespace
