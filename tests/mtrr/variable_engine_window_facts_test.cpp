// The default write-back window as the layout sees it after the facts are
// read from a simulated boot processor: only SYSCFG bits 21 and 22 together,
// with TOM2 above 4 GB, make memory above 4 GB write-back without a pair.
// One uncached request above 4 GB tells which: inside a window it needs a
// pair of its own, outside it needs none.
#include <gtest/gtest.h>

#include "mtrr/mtrr_image.h"
#include "mtrr/variable_mtrr_engine.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
#include "sim/memory/image_reload.h"
#include "tests/mtrr/variable_engine_oracle.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace mtrr_test {
namespace {

constexpr uint64_t G = kGb;
constexpr uint32_t kTopOfMemory2Msr = 0xC001001D;
constexpr uint64_t kSyscfgTom2Enable = msr::Syscfg().set_tom2_enable(true).value();
constexpr uint64_t kSyscfgTom2WriteBack = msr::Syscfg().set_tom2_default_write_back(true).value();

struct WindowFactsCase {
  const char* name;
  uint64_t syscfgBits;  // SYSCFG bits 21 and 22 as the board sets them
  uint64_t tom2;
  Layout after;
};

void PrintTo(const WindowFactsCase& c, std::ostream* os) {
  *os << c.name;
}

class WindowFactsTable : public ::testing::TestWithParam<WindowFactsCase> {
 protected:
  void SetUp() override { sim::RestoreDriverData(); }
};

TEST_P(WindowFactsTable, UncachedRequestAbove4GbNeedsAPairOnlyInsideTheWindow) {
  const WindowFactsCase& c = GetParam();
  sim::Machine machine(testing_support::Processors({0}));
  sim::MsrFile& msrs = machine.bsp().msrs;
  msrs.Poke(msr::Syscfg::kNumber,
            (msrs.Peek(msr::Syscfg::kNumber).value_or(0) & ~(kSyscfgTom2Enable | kSyscfgTom2WriteBack)) |
                c.syscfgBits);
  msrs.Poke(kTopOfMemory2Msr, c.tom2);
  const Layout before = {{0, 2 * G, kWb}};
  EFI_STATUS status = EFI_NOT_READY;
  Facts facts;
  machine.Run([&] {
    LoadImage(before, Facts{});
    ReadMtrrFacts();
    facts = Facts{mPhysicalAddressBits, mTom2WriteBack != 0 ? mTopOfMemory2 : 0};
    status = LayOutVariableMtrrs(5 * G, 6 * G, kUc);
  });
  ASSERT_EQ(status, EFI_SUCCESS);
  const Layout after = ImagePairs();
  EXPECT_EQ(after, c.after) << "got " << Describe(after) << "\nwanted " << Describe(c.after);
  EXPECT_EQ(CheckIntendedMap(before, 5 * G, 6 * G, kUc, after, facts), "");
}

const Layout kWithPair = {{0, 2 * G, kWb}, {5 * G, 6 * G, kUc}};
const Layout kWithoutPair = {{0, 2 * G, kWb}};

INSTANTIATE_TEST_SUITE_P(
    WindowFacts, WindowFactsTable,
    ::testing::Values(
        WindowFactsCase{"bits_21_and_22_window", kSyscfgTom2Enable | kSyscfgTom2WriteBack, 16 * G, kWithPair},
        WindowFactsCase{"bit_21_without_22_no_window", kSyscfgTom2Enable, 16 * G, kWithoutPair},
        WindowFactsCase{"bit_22_without_21_no_window", kSyscfgTom2WriteBack, 16 * G, kWithoutPair},
        WindowFactsCase{"tom2_at_4g_no_window", kSyscfgTom2Enable | kSyscfgTom2WriteBack, 4 * G,
                        kWithoutPair},
        WindowFactsCase{"window_ends_below_request", kSyscfgTom2Enable | kSyscfgTom2WriteBack, 5 * G,
                        kWithoutPair}),
    [](const ::testing::TestParamInfo<WindowFactsCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace mtrr_test
