// The fixed-range engine on the image's rows: which bytes of which rows a
// range sets, the row boundaries, refusals that edit nothing, and when a
// row counts as changed.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "mtrr/fixed_mtrr_engine.h"
#include "mtrr/mtrr_image.h"
#include "platform/efi/status.h"
#include "sim/memory/image_reload.h"

namespace mtrr_test {
namespace {

constexpr uint8_t kUc = 0;
constexpr uint8_t kWp = 5;
constexpr uint8_t kWb = 6;
// Every byte write-back, routing bits clear: the rows' value before each case.
constexpr uint64_t kAllWriteBack = 0x0606060606060606ULL;

// The eleven fixed-range MTRRs as the processor manual lays them out:
// MSR, first address, bytes of this size.
struct RowLayout {
  uint32_t msr;
  uint64_t base;
  uint64_t granule;
};
constexpr RowLayout kRows[] = {
    {0x250, 0x00000, 0x10000}, {0x258, 0x80000, 0x4000}, {0x259, 0xA0000, 0x4000}, {0x268, 0xC0000, 0x1000},
    {0x269, 0xC8000, 0x1000},  {0x26A, 0xD0000, 0x1000}, {0x26B, 0xD8000, 0x1000}, {0x26C, 0xE0000, 0x1000},
    {0x26D, 0xE8000, 0x1000},  {0x26E, 0xF0000, 0x1000}, {0x26F, 0xF8000, 0x1000},
};

class FixedEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    sim::RestoreDriverData();
    for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i) mFixedMtrrTable[i].Value = kAllWriteBack;
    mMtrrsChanged = 0;
  }
  static FIXED_MTRR_ROW& Row(uint32_t msr) {
    for (FIXED_MTRR_ROW& row : mFixedMtrrTable) {
      if (row.Msr == msr) return row;
    }
    ADD_FAILURE() << "no row for MSR " << msr;
    return mFixedMtrrTable[0];
  }
  // MSR -> value for every row whose value is no longer kAllWriteBack, and
  // the MSRs marked dirty.
  static std::map<uint32_t, uint64_t> EditedRows() {
    std::map<uint32_t, uint64_t> edited;
    for (const RowLayout& r : kRows) {
      if (Row(r.msr).Value != kAllWriteBack) edited[r.msr] = Row(r.msr).Value;
    }
    return edited;
  }
  static std::vector<uint32_t> DirtyRows() {
    std::vector<uint32_t> dirty;
    for (const RowLayout& r : kRows) {
      if (Row(r.msr).Dirty != 0) dirty.push_back(r.msr);
    }
    return dirty;
  }
};

// The table's rows are the manual's.
TEST_F(FixedEngine, RowsAreTheManualsLayout) {
  for (uint32_t i = 0; i < mtrr::kFixedMtrrRowCount; ++i) {
    EXPECT_EQ(mFixedMtrrTable[i].Msr, kRows[i].msr) << i;
    EXPECT_EQ(mFixedMtrrTable[i].Base, kRows[i].base) << i;
    EXPECT_EQ(mFixedMtrrTable[i].Granule, kRows[i].granule) << i;
  }
  EXPECT_EQ(mFixedMtrrTable[mtrr::kFixedMtrrRowCount].Base, 0x100000u);
  EXPECT_EQ(mFixedMtrrTable[mtrr::kFixedMtrrRowCount].Granule, 0u);
}

struct FixedCase {
  const char* name;
  uint64_t base;
  uint64_t end;
  uint8_t type;
  EFI_STATUS status;
  std::map<uint32_t, uint64_t> rows;  // the rows edited, with their new values
};
void PrintTo(const FixedCase& c, std::ostream* os) {
  *os << c.name;
}

class FixedRanges : public FixedEngine, public ::testing::WithParamInterface<FixedCase> {};

