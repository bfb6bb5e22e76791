// Board JSON: CPUID tables by family and model, processors and the BSP,
// MSRs for all or one processor, Setup and HOB forms, PCI registers, the
// errors a wrong board or an unreadable file gets, and the boards the
// project ships.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/efi/cpu_info_hob.h"
#include "sim/board/board.h"
#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/machine/machine.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;
using sim::board::Board;
using sim::board::BoardError;
using sim::board::LoadBoard;

// The smallest valid board. Without a "processors" key it has one processor, which is the BSP.
json MinimalBoard(const char* family, const char* model) {
  return {{"name", "test"}, {"cpu", {{"family", family}, {"model", model}}}};
}

// A family and model as a board writes them, with the CPUID values the loader has to derive from
// them.
struct SignatureCase {
  const char* family;
  const char* model;
  uint32_t signature;  // CPUID 1 EAX
  bool family15hModel6x;
  uint8_t packageType;
};

class CpuidSignature : public testing::TestWithParam<SignatureCase> {};

// Checks the encoding in leaf 1, and in leaf 80000001h the bits the driver tests, along with the
// package type in EBX bits 31:28.
TEST_P(CpuidSignature, EncodesFamilyModelAndPackageType) {
  const SignatureCase& c = GetParam();
  Board b = LoadBoard(MinimalBoard(c.family, c.model));
  const sim::CpuidTable& t = b.processors.at(0).cpuid;
  EXPECT_EQ(t.Query(1, 0).eax, c.signature);
  // The driver's family test reads CPUID 80000001h EAX.
  const uint32_t ext = t.Query(0x80000001, 0).eax;
  // The mask keeps extended family, extended model and base family, and drops base model and
  // stepping. 0x00660FB0 becomes 0x00660F00 and matches; 0x00800F11 becomes 0x00800F00 and does
  // not.
  EXPECT_EQ((ext & 0x0FFF0F00) == 0x00660F00, c.family15hModel6x);
  EXPECT_EQ(t.Query(0x80000001, 0).ebx >> 28, c.packageType);
}

// Family 17h is Fh plus extended family 8, and model 31h splits into extended model 3 and base
// model 1, which gives 0x00830F10. The lowest digit is the stepping, which the board does not
// state: it comes with the model.
INSTANTIATE_TEST_SUITE_P(Models, CpuidSignature,
                         testing::Values(SignatureCase{"0x17", "0x01", 0x00800F11, false, 2},
                                         SignatureCase{"0x17", "0x31", 0x00830F10, false, 2},
                                         SignatureCase{"0x17", "0x71", 0x00870F10, false, 0},
                                         SignatureCase{"0x15", "0x60", 0x00660F01, true, 2},
                                         SignatureCase{"0x15", "0x6B", 0x00660FB0, true, 0}));

