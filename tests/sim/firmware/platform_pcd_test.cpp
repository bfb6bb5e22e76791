// The PCD protocol by token number: reads of the board's entries at every
// width, tokens the board lacks, writes seen by later reads (Set64 then
// Get64), the access records, enumeration and set callbacks.
#include <ostream>
#include <string>
#include <vector>

#include "platform/efi/protocols/pcd.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

// Checks the PCD protocol as a driver calls it, then the access records the firmware kept. SetUp
// boots a board with two entries before each test body, so a write made in one test is not an
// input to the next. Protocol calls run inside OnBsp; the records are read after it returns,
// through protocols(). The parameterised test makes one access per row, while the other tests
// chain calls so that a later read shows what an earlier write left. The callback test collects
// its results in a global, which it must clear first.
constexpr UINTN kWideToken = 648;
// Every byte differs, so a read at the wrong width or from the wrong end gives another number: 8
// bits give 0x88, 16 give 0x7788, 32 give 0x55667788.
constexpr uint64_t kWideValue = 0x1122334455667788;
constexpr UINTN kFlagToken = 5;
constexpr uint64_t kFlagValue = 0x100;  // low byte 0: reads false as a boolean
// Board() leaves this token out, so a read of it must give 0 until a test sets it.
constexpr UINTN kAbsentToken = 666;

FirmwareConfig Board() {
  FirmwareConfig config;
  config.pcd = {{kFlagToken, kFlagValue}, {kWideToken, kWideValue}};
  return config;
}

class PlatformPcdTest : public PlatformFixture {
 protected:
  void SetUp() override { Boot(Board()); }
};

struct ReadCase {
  const char* name;
  // Widens each result to 64 bits so that one comparison serves every width. The lambdas capture
  // nothing and so convert to this plain pointer.
  uint64_t (*read)(PCD_PROTOCOL*, UINTN);
  UINTN token;
  uint64_t expected;
  // Null marks a call that must leave no access record; widthBits and defined are then not
  // compared.
  const char* member;
  unsigned widthBits;
  bool defined;
};

// GoogleTest finds this by argument-dependent lookup and prints the row's name in failures instead
// of its raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.name;
}

// GetBool is the row to watch: 0x100 is not zero, but only its low byte counts, so the answer is 0
// and the recorded width 8. GetSize answers in bytes, 8 for an entry and 0 for an absent token.
// Get16Ex, given a GUID, must reach the same entries as Get16.
const ReadCase kReads[] = {
    {"Get8", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get8(t); }, kWideToken, 0x88, "Get8", 8,
     true},
    {"Get16", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get16(t); }, kWideToken, 0x7788, "Get16",
     16, true},
    {"Get32", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get32(t); }, kWideToken, 0x55667788,
     "Get32", 32, true},
    {"Get64", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get64(t); }, kWideToken, kWideValue,
     "Get64", 64, true},
    {"GetBoolOfLowByte", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->GetBool(t); }, kFlagToken, 0,
     "GetBool", 8, true},
    {"GetSizeDefined", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->GetSize(t); }, kWideToken, 8,
     nullptr, 0, true},
    {"GetSizeAbsent", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->GetSize(t); }, kAbsentToken, 0,
     nullptr, 0, false},
    {"Get64Absent", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get64(t); }, kAbsentToken, 0,
     "Get64", 64, false},
    {"Get8Absent", [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get8(t); }, kAbsentToken, 0, "Get8",
     8, false},
    {"Get16ExSameEntries",
     [](PCD_PROTOCOL* p, UINTN t) -> uint64_t { return p->Get16Ex(&PCD_PROTOCOL_GUID, t); }, kWideToken,
     0x7788, "Get16Ex", 16, true},
};

class PlatformPcdReadTest : public PlatformPcdTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(PlatformPcdReadTest, ReadsTheBoardValueAtItsWidthAndRecordsTheAccess) {
  const ReadCase& c = GetParam();
  OnBsp([&] {
    auto* pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    ASSERT_NE(pcd, nullptr);
    EXPECT_EQ(c.read(pcd, c.token), c.expected);
  });
  const auto& accesses = protocols().pcd_accesses();
  if (c.member == nullptr) {
    EXPECT_TRUE(accesses.empty());
    return;
  }
  // Fatal, because the checks below index element 0.
  ASSERT_EQ(accesses.size(), 1u);
  EXPECT_STREQ(accesses[0].member, c.member);
  EXPECT_EQ(accesses[0].token, c.token);
  EXPECT_EQ(accesses[0].widthBits, c.widthBits);
  EXPECT_EQ(accesses[0].value, c.expected);
  EXPECT_EQ(accesses[0].defined, c.defined);
}

