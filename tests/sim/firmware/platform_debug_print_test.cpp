// The debug-print protocol as the driver reaches it: the driver's own
// DebugPrint (an EFIAPI variadic) starts the argument list and hands it to
// Print, which formats the conversions itself and records (mask, text) in
// order.
#include <climits>
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>

#include "lib/diagnostics.h"
#include "lib/library_tables.h"
#include "tests/sim/firmware/platform_fixture.h"

namespace sim::fw::testing {
namespace {

// Calls to the driver's DebugPrint are made on the simulated BSP, and the lines recorded by the
// firmware's protocol are compared after the run. The library tables have to be recorded before
// the first print, which the fixture does inside the same run. One parameterized test covers the
// formatting, one case per boot, while two further tests cover the order and masks of several
// lines and a board without the protocol.
constexpr UINT64 kChannel = kDebugChannelS3Library;

struct FormatCase {
  const char* name;
  // A callable rather than stored arguments, since the number and types of the variadic arguments
  // differ from case to case.
  std::function<void()> print;  // calls DebugPrint(kChannel, ...)
  const char* expected;
};

void PrintTo(const FormatCase& c, std::ostream* os) {
  *os << c.name;
}

// Some expected texts pin down less obvious rules. The low 32 bits of 0x5FFFFFFFF are all ones,
// hence -1. The sign counts towards a zero-padded width, so -42 in %05d gives -0042. An unknown
// conversion is copied through without consuming an argument, so in "%q %d" the 3 goes to %d.
const FormatCase kFormats[] = {
    {"PlainText", [] { DebugPrint(kChannel, "no conversions\n"); }, "no conversions\n"},
    {"Zero", [] { DebugPrint(kChannel, "%d\n", 0); }, "0\n"},
    {"Negative", [] { DebugPrint(kChannel, "v=%d\n", -42); }, "v=-42\n"},
    {"Int32Min", [] { DebugPrint(kChannel, "%d", INT32_MIN); }, "-2147483648"},
    {"Int32Max", [] { DebugPrint(kChannel, "%d", INT32_MAX); }, "2147483647"},
    // %d reads 32 bits of its 8-byte slot, whatever the caller left above.
    {"DecimalIgnoresUpperHalf", [] { DebugPrint(kChannel, "%d", UINT64_C(0x00000005FFFFFFFF)); }, "-1"},
    {"SeveralInOrder", [] { DebugPrint(kChannel, "a %d b %d c %d\n", 1, -2, 300000); },
     "a 1 b -2 c 300000\n"},
    {"Unsigned", [] { DebugPrint(kChannel, "%u", 0xFFFFFFFFu); }, "4294967295"},
    {"Hex", [] { DebugPrint(kChannel, "%x %X", 0xDEADBEEFu, 0xABCDu); }, "deadbeef ABCD"},
    {"Wide", [] { DebugPrint(kChannel, "%ld %lx %lld", INT64_MIN, UINT64_C(0x123456789A), INT64_C(-5)); },
     "-9223372036854775808 123456789a -5"},
    {"Strings", [] { DebugPrint(kChannel, "[%s|%s|%c]", "text", static_cast<const char*>(nullptr), 'z'); },
     "[text|(null)|z]"},
    {"Percent", [] { DebugPrint(kChannel, "100%% %d%%", 5); }, "100% 5%"},
    {"Widths", [] { DebugPrint(kChannel, "[%5d][%-5d][%05d][%08x]", 42, 42, -42, 0xBEEFu); },
     "[   42][42   ][-0042][0000beef]"},
    {"StarWidth", [] { DebugPrint(kChannel, "[%*d]", 4, 7); }, "[   7]"},
    {"UnknownConversionKept", [] { DebugPrint(kChannel, "%q %d", 3); }, "%q 3"},
    {"TrailingPercent", [] { DebugPrint(kChannel, "end %"); }, "end %"},
};

// Runs `body` on the BSP with the driver's library tables recorded, as its
// constructor chain leaves them for DebugPrint.
class DebugPrintFixture : public PlatformFixture {
 protected:
  void OnBspAsDriver(const std::function<void()>& body) {
    OnBsp([&] {
      // Done within the run and ahead of the body, so DebugPrint finds the tables of the firmware
      // booted for this test.
      RecordLibraryTables(firmware().image_handle(), firmware().system_table());
      body();
    });
  }
};

class PlatformDebugPrintTest : public DebugPrintFixture, public ::testing::WithParamInterface<FormatCase> {};

TEST_P(PlatformDebugPrintTest, FormatsFromTheEfiapiArgumentList) {
  Boot();
  OnBspAsDriver([&] { GetParam().print(); });
  const auto& lines = protocols().debug_lines();
  // One call makes one recorded line, whether or not its text ends in a newline, as the Int32Min
  // case without one shows.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].mask, kChannel);
  EXPECT_EQ(lines[0].text, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Conversions, PlatformDebugPrintTest, ::testing::ValuesIn(kFormats),
                         [](const auto& info) { return std::string(info.param.name); });

using PlatformDebugPrintRecordTest = DebugPrintFixture;

TEST_F(PlatformDebugPrintRecordTest, KeepsEachLineWithItsMaskInOrder) {
  // A second mask, so that the test can tell a mask stored per line from a single shared one.
  constexpr UINT64 kOtherChannel = kDebugChannelPstate;
  Boot();
  OnBspAsDriver([] {
    DebugPrint(kChannel, "first %d\n", 1);
    DebugPrint(kOtherChannel, "second %d\n", 2);
  });
  const auto& lines = protocols().debug_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].mask, kChannel);
  EXPECT_EQ(lines[0].text, "first 1\n");
  EXPECT_EQ(lines[1].mask, kOtherChannel);
  EXPECT_EQ(lines[1].text, "second 2\n");
}

TEST_F(PlatformDebugPrintRecordTest, ABoardWithoutTheProtocolRecordsNothing) {
  FirmwareConfig config;
  // Has to be set before Boot, which builds the firmware from this configuration.
  config.protocols.debugPrint = false;
  Boot(config);
  // OnBsp also requires the run to complete, so the print must return quietly when the protocol is
  // absent, not just leave nothing behind.
  OnBspAsDriver([] { DebugPrint(kChannel, "lost %d\n", 1); });
  EXPECT_TRUE(protocols().debug_lines().empty());
}

}  // namespace
}  // namespace sim::fw::testing