// Some leaves depend on the processor or the processor count, some are the same everywhere, and
// some the board overrides for all or for one. Three processors with APIC ids 0, 6 and 9 keep the
// id, the index and the count apart.
TEST(BoardCpuid, PerProcessorLeavesBrandAndOverrides) {
  json j = MinimalBoard("0x17", "0x01");
  j["processors"] = json::array(
      {json{{"apic_id", 0}, {"bsp", true}}, json{{"apic_id", 6}},
       json{{"apic_id", 9},
            {"cpuid",
             json::array({json{{"leaf", "0x80000007"}, {"eax", 0}, {"ebx", 0}, {"ecx", 0}, {"edx", 0}}})}}});
  // This top-level list applies to every processor, while the one inside the third entry applies
  // to that processor alone.
  j["cpuid"] =
      json::array({json{{"leaf", "0xB"}, {"subleaf", 1}, {"eax", 1}, {"ebx", 2}, {"ecx", 3}, {"edx", 4}}});
  j["simulated_processor_answer"] = "0x1234";
  Board b = LoadBoard(j);
  ASSERT_EQ(b.processors.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const sim::CpuidTable& t = b.processors[i].cpuid;
    // EBX bits 31:24 hold the processor's own APIC id, while bits 23:16 hold the number of
    // processors, the same on all three.
    EXPECT_EQ(t.Query(1, 0).ebx >> 24, b.machine.processors[i].apicId);
    EXPECT_EQ(t.Query(1, 0).ebx >> 16 & 0xFF, 3u);
    // EDX bit 28 is the multi-processor flag, set here because there are three.
    EXPECT_NE(t.Query(1, 0).edx & (1u << 28), 0u);
    // This field holds the count minus one: 2 for three processors.
    EXPECT_EQ(t.Query(0x80000008, 0).ecx & 0xFF, 2u);
    std::string brand;
    // Each register gives four characters, lowest byte first; c_str() below drops the NUL padding
    // before the comparison.
    for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
      cpu::CpuidRegisters r = t.Query(leaf, 0);
      for (uint32_t w : {r.eax, r.ebx, r.ecx, r.edx}) {
        for (int k = 0; k < 4; ++k) brand.push_back(static_cast<char>(w >> (8 * k)));
      }
    }
    EXPECT_EQ(std::string(brand.c_str()), sim::board::kBrandString);
    // The override is keyed by leaf and subleaf together, so subleaf 1 changes and subleaf 0 keeps
    // its zero.
    EXPECT_EQ(t.Query(0xB, 1).ecx, 3u);
    EXPECT_EQ(t.Query(0xB, 0).ecx, 0u);
    EXPECT_EQ(t.simulated_processor_answer(), 0x1234);
  }
  // Hardware P-states (80000007h EDX bit 7) unless the processor's own leaf says otherwise.
  EXPECT_NE(b.processors[0].cpuid.Query(0x80000007, 0).edx & 0x80, 0u);
  // An override replaces the whole leaf, so all of EDX is zero and not just the P-state bit.
  EXPECT_EQ(b.processors[2].cpuid.Query(0x80000007, 0).edx, 0u);
  // One processor: no multi-processor flag.
  EXPECT_EQ(LoadBoard(MinimalBoard("0x17", "0x01")).processors[0].cpuid.Query(1, 0).edx & (1u << 28), 0u);
}

// Values come in layers: the defaults of the family, then the board's "msrs" for every processor,
// then a processor's own. Both hexadecimal strings and plain numbers are accepted as values.
TEST(BoardMsrs, DefaultsPerFamilyWithOverridesForAllAndOne) {
  json j = MinimalBoard("0x15", "0x60");
  j["processors"] = {{"count", 2}};
  j["msrs"] = {{"0xC0010064", "0x8000000000001234"}, {"0xC0010015", 0x11}};
  Board b = LoadBoard(j);
  EXPECT_EQ(b.processors[0].msrs.at(0xC0010064), 0x8000000000001234u);
  EXPECT_EQ(b.processors[1].msrs.at(0xC0010015), 0x11u);
  // Register 0xC001001F belongs to the family 15h defaults; the family 17h board at the end must
  // not have it.
  EXPECT_EQ(b.processors[0].msrs.count(0xC001001F), 1u);
  // Bit 8 of the APIC base register marks the BSP. With only a count given, the first processor
  // becomes the BSP and the second has the bit clear.
  EXPECT_EQ(b.processors[0].msrs.at(0x1B) & 0x100, 0x100u);
  EXPECT_EQ(b.processors[1].msrs.at(0x1B) & 0x100, 0u);

  json one = MinimalBoard("0x17", "0x01");
  one["processors"] = json::array(
      {json{{"apic_id", 0}, {"bsp", true}}, json{{"apic_id", 1}, {"msrs", {{"0xC0010114", "0x18"}}}}});
  Board b17 = LoadBoard(one);
  // The value given for the second processor must not reach the first, which keeps the default of
  // zero.
  EXPECT_EQ(b17.processors[0].msrs.at(0xC0010114), 0u);
  EXPECT_EQ(b17.processors[1].msrs.at(0xC0010114), 0x18u);
  EXPECT_EQ(b17.processors[0].msrs.count(0xC001001F), 0u);
}

// One form of the "setup" key and the variable it has to produce. If `present` is false, the size
// and bytes are not looked at.
struct SetupCase {
  const char* name;
  json setup;  // null: the key is left out
  // Decides whether the key is written at all. With true the board has no "setup" key and gets the
  // default variable; with false and a null `setup` the key is there as JSON null and the variable
  // is left out.
  bool leaveOut;
  bool present;
  size_t size;
  // Pairs of offset and expected value; just these bytes are compared.
  std::vector<std::pair<size_t, uint8_t>> bytes;
};

class BoardSetup : public testing::TestWithParam<SetupCase> {};