INSTANTIATE_TEST_SUITE_P(Widths, PlatformPcdReadTest, ::testing::ValuesIn(kReads),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(PlatformPcdTest, Set64OfAnAbsentTokenIsSeenByLaterReads) {
  constexpr uint64_t kAddress = 0x48001008;
  OnBsp([&] {
    auto* pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    ASSERT_NE(pcd, nullptr);
    EXPECT_EQ(pcd->Get64(kAbsentToken), 0u);
    EXPECT_EQ(pcd->Set64(kAbsentToken, kAddress), EFI_SUCCESS);
    EXPECT_EQ(pcd->Get64(kAbsentToken), kAddress);
    EXPECT_EQ(pcd->GetSize(kAbsentToken), 8u);
  });
  const auto& a = protocols().pcd_accesses();
  // Four calls but three records, since GetSize is not recorded: a[0] is the first Get64, a[1] the
  // Set64, a[2] the second Get64.
  ASSERT_EQ(a.size(), 3u);
  EXPECT_STREQ(a[1].member, "Set64");
  EXPECT_EQ(a[1].value, kAddress);
  // The flag tells whether the entry existed before the access, so the write that creates it
  // records false and the next read true.
  EXPECT_FALSE(a[1].defined);
  EXPECT_TRUE(a[2].defined);
  EXPECT_EQ(protocols().pcd_values().at(kAbsentToken), kAddress);
}

TEST_F(PlatformPcdTest, NarrowWritesReplaceTheWholeEntry) {
  OnBsp([&] {
    auto* pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    ASSERT_NE(pcd, nullptr);
    EXPECT_EQ(pcd->Set8(kWideToken, 0xAB), EFI_SUCCESS);
    // The upper bytes go as well: 0x1122334455667788 becomes 0xAB, not 0x11223344556677AB.
    EXPECT_EQ(pcd->Get64(kWideToken), 0xABu);
    EXPECT_EQ(pcd->SetBool(kFlagToken, 7), EFI_SUCCESS);
    // SetBool stores a normalised value, so 7 reads back as 1 even at 64 bits.
    EXPECT_EQ(pcd->Get64(kFlagToken), 1u);
    EXPECT_EQ(pcd->GetBool(kFlagToken), 1);
  });
}

TEST_F(PlatformPcdTest, GetNextTokenWalksTheEntriesInOrder) {
  std::vector<UINTN> walked;
  EFI_STATUS unknown = EFI_SUCCESS;
  OnBsp([&] {
    auto* pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    ASSERT_NE(pcd, nullptr);
    // Zero both starts the walk and ends it, so the final 0 is part of the expected list.
    UINTN token = 0;
    // The size limit ends the loop if the walk never comes back to 0.
    do {
      ASSERT_EQ(pcd->GetNextToken(nullptr, &token), EFI_SUCCESS);
      walked.push_back(token);
    } while (token != 0 && walked.size() < 10);
    UINTN absent = kAbsentToken;
    unknown = pcd->GetNextToken(nullptr, &absent);
  });
  EXPECT_EQ(walked, (std::vector<UINTN>{kFlagToken, kWideToken, 0}));
  EXPECT_EQ(unknown, EFI_NOT_FOUND);
}

// What the set callback saw, kept where a plain function can reach it.
struct CallbackSeen {
  UINTN token = 0;
  uint64_t data = 0;
  UINTN size = 0;
  int calls = 0;
};
CallbackSeen gSeen;

VOID EFIAPI OnSet(const EFI_GUID*, UINTN token, VOID* data, UINTN size) {
  gSeen.token = token;
  gSeen.data = *static_cast<const uint64_t*>(data);
  gSeen.size = size;
  ++gSeen.calls;
}

TEST_F(PlatformPcdTest, SetCallbacksRunAfterEachWriteOfTheirTokenUntilCancelled) {
  // The global outlives a test, so counts from an earlier run in the same process would spoil the
  // checks.
  gSeen = {};
  OnBsp([&] {
    auto* pcd = Locate<PCD_PROTOCOL>(PCD_PROTOCOL_GUID);
    ASSERT_NE(pcd, nullptr);
    ASSERT_EQ(pcd->CallbackOnSet(nullptr, kWideToken, OnSet), EFI_SUCCESS);
    pcd->Set16(kFlagToken, 1);  // another token: no call
    EXPECT_EQ(gSeen.calls, 0);
    pcd->Set32(kWideToken, 0xCAFEF00D);
    EXPECT_EQ(gSeen.calls, 1);
    EXPECT_EQ(gSeen.token, kWideToken);
    EXPECT_EQ(gSeen.data, 0xCAFEF00Du);
    EXPECT_EQ(gSeen.size, 4u);
    EXPECT_EQ(pcd->CancelCallback(nullptr, kWideToken, OnSet), EFI_SUCCESS);
    pcd->Set64(kWideToken, 1);
    EXPECT_EQ(gSeen.calls, 1);
    // The first cancel removed the registration, so a second one finds nothing to cancel and is
    // refused.
    EXPECT_EQ(pcd->CancelCallback(nullptr, kWideToken, OnSet), EFI_INVALID_PARAMETER);
  });
}

}  // namespace
}  // namespace sim::fw::testing
