// The CPU_INFO_HOB walk over hand-built HOB lists: it finds the HOB by its
// GUID anywhere after the hand-off table (never the first HOB), ignores
// other GUID HOBs, and ends without a result at the end marker, at a HOB of
// length 0 and at the end of the list the hand-off table gives.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_info_hob.h"
#include "platform/base/memory.h"
#include "platform/firmware_services.h"

namespace {

constexpr EFI_GUID kOtherGuid = {0x11111111, 0x2222, 0x3333, {4, 5, 6, 7, 8, 9, 10, 11}};

// Builds a HOB list in an 8-byte aligned buffer: the hand-off table first.
class HobList {
 public:
  HobList() {
    EFI_HOB_HANDOFF_INFO_TABLE handoff{};
    handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof handoff, 0};
    Append(&handoff, sizeof handoff);
  }
  // A GUID HOB with `dataBytes` of data, its length field possibly forced.
  size_t Guid(const EFI_GUID& name, size_t dataBytes, int forcedLength = -1) {
    const size_t at = bytes_.size();
    EFI_HOB_GUID_TYPE hob{};
    const size_t length = (sizeof hob + dataBytes + 7) & ~size_t{7};
    hob.Header = {EFI_HOB_TYPE_GUID_EXTENSION,
                  static_cast<UINT16>(forcedLength >= 0 ? forcedLength : static_cast<int>(length)), 0};
    hob.Name = name;
    Append(&hob, sizeof hob);
    bytes_.resize(at + length, 0);
    return at;
  }
  void End() {
    EFI_HOB_GENERIC_HEADER end{EFI_HOB_TYPE_END_OF_HOB_LIST, sizeof end, 0};
    endOffset_ = bytes_.size();
    Append(&end, sizeof end);
  }
  // Fixes the hand-off table's end of the list and returns the list.
  uint8_t* Finish(size_t endOffset) {
    storage_.assign(bytes_.size() / 8 + 1, 0);
    auto* base = reinterpret_cast<uint8_t*>(storage_.data());
    std::memcpy(base, bytes_.data(), bytes_.size());
    reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE*>(base)->EfiEndOfHobList =
        reinterpret_cast<uint64_t>(base) + endOffset;
    return base;
  }
  uint8_t* Finish() { return Finish(endOffset_ != 0 ? endOffset_ : bytes_.size()); }
  size_t size() const { return bytes_.size(); }

 private:
  void Append(const void* data, size_t size) {
    const auto* p = static_cast<const uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<uint8_t> bytes_;
  std::vector<uint64_t> storage_;
  size_t endOffset_ = 0;
};

TEST(CpuInfoHobWalk, FindsTheHobAfterOthersAndAsTheSecondHob) {
  HobList second;
  const size_t at = second.Guid(CPU_INFO_HOB_GUID, 100);
  second.End();
  uint8_t* list = second.Finish();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(FindCpuInfoHob(list)), list + at);

  HobList later;
  later.Guid(kOtherGuid, 8);
  later.Guid(kOtherGuid, 40);
  const size_t found = later.Guid(CPU_INFO_HOB_GUID, 100);
  later.Guid(CPU_INFO_HOB_GUID, 100);  // the first one wins
  later.End();
  uint8_t* list2 = later.Finish();
  EXPECT_EQ(reinterpret_cast<uint8_t*>(FindCpuInfoHob(list2)), list2 + found);
}

enum class Shape {
  kOnlyOtherGuids,
  kEndFirst,
  kZeroLength,
  kNoEndMarker,
  kPastTheEnd,
  kRecordAtTheEnd,
  kRecordAfterTheEndMarker
};

class CpuInfoHobAbsent : public ::testing::TestWithParam<Shape> {};

TEST_P(CpuInfoHobAbsent, EndsWithoutAResult) {
  HobList hobs;
  uint8_t* list = nullptr;
  switch (GetParam()) {
    case Shape::kOnlyOtherGuids:
      hobs.Guid(kOtherGuid, 16);
      hobs.End();
      list = hobs.Finish();
      break;
    case Shape::kEndFirst:
      hobs.End();
      list = hobs.Finish();
      break;
    case Shape::kZeroLength:
      // A HOB of length 0 would hold the walk in place forever.
      hobs.Guid(kOtherGuid, 16, 0);
      hobs.Guid(CPU_INFO_HOB_GUID, 100);
      hobs.End();
      list = hobs.Finish();
      break;
    case Shape::kNoEndMarker:
      // No end marker inside the list's bounds: the walk stops at the end
      // the hand-off table gives, before the bytes beyond it.
      hobs.Guid(kOtherGuid, 16);
      {
        const size_t bound = hobs.Guid(kOtherGuid, 16) + 32;
        hobs.Guid(CPU_INFO_HOB_GUID, 100);  // beyond the bound: never read
        list = hobs.Finish(bound);
      }
      break;
    case Shape::kPastTheEnd: {
      const size_t bound = hobs.Guid(kOtherGuid, 16);
      hobs.Guid(CPU_INFO_HOB_GUID, 100);
      hobs.End();
      list = hobs.Finish(bound + 1);
      break;
    }
    case Shape::kRecordAtTheEnd: {
      // A CPU_INFO_HOB-shaped record starts exactly where the hand-off
      // table says the list ends: one HOB past the end, never read.
      hobs.Guid(kOtherGuid, 16);
      const size_t end = hobs.Guid(CPU_INFO_HOB_GUID, 100);
      list = hobs.Finish(end);
      break;
    }
    case Shape::kRecordAfterTheEndMarker:
      // The end-of-list HOB ends the walk even when the hand-off table's
      // end lies beyond the record that follows it.
      hobs.Guid(kOtherGuid, 16);
      hobs.End();
      hobs.Guid(CPU_INFO_HOB_GUID, 100);
      list = hobs.Finish(hobs.size());
      break;
  }
  EXPECT_EQ(FindCpuInfoHob(list), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Lists, CpuInfoHobAbsent,
                         ::testing::Values(Shape::kOnlyOtherGuids, Shape::kEndFirst, Shape::kZeroLength,
                                           Shape::kNoEndMarker, Shape::kPastTheEnd, Shape::kRecordAtTheEnd,
                                           Shape::kRecordAfterTheEndMarker));

TEST(CompareBytes, SignedDifferenceOfTheFirstUnequalBytes) {
  const uint8_t a[4] = {1, 2, 0x80, 4};
  const uint8_t b[4] = {1, 2, 0x7F, 9};
  EXPECT_EQ(base::CompareBytes(a, a, sizeof a), 0);
  EXPECT_EQ(base::CompareBytes(a, b, sizeof a), -128 - 127);  // 0x80 is -128 as a signed byte
  EXPECT_EQ(base::CompareBytes(b, a, sizeof a), 127 + 128);
}

TEST(GetHobList, FindsTheHobListEntryOfTheConfigurationTable) {
  int hobList = 0;
  int other = 0;
  EFI_CONFIGURATION_TABLE entries[2] = {{kOtherGuid, &other}, {EFI_HOB_LIST_GUID, &hobList}};
  EFI_SYSTEM_TABLE table{};
  table.NumberOfTableEntries = 2;
  table.ConfigurationTable = entries;
  EXPECT_EQ(GetHobList(&table), &hobList);
  table.NumberOfTableEntries = 1;
  EXPECT_EQ(GetHobList(&table), nullptr);
}

}  // namespace