// Finds the variable by name and vendor together, because a variable is identified by both.
TEST_P(BoardSetup, BuildsTheSetupVariableUnderItsVendor) {
  const SetupCase& c = GetParam();
  json j = MinimalBoard("0x17", "0x01");
  if (!c.leaveOut) j["setup"] = c.setup;
  Board b = LoadBoard(j);
  const sim::fw::VariableConfig* setup = nullptr;
  for (const auto& v : b.firmware.variables) {
    if (v.name == sim::board::kSetupName && v.vendor == sim::board::kSetupVendorGuid) setup = &v;
  }
  ASSERT_EQ(setup != nullptr, c.present);
  // The absent case ends here, before the null pointer would be used.
  if (!c.present) return;
  EXPECT_EQ(setup->data.size(), c.size);
  EXPECT_EQ(setup->attributes, sim::board::kSetupAttributes);
  for (const auto& [offset, value] : c.bytes) EXPECT_EQ(setup->data.at(offset), value) << offset;
}

// Giving "bytes" starts from zeros and not from the default contents: offset 0x51 is 1 by default
// but 0 in the Bytes case, while the size stays 406. SizeAndBytes writes offset 0x5F, the last one
// inside a size of 0x60.
INSTANTIATE_TEST_SUITE_P(
    Forms, BoardSetup,
    testing::Values(SetupCase{"Default", nullptr, true, true, 406, {{0x50, 1}, {0x51, 1}, {0x4E, 0}}},
                    SetupCase{"Absent", nullptr, false, false, 0, {}},
                    SetupCase{"Bytes",
                              json{{"bytes", {{"0x50", 0}, {"0x56", 7}}}},
                              false,
                              true,
                              406,
                              {{0x50, 0}, {0x51, 0}, {0x56, 7}}},
                    SetupCase{"Size", json{{"size", 16}}, false, true, 16, {{0, 0}, {15, 0}}},
                    SetupCase{"SizeAndBytes",
                              json{{"size", 0x60}, {"bytes", {{"0x5F", "0xAB"}}}},
                              false,
                              true,
                              0x60,
                              {{0x5F, 0xAB}}}),
    [](const testing::TestParamInfo<SetupCase>& info) { return std::string(info.param.name); });

// Goes from the default HOB list through a deliberately odd one to the two ways of leaving HOBs
// out.
TEST(BoardHobs, CpuInfoHobDefaultsBootModeOtherHobsAndMalformedForms) {
  json j = MinimalBoard("0x17", "0x01");
  j["processors"] = {{"count", 3}};
  Board plain = LoadBoard(j);
  ASSERT_EQ(plain.firmware.hobs.guidHobs.size(), 1u);
  const auto& cpu = plain.firmware.hobs.guidHobs[0];
  EXPECT_EQ(cpu.name, CPU_INFO_HOB_GUID);
  // A fixed part of 53 bytes and 31 more for each processor: 53 + 93 = 146 for three.
  EXPECT_EQ(cpu.data.size(), 53u + 31u * 3u);
  EXPECT_EQ(cpu.data[0], 3);
  EXPECT_EQ(cpu.data[2], 3);
  EXPECT_TRUE(plain.firmware.hobs.present);
  EXPECT_TRUE(plain.firmware.hobs.endMarker);

  // The loader has to accept these forms, so that a scenario can show the driver a damaged list: a
  // CPU HOB of 40 bytes where three processors need 146, a stated length of zero, and no end
  // marker.
  j["hobs"] = {
      {"boot_mode", "0x12"},
      {"cpu_info", {{"size", 40}, {"bytes", {{"0", 9}}}, {"length_override", 0}}},
      {"guid_hobs", json::array({json{{"name", "11111111-2222-3333-4444-555555555555"}, {"bytes", {1, 2}}}})},
      {"end_marker", false}};
  Board odd = LoadBoard(j);
  EXPECT_EQ(odd.firmware.hobs.bootMode, 0x12u);
  EXPECT_FALSE(odd.firmware.hobs.endMarker);
  // The CPU HOB comes first and the ones from "guid_hobs" follow it.
  ASSERT_EQ(odd.firmware.hobs.guidHobs.size(), 2u);
  EXPECT_EQ(odd.firmware.hobs.guidHobs[0].data.size(), 40u);
  EXPECT_EQ(odd.firmware.hobs.guidHobs[0].data[0], 9);
  // A length of zero is an override like any other and must not be confused with having none.
  EXPECT_EQ(odd.firmware.hobs.guidHobs[0].lengthOverride, std::optional<uint16_t>(0));
  EXPECT_EQ(odd.firmware.hobs.guidHobs[1].data, std::vector<uint8_t>({1, 2}));

  // Null for "cpu_info" removes that one HOB and keeps the list; null for "hobs" below removes the
  // list itself. Each assignment replaces the whole section, so the extra HOB from before is gone
  // too.
  j["hobs"] = {{"cpu_info", nullptr}};
  EXPECT_TRUE(LoadBoard(j).firmware.hobs.guidHobs.empty());
  j["hobs"] = nullptr;
  EXPECT_FALSE(LoadBoard(j).firmware.hobs.present);
}

