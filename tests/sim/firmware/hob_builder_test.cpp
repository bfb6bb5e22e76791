// The HOB builder's layouts, byte by byte: the hand-off table first with its
// boot mode and bounds, GUID-extension HOBs padded to 8 bytes, the end
// marker, and the two malformed forms (a lying length, no end marker).
#include "sim/firmware/services/hob_builder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace sim::fw {
namespace {

// Builds HOB lists from small configurations and compares the resulting memory with offsets and
// bytes worked out by hand. List makes a configuration, LayoutCases pairs configurations with
// their expected HOBs, and HobLayout reads the buffer back through Read and Address instead of the
// HOB structures. Separate tests check the shortest list as raw bytes, walk a list that has no end
// marker, and check that a refused build leaves the buffer untouched.
constexpr EFI_GUID kNameA = {0x2E547CB5, 0x40F8, 0x4F3E, {0x8A, 0xF4, 0x19, 0x52, 0xAA, 0xD5, 0x5A, 0x0C}};
constexpr EFI_GUID kNameB = {0x01020304, 0x0506, 0x0708, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88}};
// Larger than the longest expected list, 128 bytes, so the layout test always has bytes after the
// list to check for stray writes.
constexpr size_t kCapacity = 512;
constexpr uint8_t kFill = 0xA5;  // what the buffer held before the build

template <typename T>
T Read(const uint8_t* base, size_t offset) {
  // Copying the bytes out works at any offset, without depending on alignment or on what type the
  // buffer really holds.
  T value;
  std::memcpy(&value, base + offset, sizeof value);
  return value;
}

uint64_t Address(const uint8_t* p) {
  // HOB lists store absolute addresses as 64-bit numbers, so expected fields are formed as the
  // buffer's address plus an offset.
  return reinterpret_cast<uintptr_t>(p);
}

// A HOB expected at `offset`: its type, its length field, and for GUID HOBs
// the name and data that follow the header.
struct ExpectedHob {
  size_t offset;
  uint16_t type;
  uint16_t length;
  EFI_GUID name{};
  std::vector<uint8_t> data;
  // Zero means the length field is truthful and gives the span itself.
  size_t span = 0;  // bytes it really takes, when the length field lies
};

ExpectedHob EndHob(size_t offset) {
  // An end HOB is just the 8-byte generic header: a 2-byte type, a 2-byte length and 4 reserved
  // bytes.
  return {offset, EFI_HOB_TYPE_END_OF_HOB_LIST, 8, {}, {}, 0};
}

struct LayoutCase {
  std::string name;
  HobListConfig config;
  std::vector<ExpectedHob> hobs;  // after the hand-off table
  // Includes the hand-off table and, if there is one, the end marker.
  size_t size;                    // bytes of the whole list
};

// Each GUID HOB is given as name, data and an optional value for the length field; std::nullopt
// leaves the builder to write the true length.
HobListConfig List(uint32_t bootMode, std::vector<GuidHobConfig> guidHobs, bool endMarker = true) {
  HobListConfig config;
  config.bootMode = bootMode;
  config.guidHobs = std::move(guidHobs);
  config.endMarker = endMarker;
  return config;
}

// Offsets follow from a 56-byte hand-off table and GUID HOBs of 24 bytes plus data, rounded up to
// 8. Five data bytes give 29, so 32: the HOB at 56 ends at 88, and the end marker brings the list
// to 96. With a forced length of 0 the HOB still takes 32 bytes, so the next one is also at 88.
const std::vector<LayoutCase>& LayoutCases() {
  static const std::vector<LayoutCase> cases = {
      {"HandoffAndEndOnly", List(BOOT_WITH_FULL_CONFIGURATION, {}), {EndHob(56)}, 64},
      {"OneGuidHobPaddedToEight",
       List(BOOT_ON_FLASH_UPDATE, {{kNameA, {1, 2, 3, 4, 5}, std::nullopt}}),
       {{56, EFI_HOB_TYPE_GUID_EXTENSION, 32, kNameA, {1, 2, 3, 4, 5}}, EndHob(88)},
       96},
      {"TwoGuidHobsInOrder",
       List(BOOT_ON_S3_RESUME,
            {{kNameB, {9, 8, 7, 6, 5, 4, 3, 2}, std::nullopt}, {kNameA, {}, std::nullopt}}),
       {{56, EFI_HOB_TYPE_GUID_EXTENSION, 32, kNameB, {9, 8, 7, 6, 5, 4, 3, 2}, 0},
        {88, EFI_HOB_TYPE_GUID_EXTENSION, 24, kNameA, {}, 0},
        EndHob(112)},
       120},
      {"LengthZeroStillPlacesTheNextHob",
       List(BOOT_WITH_FULL_CONFIGURATION,
            {{kNameB, {0xEE}, uint16_t{0}}, {kNameA, {0x10, 0x20}, std::nullopt}}),
       {{56, EFI_HOB_TYPE_GUID_EXTENSION, 0, kNameB, {0xEE}, 32},
        {88, EFI_HOB_TYPE_GUID_EXTENSION, 32, kNameA, {0x10, 0x20}, 0},
        EndHob(120)},
       128},
      {"NoEndMarker",
       List(BOOT_WITH_MINIMAL_CONFIGURATION, {{kNameA, {1, 2, 3}, std::nullopt}}, false),
       {{56, EFI_HOB_TYPE_GUID_EXTENSION, 32, kNameA, {1, 2, 3}, 0}},
       88},
  };
  return cases;
}

class HobLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(HobLayout, BytesAtEveryOffset) {
  const LayoutCase& c = GetParam();
  // The non-zero fill shows whether padding and reserved fields were really written as zero, and
  // whether bytes past the list were left alone.
  std::vector<uint8_t> buffer(kCapacity, kFill);
  const HobBuilder builder(c.config);
  ASSERT_EQ(builder.size(), c.size);
  const auto* list = builder.Build(buffer.data(), buffer.size());
  const uint8_t* base = buffer.data();
  ASSERT_EQ(reinterpret_cast<const uint8_t*>(list), base);

  // The hand-off information table.
  EXPECT_EQ(Read<uint16_t>(base, 0), EFI_HOB_TYPE_HANDOFF);
  EXPECT_EQ(Read<uint16_t>(base, 2), 56);
  EXPECT_EQ(Read<uint32_t>(base, 4), 0u);
  EXPECT_EQ(Read<uint32_t>(base, 8), EFI_HOB_HANDOFF_TABLE_VERSION);
  EXPECT_EQ(Read<uint32_t>(base, 12), c.config.bootMode);
  // Both top fields come from the capacity passed to Build, not from the list's size, so the
  // unused rest of the buffer counts as free memory.
  EXPECT_EQ(Read<uint64_t>(base, 16), Address(base) + kCapacity);  // EfiMemoryTop
  EXPECT_EQ(Read<uint64_t>(base, 24), Address(base));              // EfiMemoryBottom
  EXPECT_EQ(Read<uint64_t>(base, 32), Address(base) + kCapacity);  // EfiFreeMemoryTop
  EXPECT_EQ(Read<uint64_t>(base, 40), Address(base) + c.size);     // EfiFreeMemoryBottom
  // EfiEndOfHobList: the end-of-list HOB, or where it would stand.
  const size_t endOffset = c.config.endMarker ? c.hobs.back().offset : c.size;
  // With an end marker this is the marker's start, 56 for the shortest list; without one it is the
  // list's size, 88 in the NoEndMarker case.
  EXPECT_EQ(Read<uint64_t>(base, 48), Address(base) + endOffset);

  // Follows the HOBs by the bytes they really take, so a gap or overlap in the expected table is
  // caught as well.
  size_t expectedOffset = 56;
  for (const ExpectedHob& hob : c.hobs) {
    SCOPED_TRACE("HOB at " + std::to_string(hob.offset));
    ASSERT_EQ(hob.offset, expectedOffset);
    EXPECT_EQ(Read<uint16_t>(base, hob.offset), hob.type);
    EXPECT_EQ(Read<uint16_t>(base, hob.offset + 2), hob.length);
    EXPECT_EQ(Read<uint32_t>(base, hob.offset + 4), 0u);
    // A HOB whose length field was forced to 0 would stop the walk from advancing; its span is
    // used in place of the field.
    size_t span = hob.span != 0 ? hob.span : hob.length;
    if (hob.type == EFI_HOB_TYPE_GUID_EXTENSION) {
      EXPECT_EQ(Read<EFI_GUID>(base, hob.offset + 8), hob.name);
      // The data starts 24 bytes in, after the 8-byte generic header and the 16-byte GUID.
      for (size_t i = 0; i < hob.data.size(); ++i) EXPECT_EQ(base[hob.offset + 24 + i], hob.data[i]) << i;
      EXPECT_EQ(span % 8, 0u);
      for (size_t i = 24 + hob.data.size(); i < span; ++i) EXPECT_EQ(base[hob.offset + i], 0) << "pad " << i;
    }
    expectedOffset += span;
  }
  // The spans must add up to the whole list, so no byte of it is left unaccounted for.
  EXPECT_EQ(expectedOffset, c.size);
  // Bytes past the list are left as they were.
  for (size_t i = c.size; i < kCapacity; ++i) ASSERT_EQ(buffer[i], kFill) << i;
}

