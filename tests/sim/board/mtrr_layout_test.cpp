// The board's `mtrrs` key: a starting layout set for every processor and
// overridden by a processor's own, and every malformed value refused at load
// time with the place it is wrong.
#include "sim/board/mtrr_layout.h"

#include <gtest/gtest.h>

#include "sim/board/board.h"
#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_registers.h"

namespace {

using nlohmann::json;
using namespace sim::mtrr;

// Wraps an `mtrrs` value in the few other keys these tests give a board. The default of two
// processors lets a test check that a board-wide layout reaches more than the first one.
json Board(json mtrrs, json processors = json{{"count", 2}}) {
  return {{"cpu", {{"family", "0x17"}, {"model", "0x31"}}}, {"processors", processors}, {"mtrrs", mtrrs}};
}

// Looks up with at(), so a processor or MSR that the loader left out raises an exception instead
// of passing for a register that holds 0.
uint64_t Msr(const sim::board::Board& b, size_t cpu, uint32_t number) {
  return b.processors.at(cpu).msrs.at(number);
}

TEST(BoardMtrrs, SetsPairsFixedBytesDefaultTypeSyscfgAndTom2) {
  const json mtrrs = {
      {"default_type", "WB"},
      {"fixed_enabled", false},
      {"fixed", {{{"base", "0xC0000"}, {"end", "0xC2000"}, {"type", "WT"}, {"read_memory", true}}}},
      {"variable",
       {{{"base", "0x0"}, {"size", "0x800000000"}, {"type", "WB"}},
        {{"base", "0x5C0000000"}, {"size", "0x40000000"}, {"type", "UC"}}}},
      {"syscfg", {{"tom2_enable", true}, {"tom2_force_wb", true}, {"fixed_dram_enable", false}}},
      {"tom2", "0x880000000"}};
  const sim::board::Board b = sim::board::LoadBoard(Board(mtrrs));
  for (size_t cpu = 0; cpu < 2; ++cpu) {
    // The shift binds before the |, so this is the enable bit plus type WB. The fixed-range enable
    // bit must be absent because the layout sets fixed_enabled to false.
    EXPECT_EQ(Msr(b, cpu, msr::MtrrDefType::kNumber), 1ULL << kDefEnableBit | kWriteBack);
    // 0xC0000 to 0xC2000 spans two 4 KB bytes, the lowest two of this register. Each is 0x04 (WT)
    // | 0x10 (read) = 0x14.
    EXPECT_EQ(Msr(b, cpu, msr::kMtrrFix4kC0000), 0x0505050505051414ULL);  // default WP, two bytes WT+read
    EXPECT_EQ(Msr(b, cpu, VariableBaseMsr(0)), uint64_t{kWriteBack});
    // 0x800000000 is 32 GB, so bits 35 to 47 are set under a 48-bit width, giving 0xFFF800000000,
    // and 0x800 marks the pair valid.
    EXPECT_EQ(Msr(b, cpu, VariableMaskMsr(0)), 0xFFF800000800ULL);
    EXPECT_EQ(Msr(b, cpu, VariableBaseMsr(1)), 0x5C0000000ULL | kUncached);
    EXPECT_EQ(Msr(b, cpu, VariableMaskMsr(1)), 0xFFFFC0000800ULL);
    // Pairs the layout does not list are still defined, but as 0, so their valid bit is clear.
    EXPECT_EQ(Msr(b, cpu, VariableMaskMsr(2)), 0u);
    // The three syscfg keys change only their own bits. The last check looks at a bit the layout
    // never names, which must survive from the value the processor had without it.
    EXPECT_EQ(Msr(b, cpu, msr::Syscfg::kNumber) & (1ULL << kSyscfgFixDramEnBit), 0u);
    EXPECT_NE(Msr(b, cpu, msr::Syscfg::kNumber) & (1ULL << kSyscfgTom2ForceWbBit), 0u);
    EXPECT_NE(Msr(b, cpu, msr::Syscfg::kNumber) & (1ULL << kSyscfgVarDramEnBit), 0u) << "other bits kept";
    EXPECT_EQ(Msr(b, cpu, kTopOfMemory2), 0x880000000ULL);
  }
}

// An override works key by key. Processor 1 gives an empty `variable` list, which replaces the
// board's pair instead of adding to it, and its own tom2, while processor 0 names neither and
// inherits both.
TEST(BoardMtrrs, AProcessorsOwnKeysOverrideTheBoards) {
  const json processors = {
      {{"apic_id", 0}, {"bsp", true}},
      {{"apic_id", 1}, {"mtrrs", {{"variable", json::array()}, {"tom2", "0x200000000"}}}}};
  const json mtrrs = {{"variable", {{{"base", "0x0"}, {"size", "0x80000000"}, {"type", "WB"}}}},
                      {"tom2", "0x180000000"}};
  const sim::board::Board b = sim::board::LoadBoard(Board(mtrrs, processors));
  EXPECT_EQ(Msr(b, 0, VariableMaskMsr(0)), 0xFFFF80000800ULL);
  EXPECT_EQ(Msr(b, 1, VariableMaskMsr(0)), 0u);
  EXPECT_EQ(Msr(b, 0, kTopOfMemory2), 0x180000000ULL);
  EXPECT_EQ(Msr(b, 1, kTopOfMemory2), 0x200000000ULL);
}

TEST(BoardMtrrs, PairsAreMaskedOverTheProcessorsAddressWidth) {
  json board = Board({{"variable", {{{"base", "0x0"}, {"size", "0x80000000"}, {"type", "WB"}}}}});
  // The low byte of EAX is the physical address width: 0x28 is 40 bits. The 2 GB mask then stops
  // at bit 39, 0xFF80000000 | 0x800, instead of reaching bit 47.
  board["cpuid"] = {{{"leaf", "0x80000008"}, {"eax", "0x3028"}, {"ebx", 0}, {"ecx", 0}, {"edx", 0}}};
  EXPECT_EQ(Msr(sim::board::LoadBoard(board), 0, VariableMaskMsr(0)), 0xFF80000800ULL);
  // 0x10000000000 is 2^40, the first address that does not fit in 40 bits.
  board["mtrrs"]["variable"][0]["base"] = "0x10000000000";
  EXPECT_THROW(sim::board::LoadBoard(board), sim::board::BoardError) << "beyond a 40-bit width";
}

struct Refusal {
  const char* name;
  json mtrrs;
  // Text that must occur somewhere in the error message. It is the path of the bad value or a
  // distinctive phrase, so the rest of the wording can change freely.
  const char* says;
};

class BoardMtrrsRefused : public testing::TestWithParam<Refusal> {};

TEST_P(BoardMtrrsRefused, NamesWhatIsWrong) {
  try {
    json board = Board(GetParam().mtrrs);
    // Present in every case, but it clashes only with a layout that sets default_type, as the last
    // case does. The other cases must still be refused for their own reason.
    board["msrs"] = {{"0x2ff", "0xc00"}};
    sim::board::LoadBoard(board);
    // Reached only when the load succeeds. An exception of another type is not caught below and
    // fails the test as well.
    FAIL() << "loaded";
  } catch (const sim::board::BoardError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().says), std::string::npos) << e.what();
  }
}