TEST_P(FixedRanges, BytesSetAndRowsMarked) {
  const FixedCase& c = GetParam();
  EXPECT_EQ(SetFixedMtrrRange(c.base, c.end, c.type), c.status);
  EXPECT_EQ(EditedRows(), c.rows);
  std::vector<uint32_t> wantDirty;
  for (const auto& [msr, value] : c.rows) wantDirty.push_back(msr);
  EXPECT_EQ(DirtyRows(), wantDirty);
  EXPECT_EQ(mMtrrsChanged, c.rows.empty() ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Ranges, FixedRanges,
    ::testing::Values(
        FixedCase{"first_64k", 0x0, 0x10000, kUc, EFI_SUCCESS, {{0x250, 0x0606060606060600}}},
        FixedCase{"not_on_64k_boundary", 0x1000, 0x2000, kUc, EFI_ACCESS_DENIED, {}},
        FixedCase{"across_64k_and_16k_rows",
                  0x70000,
                  0x84000,
                  kUc,
                  EFI_SUCCESS,
                  {{0x250, 0x0006060606060606}, {0x258, 0x0606060606060600}}},
        FixedCase{"across_two_16k_rows",
                  0x9C000,
                  0xA4000,
                  kWp,
                  EFI_SUCCESS,
                  {{0x258, 0x0506060606060606}, {0x259, 0x0606060606060605}}},
        FixedCase{"not_on_16k_boundary", 0x9F000, 0xA0000, kUc, EFI_ACCESS_DENIED, {}},
        FixedCase{"end_not_on_16k_boundary", 0x80000, 0x86000, kUc, EFI_ACCESS_DENIED, {}},
        FixedCase{"end_not_on_64k_boundary", 0x0, 0x18000, kUc, EFI_ACCESS_DENIED, {}},
        FixedCase{
            "end_lowered_to_1mb",
            0xC0000,
            0x200000,
            kUc,
            EFI_SUCCESS,
            {{0x268, 0}, {0x269, 0}, {0x26A, 0}, {0x26B, 0}, {0x26C, 0}, {0x26D, 0}, {0x26E, 0}, {0x26F, 0}}},
        FixedCase{"last_4k", 0xFF000, 0x100000, kUc, EFI_SUCCESS, {{0x26F, 0x0006060606060606}}},
        FixedCase{"whole_first_megabyte_as_wp",
                  0x0,
                  0x100000,
                  kWp,
                  EFI_SUCCESS,
                  {{0x250, 0x0505050505050505},
                   {0x258, 0x0505050505050505},
                   {0x259, 0x0505050505050505},
                   {0x268, 0x0505050505050505},
                   {0x269, 0x0505050505050505},
                   {0x26A, 0x0505050505050505},
                   {0x26B, 0x0505050505050505},
                   {0x26C, 0x0505050505050505},
                   {0x26D, 0x0505050505050505},
                   {0x26E, 0x0505050505050505},
                   {0x26F, 0x0505050505050505}}},
        FixedCase{"same_type_is_no_change", 0x0, 0x80000, kWb, EFI_SUCCESS, {}},
        FixedCase{"base_at_1mb_refused", 0x100000, 0x200000, kUc, EFI_ACCESS_DENIED, {}}),
    [](const ::testing::TestParamInfo<FixedCase>& info) { return std::string(info.param.name); });

// At both ends of every row: the first byte and the last byte alone, and a
// range ending one step short of a byte boundary refused.
TEST_F(FixedEngine, EveryRowBoundary) {
  for (const RowLayout& r : kRows) {
    const uint64_t rowEnd = r.base + 8 * r.granule;
    struct Edge {
      uint64_t base, end;
      uint64_t value;
    } edges[] = {
        {r.base, r.base + r.granule, 0x0606060606060600ULL},
        {rowEnd - r.granule, rowEnd, 0x0006060606060606ULL},
    };
    for (const Edge& e : edges) {
      SetUp();
      ASSERT_EQ(SetFixedMtrrRange(e.base, e.end, kUc), EFI_SUCCESS) << std::hex << e.base;
      EXPECT_EQ(EditedRows(), (std::map<uint32_t, uint64_t>{{r.msr, e.value}})) << std::hex << e.base;
    }
    if (r.granule > 0x1000) {
      SetUp();
      EXPECT_EQ(SetFixedMtrrRange(r.base, r.base + r.granule - 0x1000, kUc), EFI_ACCESS_DENIED)
          << std::hex << r.base;
      EXPECT_EQ(SetFixedMtrrRange(r.base + 0x1000, r.base + r.granule, kUc), EFI_ACCESS_DENIED)
          << std::hex << r.base;
      EXPECT_TRUE(EditedRows().empty());
    }
  }
}

// A byte with the asked type but routing bits set is a change (the image
// byte loses them; the commit restores each processor's own); without them
// it is not. A refused range leaves even earlier edits' rows as they were.
TEST_F(FixedEngine, RoutingBitsMakeAChange) {
  Row(0x26F).Value = 0x1E06060606060606ULL;  // byte 7: WB with both routing bits
  EXPECT_EQ(SetFixedMtrrRange(0xF8000, 0xFF000, kWb), EFI_SUCCESS);
  EXPECT_EQ(Row(0x26F).Dirty, 0);
  EXPECT_EQ(mMtrrsChanged, 0);
  EXPECT_EQ(SetFixedMtrrRange(0xFF000, 0x100000, kWb), EFI_SUCCESS);
  EXPECT_EQ(Row(0x26F).Value, kAllWriteBack);
  EXPECT_EQ(Row(0x26F).Dirty, 1);
  EXPECT_EQ(mMtrrsChanged, 1);
}

TEST_F(FixedEngine, DirtyIsNeverCleared) {
  Row(0x250).Dirty = 1;  // left by an earlier request
  EXPECT_EQ(SetFixedMtrrRange(0x0, 0x10000, kWb), EFI_SUCCESS);
  EXPECT_EQ(Row(0x250).Dirty, 1);
  EXPECT_EQ(mMtrrsChanged, 0);
}

TEST_F(FixedEngine, RefusalEditsNothing) {
  Row(0x258).Value = 0x1E1E1E1E1E1E1E1EULL;
  // Base is on a boundary, End is not: both are checked before any edit.
  EXPECT_EQ(SetFixedMtrrRange(0x70000, 0x82000, kUc), EFI_ACCESS_DENIED);
  EXPECT_EQ(Row(0x250).Value, kAllWriteBack);
  EXPECT_EQ(Row(0x258).Value, 0x1E1E1E1E1E1E1E1EULL);
  EXPECT_TRUE(DirtyRows().empty());
  EXPECT_EQ(mMtrrsChanged, 0);
}

}  // namespace
}  // namespace mtrr_test
