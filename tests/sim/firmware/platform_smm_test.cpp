// SMM communication records every Communicate call with the buffer as
// handed over: CommSize bytes, or the header's length when no size is given,
// wherever the buffer lives (driver data, low memory).
#include <cstring>
#include <vector>

#include "platform/efi/protocols/smm_communication.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

constexpr EFI_GUID kHandler = {0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}};
constexpr uint64_t kLowMemoryBuffer = 0x9000;

// A 40-byte message: the header, a function number, a pad and an address.
struct Message {
  EFI_SMM_COMMUNICATE_HEADER header;
  uint32_t function;
  uint32_t reserved;
  uint64_t address;
};
static_assert(sizeof(Message) == 40);

Message MakeMessage(uint64_t address) {
  return {{kHandler, sizeof(Message) - sizeof(EFI_SMM_COMMUNICATE_HEADER)}, 1, 0, address};
}

std::vector<uint8_t> BytesOf(const Message& m) {
  std::vector<uint8_t> bytes(sizeof m);
  std::memcpy(bytes.data(), &m, sizeof m);
  return bytes;
}

using PlatformSmmTest = PlatformFixture;

TEST_F(PlatformSmmTest, RecordsTheBufferBytesOfEachCall) {
  Message inData = MakeMessage(0x48002000);
  Message inLow = MakeMessage(0x48003000);
  Boot();
  std::memcpy(machine().low_memory().data() + kLowMemoryBuffer, &inLow, sizeof inLow);
  OnBsp([&] {
    auto* smm = Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
    ASSERT_NE(smm, nullptr);
    UINTN size = sizeof(Message);
    EXPECT_EQ(smm->Communicate(smm, &inData, &size), EFI_SUCCESS);
    // No size: the header's message length says how much follows it.
    EXPECT_EQ(smm->Communicate(smm, reinterpret_cast<void*>(kLowMemoryBuffer), nullptr), EFI_SUCCESS);
  });
  const auto& messages = protocols().smm_messages();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].commSize, std::optional<UINTN>(sizeof(Message)));
  EXPECT_EQ(messages[0].bytes, BytesOf(inData));
  EXPECT_FALSE(messages[1].commSize.has_value());
  EXPECT_EQ(messages[1].bytes, BytesOf(inLow));
}

TEST_F(PlatformSmmTest, ASizeShorterThanTheMessageLimitsTheRecord) {
  Message m = MakeMessage(0x48004000);
  Boot();
  OnBsp([&] {
    auto* smm = Locate<EFI_SMM_COMMUNICATION_PROTOCOL>(EFI_SMM_COMMUNICATION_PROTOCOL_GUID);
    ASSERT_NE(smm, nullptr);
    UINTN size = sizeof(EFI_SMM_COMMUNICATE_HEADER);
    EXPECT_EQ(smm->Communicate(smm, &m, &size), EFI_SUCCESS);
    EXPECT_EQ(smm->Communicate(smm, nullptr, &size), EFI_INVALID_PARAMETER);
  });
  const auto& messages = protocols().smm_messages();
  ASSERT_EQ(messages.size(), 2u);
  std::vector<uint8_t> header = BytesOf(m);
  header.resize(sizeof(EFI_SMM_COMMUNICATE_HEADER));
  EXPECT_EQ(messages[0].bytes, header);
  EXPECT_TRUE(messages[1].bytes.empty());
}

}  // namespace
}  // namespace sim::fw::testing