json Pair(const char* base, const char* size, const char* type = "WB") {
  return {{"base", base}, {"size", size}, {"type", type}};
}

// Each value breaks one rule and keeps close to the others. 0x800 is a power of two but smaller
// than a page; 0x9F000 is page aligned but falls inside the 16 KB byte that starts at 0x9C000;
// 0x100100000 is above 4 GB but only 1 MB aligned; 0x80000000 is 8 MB aligned but only 2 GB.
const Refusal kRefusals[] = {
    {"UnknownKey", {{"variables", json::array()}}, "variables"},
    {"SizeNotAPowerOfTwo", {{"variable", {Pair("0x0", "0x3000")}}}, "variable[0].size"},
    {"SizeBelowAPage", {{"variable", {Pair("0x0", "0x800")}}}, "variable[0].size"},
    {"BaseNotAMultipleOfTheSize", {{"variable", {Pair("0x1000", "0x2000")}}}, "variable[0]: base 0x1000"},
    {"NinePairs",
     {{"variable", json::array({Pair("0x0", "0x1000"), Pair("0x0", "0x1000"), Pair("0x0", "0x1000"),
                                Pair("0x0", "0x1000"), Pair("0x0", "0x1000"), Pair("0x0", "0x1000"),
                                Pair("0x0", "0x1000"), Pair("0x0", "0x1000"), Pair("0x0", "0x1000")})}},
     "at most 8"},
    {"UnknownType", {{"variable", {Pair("0x0", "0x1000", "WX")}}}, "variable[0].type"},
    {"TypeAsANumber", {{"fixed", {{{"base", 0}, {"end", "0x10000"}, {"type", 6}}}}}, "fixed[0].type"},
    {"FixedOffAByteBoundary",
     {{"fixed", {{{"base", "0x1000"}, {"end", "0x10000"}, {"type", "UC"}}}}},
     "fixed-range byte boundaries"},
    {"FixedEndOffAByteBoundary",
     {{"fixed", {{{"base", "0x80000"}, {"end", "0x9F000"}, {"type", "UC"}}}}},
     "fixed-range byte boundaries"},
    {"FixedBeyondOneMegabyte",
     {{"fixed", {{{"base", "0xF0000"}, {"end", "0x101000"}, {"type", "UC"}}}}},
     "fixed[0]: needs"},
    {"Tom2NotEightMegabyteAligned", {{"tom2", "0x100100000"}}, "tom2"},
    {"Tom2BelowFourGigabytes", {{"tom2", "0x80000000"}}, "tom2"},
    {"SyscfgUnknownBit", {{"syscfg", {{"tom2_force", true}}}}, "tom2_force"},
    {"DefaultTypeAlsoGivenAsAnMsr", {{"default_type", "UC"}}, "both \"mtrrs\" and \"msrs\""},
};

INSTANTIATE_TEST_SUITE_P(Cases, BoardMtrrsRefused, testing::ValuesIn(kRefusals),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