// Sets the remaining firmware and timing keys in one board and checks that each reaches its own
// field in the right unit.
TEST(BoardFirmware, PcdProtocolsFaultsAndTiming) {
  json j = MinimalBoard("0x17", "0x01");
  // The keys are token numbers in decimal text, so "666" is token 666; values may be strings or
  // numbers.
  j["pcd"] = {{"666", "0x1000"}, {"5", 1}};
  j["protocols"] = {
      {"smm_communication", false},
      {"ready_to_lock", true},
      {"pci_io", json::array({json{{"bus", 0}, {"device", 3}, {"function", 1}, {"interrupt_line", 11}}})}};
  // The memory type is given by its enumerator name and turned into the enumeration value.
  j["allocation_faults"] = {{"fail_nth", 3}, {"fail_every_of_type", "EfiACPIMemoryNVS"}};
  j["timing"] = {{"tsc_hz", 2000000000}, {"time_limit_us", 50}};
  j["processors"] =
      json::array({json{{"apic_id", 0}, {"bsp", true}}, json{{"apic_id", 1}, {"answers", false}},
                   json{{"apic_id", 2}, {"answers_late_us", 30}}});
  Board b = LoadBoard(j);
  EXPECT_EQ(b.firmware.pcd.at(666), 0x1000u);
  EXPECT_EQ(b.firmware.pcd.at(5), 1u);
  EXPECT_FALSE(b.firmware.protocols.smmCommunication);
  EXPECT_TRUE(b.firmware.protocols.readyToLock);
  ASSERT_EQ(b.firmware.protocols.pciIo.size(), 1u);
  EXPECT_EQ(b.firmware.protocols.pciIo[0].interruptLine, 11);
  EXPECT_EQ(b.firmware.allocationFaults.failNth, std::optional<uint64_t>(3));
  EXPECT_EQ(b.firmware.allocationFaults.failEveryOfType, std::optional<EFI_MEMORY_TYPE>(EfiACPIMemoryNVS));
  EXPECT_EQ(b.machine.timing.tscHz, 2000000000u);
  // Boards give microseconds and the machine counts picoseconds: 50 us is 50,000,000 ps. The late
  // answer of 30 us below is converted the same way.
  EXPECT_EQ(b.machine.timing.timeLimitPs, 50'000'000u);
  EXPECT_FALSE(b.machine.processors[1].answers);
  EXPECT_EQ(b.machine.processors[2].sipiDelayPs, 30'000'000u);
}

// True means the same as leaving the key out, and false gives an empty list, so low memory starts
// as zeros. Anything that is not a boolean is refused.
TEST(BoardLowMemory, PreloadedByDefaultZerosOnRequest) {
  const std::vector<sim::LowMemoryRange> defaults{sim::kMailboxPreload, sim::kTrampolinePreload};
  json j = MinimalBoard("0x17", "0x01");
  EXPECT_EQ(LoadBoard(j).machine.lowMemoryPreload, defaults);
  j["low_memory_preload"] = true;
  EXPECT_EQ(LoadBoard(j).machine.lowMemoryPreload, defaults);
  j["low_memory_preload"] = false;
  EXPECT_TRUE(LoadBoard(j).machine.lowMemoryPreload.empty());
  j["low_memory_preload"] = "off";
  EXPECT_THROW(LoadBoard(j), BoardError);
}

