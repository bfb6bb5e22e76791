// The simulated MSR file: unimplemented MSRs refuse, hooks give side
// effects, and the fixed-range MTRRs show and take their RdMem/WrMem bits
// only while SYSCFG bit 19 is set in the same file.
#include "sim/cpu/msr_file.h"

#include <gtest/gtest.h>

#include "platform/msr.h"

namespace {

constexpr uint32_t kSyscfg = msr::Syscfg::kNumber;
// Bit 19, which decides whether the extension bits of the fixed-range MTRRs can be seen and
// written. Bit 18, in the next constant, must have no say in that.
constexpr uint64_t kSyscfgModEn = msr::Syscfg().set_mtrr_fix_dram_mod_en(true).value();
constexpr uint64_t kSyscfgDramEn = msr::Syscfg().set_mtrr_fix_dram_en(true).value();
constexpr uint64_t kExt = msr::kFixedRangeMtrrRdWrMemBits;
// Write-back (6) in every byte, with and without the extension bits.
constexpr uint64_t kTypesOnly = 0x0606060606060606ULL;
// Each byte is 0x06 | 0x18 = 0x1E: the type in the low three bits, the extension bits at 3 and 4.
constexpr uint64_t kTypesAndExt = kTypesOnly | kExt;
constexpr uint32_t kVariableBase0 = 0x200;

// An MSR exists only after Define or Poke. Until then Read and Peek return no value and Write
// returns false, and none of them may create the MSR as a side effect.
TEST(MsrFile, OnlyDefinedMsrsAreImplemented) {
  sim::MsrFile file;
  EXPECT_FALSE(file.Implemented(kVariableBase0));
  EXPECT_FALSE(file.Read(kVariableBase0).has_value());
  EXPECT_FALSE(file.Write(kVariableBase0, 1));
  EXPECT_FALSE(file.Peek(kVariableBase0).has_value());
  EXPECT_FALSE(file.Implemented(kVariableBase0)) << "a refused write must not define the MSR";

  file.Define(kVariableBase0, 0x1234);
  EXPECT_TRUE(file.Implemented(kVariableBase0));
  EXPECT_EQ(file.Read(kVariableBase0), 0x1234u);
  EXPECT_TRUE(file.Write(kVariableBase0, 0xFEED0006));
  EXPECT_EQ(file.Peek(kVariableBase0), 0xFEED0006u);

  file.Poke(0xC0011000, 7);  // Poke defines
  EXPECT_TRUE(file.Implemented(0xC0011000));
  // Counts the two MSRs defined above, which shows that the refused accesses left no entry behind.
  EXPECT_EQ(file.values().size(), 2u);
}

struct FixedRangeCase {
  const char* name;
  std::optional<uint64_t> syscfg;  // nullopt: SYSCFG not implemented in the file
  bool exposed;
};

class FixedRangeVisibility : public ::testing::TestWithParam<FixedRangeCase> {};

// Repeats the checks for each fixed-range MTRR in a new file. Expected values are checked through
// Peek, which bypasses the hiding, because Read could not tell a cleared bit from a hidden one.
TEST_P(FixedRangeVisibility, ExtensionBitsFollowSyscfgBit19) {
  const FixedRangeCase& c = GetParam();
  for (uint32_t mtrr : msr::kFixedRangeMtrrs) {
    SCOPED_TRACE(mtrr);
    sim::MsrFile file;
    if (c.syscfg) file.Define(kSyscfg, *c.syscfg);
    // Define stores the value whole, even while SYSCFG hides the extension bits. That is how a
    // hidden bit gets into the register for the checks below.
    file.Define(mtrr, kTypesAndExt);

    // Reads.
    EXPECT_EQ(file.Read(mtrr), c.exposed ? kTypesAndExt : kTypesOnly);
    // A write of types without extension bits: taken whole when exposed,
    // otherwise the stored extension bits survive.
    ASSERT_TRUE(file.Write(mtrr, 0x0000000000000005ULL));
    // When hidden, the written 0x05 replaces only the types, so the lowest byte becomes 0x18 |
    // 0x05 = 0x1D and the other seven become 0x18.
    EXPECT_EQ(file.Peek(mtrr), c.exposed ? 0x05ULL : (kExt | 0x05ULL));
    // A write that sets extension bits does not set them when hidden.
    file.Poke(mtrr, 0);
    // The Poke cleared the stored bits, so a hidden write of 0x1E in each byte must leave 0x06.
    ASSERT_TRUE(file.Write(mtrr, kTypesAndExt));
    EXPECT_EQ(file.Peek(mtrr), c.exposed ? kTypesAndExt : kTypesOnly);
  }
}

// Bit 18 alone, a SYSCFG of 0 and a file without SYSCFG must all hide the bits; an absent SYSCFG
// counts as bit 19 clear, not as an error.
INSTANTIATE_TEST_SUITE_P(Syscfg, FixedRangeVisibility,
                         ::testing::Values(FixedRangeCase{"bit19", kSyscfgModEn, true},
                                           FixedRangeCase{"bits18and19", kSyscfgModEn | kSyscfgDramEn, true},
                                           FixedRangeCase{"bit18only", kSyscfgDramEn, false},
                                           FixedRangeCase{"clear", 0, false},
                                           FixedRangeCase{"absent", std::nullopt, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// The numbers hug the fixed-range registers: 0x24F and 0x251 surround 0x250, 0x25A follows 0x259,
// and 0x267 and 0x270 surround 0x268 to 0x26F. A filter that took the whole span as one range
// would fail here. SYSCFG is 0, so hiding is in force.
TEST(MsrFile, OtherMtrrsKeepBits3And4WhateverSyscfgSays) {
  // The variable pairs, the default type and the registers next to the
  // fixed-range block are plain MSRs.
  for (uint32_t msr : {kVariableBase0, 0x2FFu, 0x24Fu, 0x251u, 0x25Au, 0x267u, 0x270u}) {
    SCOPED_TRACE(msr);
    sim::MsrFile file;
    file.Define(kSyscfg, 0);
    file.Define(msr, kTypesAndExt);
    EXPECT_EQ(file.Read(msr), kTypesAndExt);
    ASSERT_TRUE(file.Write(msr, 0x18));
    EXPECT_EQ(file.Peek(msr), 0x18u);
  }
}

TEST(MsrFile, SyscfgWrittenThroughTheFileTakesEffectAtOnce) {
  sim::MsrFile file;
  file.Define(kSyscfg, 0);
  file.Define(msr::kMtrrFix4kF8000, kTypesAndExt);
  EXPECT_EQ(file.Read(msr::kMtrrFix4kF8000), kTypesOnly);
  ASSERT_TRUE(file.Write(kSyscfg, kSyscfgModEn | kSyscfgDramEn));
  EXPECT_EQ(file.Read(msr::kMtrrFix4kF8000), kTypesAndExt);
  // Stored while exposed, with type 0 and only bit 4 set in each byte. Once bit 19 is cleared on
  // the next line, nothing visible remains and the read gives 0.
  ASSERT_TRUE(file.Write(msr::kMtrrFix4kF8000, 0x1010101010101010ULL));
  ASSERT_TRUE(file.Write(kSyscfg, kSyscfgDramEn));
  EXPECT_EQ(file.Read(msr::kMtrrFix4kF8000), 0u);
  EXPECT_EQ(file.Peek(msr::kMtrrFix4kF8000), 0x1010101010101010ULL) << "Peek shows the raw contents";
}

// The hook gets the stored 100 each time and adds its own count: 101, then 102. Were its result
// stored, the second read would give 101 + 2 = 103.
TEST(MsrFile, ReadHookSeesTheStoredValueAndCanAdvance) {
  sim::MsrFile file;
  constexpr uint32_t kCounter = 0xC00000E7;
  file.Define(kCounter, 100);
  uint64_t reads = 0;
  file.SetReadHook(kCounter, [&reads](uint64_t stored) { return stored + ++reads; });
  EXPECT_EQ(file.Read(kCounter), 101u);
  EXPECT_EQ(file.Read(kCounter), 102u);
  EXPECT_EQ(file.Peek(kCounter), 100u) << "a read hook does not change the stored value";
}

// What the hook returns is what gets stored. It receives the old value 0x100 and the written
// 0x311, and drops bit 4, leaving 0x301, as a self-clearing bit would.
TEST(MsrFile, WriteHookDecidesTheStoredValue) {
  sim::MsrFile file;
  constexpr uint32_t kControl = 0xC0010015;
  constexpr uint64_t kSelfClearing = 1u << 4;
  file.Define(kControl, 0x100);
  uint64_t seenStored = 0;
  file.SetWriteHook(kControl, [&](uint64_t stored, uint64_t written) {
    seenStored = stored;
    return written & ~kSelfClearing;
  });
  ASSERT_TRUE(file.Write(kControl, 0x311));
  EXPECT_EQ(seenStored, 0x100u);
  EXPECT_EQ(file.Peek(kControl), 0x301u);
}

// Fixes the order of the steps. On a write the stored hidden bits are merged in before the hook
// runs; on a read they are masked off after the hook has run.
TEST(MsrFile, HooksOnFixedRangeMtrrsSeeTheVisibleBitsOnly) {
  sim::MsrFile file;
  file.Define(kSyscfg, 0);
  file.Define(msr::kMtrrFix64k00000, kExt);
  uint64_t hookWritten = 0;
  // Returns the value of the assignment, so the hook records what it was given and also stores it
  // unchanged.
  file.SetWriteHook(msr::kMtrrFix64k00000, [&](uint64_t, uint64_t written) { return hookWritten = written; });
  file.SetReadHook(msr::kMtrrFix64k00000, [](uint64_t stored) { return stored | kExt; });
  ASSERT_TRUE(file.Write(msr::kMtrrFix64k00000, 0x06));
  EXPECT_EQ(hookWritten, kExt | 0x06) << "the hidden bits reach the hook as stored, not as written";
  EXPECT_EQ(file.Read(msr::kMtrrFix64k00000), 0x06u) << "a read hook cannot reveal hidden bits";
}

}  // namespace
