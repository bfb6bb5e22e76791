// Reading the machine's trace: line fields, the kinds --trace selects, the
// port writes the report lists and the machine-code routines counted.
#include <gtest/gtest.h>

#include "sim/report/trace_lines.h"

namespace bootcpu_test {
namespace {

using sim::report::KindsOf;
using sim::report::ParseTraceLine;

// Feeds literal trace lines to the reader, so that no machine has to run. A line holds a time in
// picoseconds, the processor, a verb and its operands; ParseTraceLine splits it and KindsOf
// classifies the result. The parameterized cases check one line each, while the last test checks
// the split fields and the two functions that take a whole trace and condense it.
struct KindCase {
  const char* line;
  std::set<std::string> kinds;
};

class TraceKinds : public testing::TestWithParam<KindCase> {};

TEST_P(TraceKinds, ClassifiesByVerbAndAddress) {
  auto t = ParseTraceLine(GetParam().line);
  // An assertion, not an expectation: the next line dereferences the optional, which must not be
  // empty there.
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(KindsOf(*t), GetParam().kinds) << GetParam().line;
}

// The kinds form a set because one access can have several: the write to 0xfee00300 lies in the
// local APIC's register page and is both mmio and apic, while 0xf80000bc is mmio alone. wbinvd
// belongs to no kind and gives the empty set.
INSTANTIATE_TEST_SUITE_P(
    Lines, TraceKinds,
    testing::Values(KindCase{"10 cpu0 rdmsr 0x1b -> 0xfee00900", {"msr"}},
                    KindCase{"10 cpu1 wrmsr 0x2ff <- 0xc00", {"msr"}},
                    KindCase{"10 cpu0 cpuid 0x1.0 -> 00800f11 00040800 7ed8320b 178bfbff", {"cpuid"}},
                    KindCase{"10 cpu0 cpuid-si eax=0xbaccd00b ebx=0x2 si=0x0 -> si=0x0", {"cpuid"}},
                    KindCase{"10 cpu0 out8 0x80 <- 0x42", {"port"}},
                    KindCase{"10 cpu0 in32 0xcfc -> 0xffffffff", {"port"}},
                    KindCase{"10 cpu0 mmio-write32 [0xfee00300] <- 0xc4500", {"mmio", "apic"}},
                    KindCase{"10 cpu0 mmio-read32 [0xf80000bc] -> 0x4", {"mmio"}},
                    KindCase{"10 cpu2 load32 [0x48001000] -> 0x0", {"memory"}},
                    KindCase{"10 cpu2 phys-write8 [0x1000] <- 0xfa", {"memory"}},
                    KindCase{"10 cpu2 xchg8 [0x48001000] <- 0x1 -> 0x0", {"memory"}},
                    KindCase{"10 cpu1 startup at vector 0x01", {"apic"}},
                    KindCase{"10 cpu1 interrupt 0x20 delivered", {"apic"}},
                    KindCase{"10 cpu0 firmware AllocatePool", {"firmware"}}, KindCase{"10 cpu0 wbinvd", {}}));

TEST(TraceLines, FieldsAndReportedPortWrites) {
  auto t = ParseTraceLine("123456 cpu12 out16 0xe0 <- 0xdead");
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->timePs, 123456u);
  EXPECT_EQ(t->processor, 12);
  EXPECT_EQ(t->verb, "out16");
  // The operands are the rest of the line after the verb, arrow included.
  EXPECT_EQ(t->operands, "0xe0 <- 0xdead");
  EXPECT_FALSE(ParseTraceLine("garbage").has_value());

  const std::vector<std::string> trace = {
      "1 cpu0 out8 0x80 <- 0x1",  "2 cpu1 out8 0xcf8 <- 0x80000000", "3 cpu1 out8 0x21 <- 0xff",
      "4 cpu0 in8 0x80 -> 0x1",   "5 cpu0 out8 0x4d1 <- 0x2",        "6 cpu0 out32 0x73 <- 0x12345678",
      "7 cpu0 out8 0x70 <- 0x84",
  };
  const auto writes = sim::report::ReportedPortWrites(trace);
  // Of the seven lines four remain, in trace order: the writes to 0x80, 0x21, 0x4d1 and 0x73. The
  // read of 0x80 and the writes to 0xcf8 and 0x70 are left out.
  ASSERT_EQ(writes.size(), 4u);
  EXPECT_EQ(writes[0].port, 0x80);
  EXPECT_EQ(writes[1].processor, 1);
  EXPECT_EQ(writes[1].port, 0x21);
  EXPECT_EQ(writes[1].value, 0xFFu);
  EXPECT_EQ(writes[2].port, 0x4D1);
  // The width comes from the verb: out32 gives 32.
  EXPECT_EQ(writes[3].widthBits, 32u);
  EXPECT_EQ(writes[3].value, 0x12345678u);
  EXPECT_EQ(writes[3].timePs, 6u);

  const auto runs =
      sim::report::MachineCodeRuns({"1 cpu1 startup at vector 0x01", "2 cpu2 startup at vector 0x01",
                                    "3 cpu1 park in halt loop at 0x48000000", "4 cpu0 rdmsr 0x1b"});
  // Runs are summed over processors, so the startups of cpu1 and cpu2 give 2. The rdmsr line adds
  // no entry.
  EXPECT_EQ(runs, (std::map<std::string, uint64_t>{{"startup_trampoline", 2}, {"halt_loop", 1}}));
}

}  // namespace
}  // namespace bootcpu_test