// LoadBoard only describes the hardware; ApplyBoard puts the values into the machine's devices and
// processors. They are read back directly, without running any code on the machine.
TEST(BoardApply, SetsCpuidMsrsPciAndInternalRegistersOnTheMachine) {
  json j = MinimalBoard("0x15", "0x60");
  j["processors"] = {{"count", 2}};
  j["pci"] = json::array(
      {json{{"bus", 0}, {"device", 8}, {"function", 0}, {"offset", "0x48"}, {"value", "0x1000"}}});
  j["internal_registers"] = {{"0xC0018000", "0x4"}};
  j["cmos"] = {{"0x84", "0x02"}};
  Board b = LoadBoard(j);
  // The machine is constructed from the board's machine settings first, because ApplyBoard needs
  // its processors to exist.
  sim::Machine machine(b.machine);
  sim::board::ApplyBoard(b, machine);
  EXPECT_EQ(machine.processor(1).cpuid.Query(1, 0).ebx >> 24, 1u);
  EXPECT_EQ(machine.processor(1).msrs.Peek(0xC0010064), b.processors[1].msrs.at(0xC0010064));
  // Peek returns an optional, so a register that was never set is told apart from one holding
  // zero.
  EXPECT_EQ(machine.devices().pci.Peek({0, 8, 0}, 0x48), std::optional<uint32_t>(0x1000));
  // Family 15h: the core count register (device 18h function 0, 60h bits 20:16) says two.
  EXPECT_EQ(machine.devices().pci.Peek({0, 0x18, 0}, 0x60), std::optional<uint32_t>(1u << 16));
  EXPECT_EQ(machine.devices().internal.value(0xC0018000), 4u);
  EXPECT_EQ(machine.devices().cmos.byte(0x84), 2);
}

// A patch that breaks one rule of the format, and a piece of the message that has to name it.
struct ErrorCase {
  const char* name;
  json patch;  // merged into a minimal board
  const char* message;
};

class BoardErrors : public testing::TestWithParam<ErrorCase> {};

// Merging changes only the keys in the patch, so everything else on the board stays valid and the
// error can come from the patch alone. Arrays in a patch replace the old value whole.
TEST_P(BoardErrors, RefusesWithAMessageNamingTheProblem) {
  const ErrorCase& c = GetParam();
  json j = MinimalBoard("0x17", "0x01");
  j.merge_patch(c.patch);
  try {
    LoadBoard(j);
    ADD_FAILURE() << "accepted " << j.dump();
  } catch (const BoardError& e) {
    EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
  }
}

// Several cases sit just past a limit: 17 processors where 16 are allowed, and PCI device 32 where
// numbers end at 31. Byte 8 of a 4-byte variable is refused rather than making it grow. A list of
// processors has to mark its BSP, even with one entry, while the count form needs no mark.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardErrors,
    testing::Values(
        ErrorCase{"UnknownKey", {{"procesors", 2}}, "unknown key \"procesors\""},
        ErrorCase{"UnknownModel", {{"cpu", {{"model", "0x99"}}}}, "no simulated model"},
        ErrorCase{"DuplicateApicId",
                  {{"processors", json::array({json{{"apic_id", 1}, {"bsp", true}}, json{{"apic_id", 1}}})}},
                  "twice"},
        ErrorCase{
            "NoBsp", {{"processors", json::array({json{{"apic_id", 1}}})}}, "exactly one must be the BSP"},
        ErrorCase{"TooMany", {{"processors", {{"count", 17}}}}, "above 16"},
        ErrorCase{"BadNumber", {{"msrs", {{"0x10", "0xZZ"}}}}, "expected a non-negative integer"},
        ErrorCase{
            "BadGuid", {{"hobs", {{"guid_hobs", json::array({json{{"name", "nope"}}})}}}}, "not a GUID"},
        ErrorCase{"BadMemoryType",
                  {{"allocation_faults", {{"fail_every_of_type", "EfiNothing"}}}},
                  "no memory type"},
        ErrorCase{"PciDevice",
                  {{"pci", json::array({json{
                               {"bus", 0}, {"device", 32}, {"function", 0}, {"offset", 0}, {"value", 0}}})}},
                  "pci.device"},
        ErrorCase{"SetupBytePastSize", {{"setup", {{"size", 4}, {"bytes", {{"8", 1}}}}}}, "past \"size\""}),
    [](const testing::TestParamInfo<ErrorCase>& info) { return std::string(info.param.name); });

// Board and scenario files that cannot be read or are not JSON, refused
// with the file named.
struct FileCase {
  // Used in both the test's name and the temporary file's name, so the cases do not share a file.
  const char* name;
  bool scenario;         // a scenario file, else a board file
  const char* contents;  // null: no file at all
  const char* message;
};

class UnreadableFiles : public testing::TestWithParam<FileCase> {};