INSTANTIATE_TEST_SUITE_P(Lists, HobLayout, ::testing::ValuesIn(LayoutCases()),
                         [](const auto& info) { return info.param.name; });

// The layout does not hide behind the structures: the simplest list as raw bytes.
TEST(HobBuilder, SimplestListAsRawBytes) {
  HobListConfig config = List(BOOT_ON_FLASH_UPDATE, {});
  // Exactly the size needed, 56 + 8, which also shows that a buffer with no spare byte is
  // accepted.
  std::vector<uint8_t> buffer(64, kFill);
  ASSERT_NE(HobBuilder(config).Build(buffer.data(), buffer.size()), nullptr);
  // Little-endian fields: type 1, length 0x38 (56), reserved 0, version 9, boot mode 0x12. The
  // comparison stops at 16 bytes because the fields after them are addresses that depend on where
  // the buffer lies.
  const uint8_t head[16] = {0x01, 0x00, 0x38, 0x00, 0, 0, 0, 0, 0x09, 0, 0, 0, 0x12, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer.data(), head, sizeof head), 0);
  const uint8_t end[8] = {0xFF, 0xFF, 0x08, 0x00, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(buffer.data() + 56, end, sizeof end), 0);
}

// Without an end marker, no HOB inside the list's bounds says "end".
TEST(HobBuilder, NoEndMarkerInsideTheBounds) {
  HobListConfig config = List(BOOT_WITH_FULL_CONFIGURATION,
                              {{kNameA, {1}, std::nullopt}, {kNameB, {2, 3}, std::nullopt}}, false);
  std::vector<uint8_t> buffer(kCapacity, 0);
  const auto* list = HobBuilder(config).Build(buffer.data(), buffer.size());
  ASSERT_NE(list, nullptr);
  // With no marker to stop at, this address is the only bound for the walk.
  const uint64_t end = list->EfiEndOfHobList;
  int walked = 0;
  uint64_t at = Address(buffer.data());
  for (; at < end; ++walked) {
    const auto* header = reinterpret_cast<const EFI_HOB_GENERIC_HEADER*>(at);
    ASSERT_NE(header->HobType, EFI_HOB_TYPE_END_OF_HOB_LIST);
    // A zero length would keep the walk on the same HOB for good.
    ASSERT_GT(header->HobLength, 0);
    at += header->HobLength;
  }
  // The hand-off table and two GUID HOBs. One and two data bytes both round up to 32-byte HOBs, so
  // the walk visits offsets 0, 56 and 88 and stops at 120.
  EXPECT_EQ(walked, 3);
  EXPECT_EQ(at, end) << "the last HOB ends exactly at the list's end";
}

struct RefusalCase {
  std::string name;
  HobListConfig config;
  size_t capacity;
};

class HobRefusal : public ::testing::TestWithParam<RefusalCase> {};

// A refused build must leave the whole buffer as it was, so the builder has to find the problem
// before its first write.
TEST_P(HobRefusal, ReturnsNullAndWritesNothing) {
  const RefusalCase& c = GetParam();
  std::vector<uint8_t> buffer(c.capacity, kFill);
  EXPECT_EQ(HobBuilder(c.config).Build(buffer.data(), buffer.size()), nullptr);
  for (uint8_t b : buffer) ASSERT_EQ(b, kFill);
}

// The first buffer is one byte short of the 64 the shortest list needs. In the second, 24 header
// bytes plus 65535 of data exceed what a 16-bit length can hold, while the buffer of 131070 bytes
// is large enough, so only the length can be the cause.
INSTANTIATE_TEST_SUITE_P(
    Cases, HobRefusal,
    ::testing::Values(RefusalCase{"OneByteShort", List(BOOT_WITH_FULL_CONFIGURATION, {}), 63},
                      RefusalCase{"GuidHobLongerThanALengthField",
                                  List(BOOT_WITH_FULL_CONFIGURATION,
                                       {{kNameA, std::vector<uint8_t>(UINT16_MAX), std::nullopt}}),
                                  2 * UINT16_MAX}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace sim::fw
