// The status-code protocol records each report in order: type, value,
// instance, caller identifier and extended data (header included).
#include <cstring>
#include <vector>

#include "platform/efi/protocols/status_code.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

// Sends status codes through the runtime protocol and compares what the firmware recorded with
// what was passed. The first report leaves out the optional caller and data, the second gives
// both, so the two records cover both states of each optional field. Calls run inside OnBsp and
// the records are read afterwards. A second test boots a board without the protocol and expects a
// null lookup and no records.
constexpr EFI_GUID kCaller = {0x8B1C1E2A, 0x4D5F, 0x4A6B, {0x91, 0x02, 0x13, 0x24, 0x35, 0x46, 0x57, 0x68}};
constexpr EFI_GUID kDataType = {0x0F1E2D3C, 0x4B5A, 0x6978, {0x87, 0x96, 0xA5, 0xB4, 0xC3, 0xD2, 0xE1, 0xF0}};
// The two flags combine to 0x00010000 | 0x00008000 = 0x00018000, the number the first record is
// checked against.
constexpr EFI_STATUS_CODE_VALUE kProcessorProgress = EFI_COMPUTING_UNIT_HOST_PROCESSOR | EFI_OEM_SPECIFIC;

// Extended data as a reporter lays it out: the header, then the payload.
struct ExtendedData {
  // Must come first with the payload directly behind it: only the header's address is passed, and
  // the sizes inside it tell how much follows.
  EFI_STATUS_CODE_DATA header;
  uint32_t payload;
};

using PlatformStatusCodeTest = PlatformFixture;

TEST_F(PlatformStatusCodeTest, RecordsEachReportInOrder) {
  ExtendedData data{{sizeof(EFI_STATUS_CODE_DATA), sizeof(uint32_t), kDataType}, 0x0A0B0C0D};
  Boot();
  EFI_STATUS first = EFI_NOT_READY, second = EFI_NOT_READY;
  OnBsp([&] {
    auto* sc = Locate<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID);
    ASSERT_NE(sc, nullptr);
    // Null caller and null data must be recorded as absent, not as zeroed values.
    first = sc->ReportStatusCode(EFI_PROGRESS_CODE, kProcessorProgress, 0, nullptr, nullptr);
    second = sc->ReportStatusCode(EFI_ERROR_CODE | EFI_ERROR_MAJOR, EFI_SOFTWARE | 0x12, 3, &kCaller,
                                  &data.header);
  });
  EXPECT_EQ(first, EFI_SUCCESS);
  EXPECT_EQ(second, EFI_SUCCESS);
  const auto& codes = protocols().status_codes();
  // Fatal, because both elements are indexed below.
  ASSERT_EQ(codes.size(), 2u);

  EXPECT_EQ(codes[0].type, EFI_PROGRESS_CODE);
  EXPECT_EQ(codes[0].value, 0x00018000u);
  EXPECT_EQ(codes[0].instance, 0u);
  EXPECT_FALSE(codes[0].callerId.has_value());
  EXPECT_FALSE(codes[0].data.has_value());

  EXPECT_EQ(codes[1].type, EFI_ERROR_CODE | EFI_ERROR_MAJOR);
  EXPECT_EQ(codes[1].value, EFI_SOFTWARE | 0x12);
  EXPECT_EQ(codes[1].instance, 3u);
  ASSERT_TRUE(codes[1].callerId.has_value());
  EXPECT_EQ(std::memcmp(&*codes[1].callerId, &kCaller, sizeof kCaller), 0);
  ASSERT_TRUE(codes[1].data.has_value());
  // Covers the whole structure, so a record holding just the header or just the payload fails.
  std::vector<uint8_t> expected(sizeof data);
  std::memcpy(expected.data(), &data, sizeof data);
  EXPECT_EQ(*codes[1].data, expected);
}

TEST_F(PlatformStatusCodeTest, ABoardWithoutTheProtocolCannotBeReportedTo) {
  FirmwareConfig config;
  config.protocols.statusCode = false;
  Boot(config);
  OnBsp([&] {
    EXPECT_EQ(Locate<EFI_STATUS_CODE_RUNTIME_PROTOCOL>(EFI_STATUS_CODE_RUNTIME_PROTOCOL_GUID), nullptr);
  });
  // The record list can still be asked for on such a board; it is simply empty.
  EXPECT_TRUE(protocols().status_codes().empty());
}

}  // namespace
}  // namespace sim::fw::testing