// Both loaders have to report a missing file and broken JSON as a BoardError, with the reason and
// the full path in the message.
TEST_P(UnreadableFiles, AreRefusedNamingTheFile) {
  const FileCase& c = GetParam();
  const std::string path = testing::TempDir() + "/bootcpu_board_test_" + c.name + ".json";
  // Clears what an earlier run may have left, since the missing-file cases rely on there being no
  // file. Removing a file that does not exist is not an error.
  std::filesystem::remove(path);
  // The stream is a temporary and closes at the end of this statement, so the contents are on disk
  // before the loader opens the file.
  if (c.contents != nullptr) std::ofstream(path) << c.contents;
  try {
    if (c.scenario) {
      sim::scenario::LoadScenarioFile(path, SourcePath("boards"));
    } else {
      sim::board::LoadBoardFile(path);
    }
    ADD_FAILURE() << "accepted " << path;
  } catch (const BoardError& e) {
    const std::string what = e.what();
    EXPECT_NE(what.find(c.message), std::string::npos) << what;
    EXPECT_NE(what.find(path), std::string::npos) << what;
  }
  std::filesystem::remove(path);
}

// The broken files are JSON cut off in the middle; "parse_error" is part of the JSON library's own
// message, which has to be passed on.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadableFiles,
    testing::Values(FileCase{"MissingBoard", false, nullptr, "cannot read board file"},
                    FileCase{"MissingScenario", true, nullptr, "cannot read scenario file"},
                    FileCase{"BrokenBoard", false, "{\"name\": ", "parse_error"},
                    FileCase{"BrokenScenario", true, "[1, 2", "parse_error"}),
    [](const testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

// Loads every board in the boards directory, so an invalid one fails the test, then gathers which
// shapes occur and checks that the needed ones are among them. Removing or changing a board can
// fail this test even if the board itself is valid.
TEST(ShippedBoards, CoverTheFamiliesProcessorCountsAndShapesThatAreAskedFor) {
  std::map<std::string, Board> boards;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("boards"))) {
    if (entry.path().extension() != ".json") continue;
    boards.emplace(entry.path().stem().string(), sim::board::LoadBoardFile(entry.path().string()));
  }
  std::set<size_t> f17Counts;
  std::set<uint8_t> f15PackageTypes;
  bool bspNotLowest = false, gaps = false, setupAbsent = false, setupPresent = false;
  for (const auto& [name, b] : boards) {
    // A board's name has to equal its file name without the extension.
    EXPECT_EQ(b.name, name);
    const auto& ps = b.machine.processors;
    if (b.model.family == 0x17) f17Counts.insert(ps.size());
    // Package types are gathered from four-processor boards alone, so a family 15h board of
    // another size does not count towards the two types required below.
    if (b.model.family == 0x15 && ps.size() == 4) f15PackageTypes.insert(b.model.packageType);
    // Starts at the largest possible id, so that the first processor always lowers or equals it.
    uint8_t lowest = 0xFF, bsp = 0;
    for (const auto& p : ps) {
      lowest = std::min(lowest, p.apicId);
      if (p.bsp) bsp = p.apicId;
    }
    bspNotLowest = bspNotLowest || bsp != lowest;
    // Compares neighbours in list order: ids 0, 1, 4 have a gap because 4 is not 1 + 1. A board
    // with one processor has no pair to compare.
    for (size_t i = 1; i < ps.size(); ++i) gaps = gaps || ps[i].apicId != ps[i - 1].apicId + 1;
    bool setup = false;
    for (const auto& v : b.firmware.variables) setup = setup || v.name == sim::board::kSetupName;
    (setup ? setupPresent : setupAbsent) = true;
  }
  // Each of these sizes needs at least one family 17h board; other sizes may exist as well.
  for (size_t n : {1u, 4u, 8u, 16u}) EXPECT_EQ(f17Counts.count(n), 1u) << n;
  EXPECT_EQ(f15PackageTypes.count(2), 1u);
  // Together with the line before: type 2 and at least one other type.
  EXPECT_GE(f15PackageTypes.size(), 2u);
  EXPECT_TRUE(bspNotLowest);
  EXPECT_TRUE(gaps);
  EXPECT_TRUE(setupAbsent);
  EXPECT_TRUE(setupPresent);
  // The default scenario boots the default board: family 17h, four processors.
  sim::scenario::Scenario def =
      sim::scenario::LoadScenarioFile(SourcePath("scenarios/default.json"), SourcePath("boards"));
  EXPECT_EQ(def.board.model.family, 0x17);
  EXPECT_EQ(def.board.machine.processors.size(), 4u);
}

}  // namespace
}  // namespace bootcpu_test
