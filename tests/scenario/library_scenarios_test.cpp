// The shipped scenarios of the constructor chain's shared libraries, on both
// families: S3 tables closed, missing or broken at ready-to-boot, private
// data and heap list adopted from another module, the configuration-window
// check on simulated and physical processors, the heap-block HOBs listed,
// and the destructor after a failed initialisation; plus the board and step
// keys that script them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/json_values.h"
#include "sim/report/report.h"
#include "sim/report/text.h"
#include "tests/scenario/report_json.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;
using Lines = std::vector<std::string>;

// The tests compare exact line sequences, so they look at this one debug channel and leave output
// from other channels out of the comparison.
constexpr char kS3Channel[] = "0x4000000000000";
// The newline is part of each expected line, because the recorded texts are compared whole.
constexpr char kAllocationLine[] = "OrvS3LibPrivateData allocation\n";
constexpr char kCloseLine[] = "OrvS3SaveCloseTableCallBack\n";
constexpr char kNoTableLine[] = "mOrvS3LibPrivateData is NULL\n";
constexpr char kSignatureLine[] = "OrvS3Lib table Signature check fail\n";
constexpr char kBoundaryLine[] = "OrvS3Lib table boundary check fail\n";

// On a simulated processor such a code shows up as a write to port 0x80 and the boot continues; on
// a physical one it is also the code of the fatal stop that ends the run.
constexpr uint64_t kStopSignature = 0x00090681;
constexpr uint64_t kStopBoundary = 0x00090686;
constexpr uint64_t kStopMmioConfig = 0x00090878;

// The hand-off message: header GUID 5C4061F0-D051-4F43-BC23-5E5E89B3CEC0,
// length 16, function 1, 0, then the private data's address.
constexpr char kSmmHeader[] =
    "f061405c51d0434fbc235e5e89b3cec0"
    "1000000000000000"
    "01000000"
    "00000000";
// 16 bytes of GUID, 8 of length, 4 of function, 4 of zeros and 8 of address make 40. The length
// field says 16 because it counts only what follows it: 4 + 4 + 8.
constexpr size_t kSmmMessageBytes = 40;
// The table the s3_table step builds by default: end offset 0x200, marker at 0x1000.
constexpr size_t kEndOffset = 0x200;
// The marker is the last thing in the table, so the size is its offset plus its 4 bytes: 0x1000 +
// 4 = 0x1004, or 4100.
constexpr uint64_t kDefaultTableBytes = 0x1004;

// The runtime-services pool of a boot that creates the private data: the
// constructor chain's 32-byte buffer, the 16-byte private data and the node
// of the one kind-8 heap block (0x20 + 3 bytes).
constexpr uint64_t kUnusedBufferBytes = 32;
// This comes to 32 + 16 + 32 + 3 = 83 bytes in three allocations, which is why the heap list test
// also expects a count of 3.
constexpr uint64_t kRuntimeBytes = kUnusedBufferBytes + 16 + 0x20 + 3;
// The boot-services nodes of the libraries boards' heap blocks: 4, 0 and 2 data bytes.
constexpr uint64_t kBootNodeBytes = (0x20 + 4) + 0x20 + (0x20 + 2);
// Together with kBootNodeBytes (36 + 32 + 34 = 102) this is what disappears from the boot-services
// pool when the driver adopts a heap list and builds no nodes itself.
constexpr uint64_t kBootNodes = 3;

// The lines keep the order of the report, so comparing the result with a Lines value checks order,
// number and text at once.
Lines S3Lines(const json& r) {
  return DebugTexts(r, kS3Channel);
}

// The port is matched as text and must be spelt as in the report, while the values are parsed to
// numbers. Repeated writes are all kept, in order, so an exact comparison also proves that a code
// was written only once.
std::vector<uint64_t> PortWrites(const json& r, const char* port) {
  std::vector<uint64_t> values;
  for (const json& w : r["io"]) {
    if (w["port"] == port) values.push_back(HexValue(w["value"]));
  }
  return values;
}

std::vector<uint64_t> PostCodes(const json& r) {
  return PortWrites(r, "0x80");
}

// Little-endian hex of a 64-bit value, as the report writes bytes.
std::string LittleEndian(uint64_t value) {
  // The lowest byte is written first: 0x12345678 gives "7856341200000000". The small buffer holds
  // two hex digits and the terminating null.
  std::string s;
  char byte[3];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>((value >> (8 * i)) & 0xFF));
    s += byte;
  }
  return s;
}

// A pool type that was never used has no entry in the report, and indexing a const json object
// with an absent key is undefined, so such a type reads as zeros instead. The result is a
// reference, either into `r` or to the static fallback, so `r` must outlive its use.
const json& ByType(const json& r, const char* type) {
  static const json kNone = {{"count", 0}, {"bytes", 0}, {"never_freed_count", 0}, {"never_freed_bytes", 0}};
  const json& byType = r["allocations"]["by_type"];
  return byType.contains(type) ? byType[type] : kNone;
}

// Gives the names of the accesses to one token in the order they happened. That order tells
// creation from adoption: "Get64" then "Set64" on token 666 means the driver found nothing and
// published its own data, a lone "Get64" that it published nothing.
std::vector<std::string> PcdAccesses(const json& r, uint64_t token) {
  std::vector<std::string> out;
  for (const json& a : r["pcd"]) {
    if (a["token"] == token) out.push_back(a["member"].get<std::string>());
  }
  return out;
}

// Answers whether the driver itself installed the protocol; a heap list that another module
// provides is in the report but must not be found here.
bool DriverInstalled(const json& r, const char* name) {
  for (const json& p : InstalledProtocols(r)) {
    if (p["name"] == name) return true;
  }
  return false;
}

class Families : public testing::TestWithParam<std::string> {
 protected:
  // The family is the prefix of the scenario name: for "f17h", Run("s3-no-table") loads
  // "f17h-s3-no-table". A scenario used here must therefore be shipped for both families.
  json Run(const std::string& scenario) { return RunShippedScenario(GetParam() + "-" + scenario).report; }
};

// The parameter itself becomes the suffix of the test name, so a value added here may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Both, Families, testing::Values("f17h", "f15h"),
                         [](const auto& info) { return info.param; });

TEST_P(Families, AGoodTableIsTerminatedHandedToSmmAndFreedAtReadyToBoot) {
  const json r = Run("s3-good-table");
  // Checked with ASSERT because the rest reads results that an aborted boot may not have.
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(S3Lines(r), (Lines{kAllocationLine, kCloseLine}));
  EXPECT_TRUE(PostCodes(r).empty());

  const json& s3 = r["s3_library"];
  const json& data = s3["private_data"];
  ASSERT_TRUE(data.is_object());
  EXPECT_EQ(data["ready_to_lock"], 1) << "the install step reached the armed notification";
  EXPECT_EQ(data["table_handed_off"], 1);
  ASSERT_EQ(s3["tables"].size(), 1u);
  const json& table = s3["tables"][0];
  // The address that the table step returned ties the three views together: the step's output, the
  // list of tables and the pointer in the private data must all name the same table.
  EXPECT_EQ(table["address"], r["steps"][1]["out"]["table"]);
  EXPECT_EQ(data["table"], table["address"]);
  EXPECT_TRUE(table["freed"].get<bool>());
  EXPECT_EQ(table["at_end_offset"], "0xffff");
  // The bytes are a hex string with two characters each, so offset 0x200 starts at character
  // 0x400, and four characters cover the two terminator bytes.
  EXPECT_EQ(table["bytes"].get<std::string>().substr(2 * kEndOffset, 4), "ffff");
  EXPECT_EQ(table["signature"], "0x5433534f");

  ASSERT_EQ(r["smm_communication"].size(), 1u);
  const json& message = r["smm_communication"][0];
  EXPECT_EQ(message["size"], kSmmMessageBytes);
  // The message carries the address of the private data, not that of the table; the receiver has
  // to reach the table through it.
  EXPECT_EQ(message["bytes"], std::string(kSmmHeader) + LittleEndian(HexValue(data["address"])));
  EXPECT_EQ(PcdAccesses(r, 666), (std::vector<std::string>{"Get64", "Set64"}));
  EXPECT_EQ(PcdAccesses(r, 667), (std::vector<std::string>{"Get64"}));

  // Against the same board without a table: one more boot-services block,
  // the table, and it was given back.
  const json none = Run("s3-no-table");
  // Subtracting the run without a table leaves the table as the only difference, so the test needs
  // no absolute figures for the boot-services pool and holds when unrelated allocations change.
  EXPECT_EQ(ByType(r, "EfiBootServicesData")["count"],
            ByType(none, "EfiBootServicesData")["count"].get<int>() + 1);
  EXPECT_EQ(ByType(r, "EfiBootServicesData")["bytes"],
            ByType(none, "EfiBootServicesData")["bytes"].get<uint64_t>() + kDefaultTableBytes);
  // The number of blocks never freed must be equal in both runs although one more was allocated,
  // which proves that the table was released.
  EXPECT_EQ(ByType(r, "EfiBootServicesData")["never_freed_count"],
            ByType(none, "EfiBootServicesData")["never_freed_count"]);
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["bytes"], kRuntimeBytes);

  const std::string text = sim::report::RenderText(r);
  ExpectContains(text, {"table " + table["address"].get<std::string>() + " (4100 bytes, as freed)",
                        "ready_to_lock 1, table_handed_off 1"});
}

// The close callback runs at ready-to-boot even when no table was registered. It then reports the
// null pointer and returns without a stop code or a hand-off.
TEST_P(Families, ReadyToBootWithoutATableGivesTheTwoLinesOnly) {
  const json r = Run("s3-no-table");
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(S3Lines(r), (Lines{kAllocationLine, kCloseLine, kNoTableLine}));
  EXPECT_TRUE(r["smm_communication"].empty());
  EXPECT_TRUE(PostCodes(r).empty());
  EXPECT_EQ(r["s3_library"]["private_data"]["table_handed_off"], 0);
  EXPECT_EQ(PcdAccesses(r, 667), std::vector<std::string>{}) << "the buffer is read only at a table's close";
}

// The marker tells the two faults apart: the table with the wrong signature still holds an intact
// marker, while the other one reads 0x0 there.
struct BadTable {
  const char* scenario;
  uint64_t stop;
  const char* line;
  const char* marker;  // at the boundary offset of the table as left
};

class BadTables : public testing::TestWithParam<std::tuple<std::string, BadTable>> {};

// A simulated processor returns from the stop, so the diagnostic line follows the code. The table
// must still be rejected after that: no terminator, no free, no message and no read of token 667.
TEST_P(BadTables, OnASimulatedProcessorShowTheCodeAndAreNeitherClosedNorHandedOver) {
  const auto& [family, c] = GetParam();
  const json r = RunShippedScenario(family + "-" + c.scenario).report;
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(S3Lines(r), (Lines{kAllocationLine, kCloseLine, c.line}));
  EXPECT_EQ(PostCodes(r), std::vector<uint64_t>{c.stop});
  EXPECT_TRUE(r["smm_communication"].empty());
  const json& table = r["s3_library"]["tables"][0];
  EXPECT_FALSE(table["freed"].get<bool>());
  EXPECT_EQ(table["at_end_offset"], "0x0") << "no terminator";
  EXPECT_EQ(table["boundary_marker"], c.marker);
  EXPECT_EQ(r["s3_library"]["private_data"]["table_handed_off"], 0);
  EXPECT_EQ(PcdAccesses(r, 667), std::vector<std::string>{});
}

// Combine crosses two families with two faults, giving four tests. A further BadTable needs a
// shipped scenario for each family.
INSTANTIATE_TEST_SUITE_P(Both, BadTables,
                         testing::Combine(testing::Values("f17h", "f15h"),
                                          testing::Values(BadTable{"s3-bad-signature", kStopSignature,
                                                                   kSignatureLine, "0x1558844"},
                                                          BadTable{"s3-no-marker", kStopBoundary,
                                                                   kBoundaryLine, "0x0"})),
                         [](const auto& info) {
                           std::string name =
                               std::get<0>(info.param) + "_" + std::get<1>(info.param).scenario;
                           // Hyphens are not allowed in test names, so "f17h_s3-bad-signature"
                           // becomes "f17h_s3_bad_signature".
                           for (char& ch : name) ch = ch == '-' ? '_' : ch;
                           return name;
                         });

TEST(LibraryScenarios, AWrongSignatureOnAPhysicalProcessorStopsInTheNotification) {
  const json r = RunShippedScenario("f17h-s3-bad-signature-physical").report;
  ASSERT_EQ(r["end"]["kind"], "fatal_stop");
  EXPECT_EQ(HexValue(r["end"]["code"]), kStopSignature);
  // The entry point had already succeeded; the stop comes later, inside the step that signals
  // ready-to-boot.
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(r["steps"][1]["status"], sim::report::kStepDidNotReturn) << "ready-to-boot never returned";
  ASSERT_FALSE(PostCodes(r).empty());
  // Only the first write is compared, so it does not matter how often the stop writes its code.
  // The simulated case compares the whole list.
  EXPECT_EQ(PostCodes(r)[0], kStopSignature);
  EXPECT_EQ(S3Lines(r), (Lines{kAllocationLine, kCloseLine})) << "no line after a stop that does not return";
  EXPECT_TRUE(r["smm_communication"].empty());
}

// Covers the adopting path: with private data and a heap list already present, the driver must
// neither allocate, publish nor install its own, nor act on the other module's table at
// ready-to-boot.
TEST_P(Families, PublishedPrivateDataAndAnInstalledHeapListAreOnlyAdopted) {
  const json r = Run("libraries-shared");
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_TRUE(S3Lines(r).empty());
  EXPECT_EQ(PcdAccesses(r, 666), std::vector<std::string>{"Get64"}) << "read, never written";
  // No private data, no node: only the constructor chain's own buffer.
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["count"], 1);
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["bytes"], kUnusedBufferBytes);
  const json own = Run("s3-no-table");  // the same HOBs, listed by the driver
  // Compared with the driver's own run, three heap nodes are gone and the other module's table is
  // added: a net count of -2, and -102 + 4100 = +3998 bytes.
  EXPECT_EQ(ByType(r, "EfiBootServicesData")["count"],
            ByType(own, "EfiBootServicesData")["count"].get<uint64_t>() - kBootNodes + 1);
  EXPECT_EQ(
      ByType(r, "EfiBootServicesData")["bytes"],
      ByType(own, "EfiBootServicesData")["bytes"].get<uint64_t>() - kBootNodeBytes + kDefaultTableBytes);

  // The other module's data is untouched: no close-table notification of this
  // driver's handles its table.
  const json& data = r["s3_library"]["private_data"];
  EXPECT_EQ(data["ready_to_lock"], 1);
  EXPECT_EQ(data["table_handed_off"], 0);
  EXPECT_EQ(data["table"], r["s3_library"]["tables"][0]["address"]);
  EXPECT_FALSE(r["s3_library"]["tables"][0]["freed"].get<bool>());
  EXPECT_TRUE(r["smm_communication"].empty());

  EXPECT_FALSE(DriverInstalled(r, "HEAP_LIST_PROTOCOL"));
  const json& heap = r["heap_list"];
  ASSERT_TRUE(heap.is_object());
  EXPECT_EQ(heap["installed_by"], "other_module");
  // The nodes are the other module's two, not the four that the driver would build from the HOBs,
  // which shows that the list was left as found.
  ASSERT_EQ(heap["nodes"].size(), 2u);
  EXPECT_EQ(heap["nodes"][0]["data"], "a1a2");
  EXPECT_EQ(heap["nodes"][1]["data"], "b1");
}

// Expected strings as the report writes them. In the 16 header bytes, bytes 8 to 11 hold the data
// length and byte 12 the pool kind: "03000000" and "08" belong to the three data bytes "111213" in
// runtime-services memory. The header and 16 bytes of links make up the 0x20 in the size
// constants.
struct Node {
  const char* poolType;
  const char* header;
  const char* data;
};

TEST_P(Families, TheHeapBlockHobsAreListedInHobOrderFromTheirPools) {
  const json r = Run("s3-no-table");
  const json& heap = r["heap_list"];
  ASSERT_TRUE(heap.is_object());
  EXPECT_EQ(heap["installed_by"], "driver");
  EXPECT_EQ(heap["revision"], 1);
  EXPECT_TRUE(heap["complete"].get<bool>());
  EXPECT_TRUE(DriverInstalled(r, "HEAP_LIST_PROTOCOL"));
  // The inactive block and the one signed "HEAQ" are skipped; the block with
  // no data has a node of links and header only.
  const std::vector<Node> expected = {
      {"EfiRuntimeServicesData", "48454150000000000300000008010000", "111213"},
      {"EfiBootServicesData", "48454150000000000400000004010000", "31323334"},
      {"EfiBootServicesData", "48454150000000000000000000010000", ""},
      {"EfiBootServicesData", "48454150000000000200000000010000", "6162"},
  };
  // The size has to match before the loop, which indexes both lists by position and so checks HOB
  // order as well as content.
  ASSERT_EQ(heap["nodes"].size(), expected.size()) << heap.dump(1);
  for (size_t i = 0; i < expected.size(); ++i) {
    const json& n = heap["nodes"][i];
    EXPECT_EQ(n["pool_type"], expected[i].poolType) << i;
    EXPECT_EQ(n["header"], expected[i].header) << i;
    EXPECT_EQ(n["data"], expected[i].data) << i;
  }
  // The three blocks are the constructor chain's buffer, the private data and the single kind-8
  // node. None is freed during the boot.
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["count"], 3);
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["bytes"], kRuntimeBytes);
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["never_freed_count"], 3);
}

// Here the failed check costs one code on port 0x80 and the constructors after it still run, as
// the private data and the heap list show.
TEST_P(Families, TheConfigurationWindowOffOnASimulatedProcessorShowsTheCodeAndTheChainGoesOn) {
  const json r = Run("mmio-off-simulated");
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(r["entry_status"], "EFI_SUCCESS");
  EXPECT_EQ(PostCodes(r), std::vector<uint64_t>{kStopMmioConfig});
  // This write occurs on both kinds of processor, so it cannot tell the two outcomes apart; the
  // end kind and the entry status do.
  EXPECT_EQ(PortWrites(r, "0xe0"), std::vector<uint64_t>{0xDEAD});
  EXPECT_EQ(S3Lines(r), (Lines{kAllocationLine, kCloseLine, kNoTableLine}));
  EXPECT_TRUE(r["s3_library"]["private_data"].is_object());
  EXPECT_TRUE(r["heap_list"].is_object()) << "the heap list library constructor ran";
}

// The counterpart on a physical processor: the run ends inside the entry point, so whatever later
// constructors would have left behind must be absent.
TEST_P(Families, TheConfigurationWindowOffOnAPhysicalProcessorStopsBeforeAnyPrivateData) {
  const json r = Run("mmio-off-physical");
  ASSERT_EQ(r["end"]["kind"], "fatal_stop");
  EXPECT_EQ(HexValue(r["end"]["code"]), kStopMmioConfig);
  EXPECT_TRUE(r["entry_status"].is_null()) << "the entry never returned";
  ASSERT_FALSE(PostCodes(r).empty());
  EXPECT_EQ(PostCodes(r)[0], kStopMmioConfig);
  EXPECT_EQ(PortWrites(r, "0xe0"), std::vector<uint64_t>{0xDEAD});
  EXPECT_TRUE(r["debug"].empty());
  EXPECT_TRUE(r["s3_library"]["private_data"].is_null());
  EXPECT_TRUE(r["heap_list"].is_null());
  // Token 666 was read but not written, which places the stop between the search for existing
  // private data and its publication.
  EXPECT_EQ(PcdAccesses(r, 666), std::vector<std::string>{"Get64"});
  // Only the buffer allocated before the S3 library's constructor.
  ASSERT_EQ(r["allocations"]["by_type"].size(), 1u);
  EXPECT_EQ(ByType(r, "EfiRuntimeServicesData")["bytes"], kUnusedBufferBytes);
  EXPECT_TRUE(r["status_codes"].empty()) << "the sequence never started";
}

// A failed entry still returns, and the later steps still run. With the events closed they must
// find nothing to notify, even though a table is present.
TEST(LibraryScenarios, AfterAFailedInitialisationTheDestructorHasClosedBothEvents) {
  const json r = RunShippedScenario("f17h-libraries-failed-init").report;
  ASSERT_EQ(r["end"]["kind"], "returned");
  EXPECT_EQ(r["entry_status"], "EFI_NOT_FOUND");
  // Neither the ready-to-lock installation nor ready-to-boot reaches the
  // library: both its events are gone.
  EXPECT_EQ(S3Lines(r), Lines{kAllocationLine});
  // The private data outlives the destructor, so its two flags can still be read; both at 0 show
  // that neither notification ran.
  const json& data = r["s3_library"]["private_data"];
  EXPECT_EQ(data["ready_to_lock"], 0);
  EXPECT_EQ(data["table_handed_off"], 0);
  EXPECT_FALSE(r["s3_library"]["tables"][0]["freed"].get<bool>());
  EXPECT_TRUE(r["smm_communication"].empty());
  EXPECT_TRUE(PostCodes(r).empty()) << "both closes succeeded";
  EXPECT_EQ(r["heap_list"]["nodes"].size(), 4u) << "the heap list stays as built";
}

// The board and step keys, refused when misspelt or impossible.
struct KeyError {
  // `message` need only be part of the error text, and `name` becomes the test name.
  const char* name;
  json scenario;
  const char* message;
};

class LibraryKeyErrors : public testing::TestWithParam<KeyError> {};

TEST_P(LibraryKeyErrors, AreRefusedByName) {
  try {
    RunScenarioJson(GetParam().scenario);
    // FAIL records the failure and returns; it does not throw, so the handler below cannot swallow
    // it. An exception of another type also fails the test.
    FAIL() << "accepted";
  } catch (const sim::board::BoardError& e) {
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Builds the smallest board that these cases need and merges `extra` into its top level, where a
// key of the same name replaces the default. {"hobs": ...} thus lands beside "name" and "cpu".
json InlineBoard(json extra) {
  json board = {{"name", "inline"}, {"cpu", {{"family", "0x17"}, {"model", "0x01"}}}};
  board.update(extra);
  return {{"board", board}};
}

// Lists are written with json::array because a bare brace list of string-led pairs would turn into
// an object. In TableTooSmall the size 0x100 lies below the default end offset 0x200 and the
// marker at 0x1000.
INSTANTIATE_TEST_SUITE_P(
    Keys, LibraryKeyErrors,
    testing::Values(
        KeyError{"HeapBlockKey", InlineBoard({{"hobs", {{"heap_blocks", json::array({{{"pool", 8}}})}}}}),
                 "hobs.heap_blocks[0]: unknown key \"pool\""},
        KeyError{"OtherModulesKey", InlineBoard({{"other_modules", {{"comm_buffer", true}}}}),
                 "other_modules: unknown key \"comm_buffer\""},
        KeyError{
            "TableTooSmall",
            {{"board", "f17h-4p-libraries"}, {"steps", json::array({{{"s3_table", {{"size", 0x100}}}}})}},
            "do not hold the header"},
        KeyError{"TableKey",
                 {{"board", "f17h-4p-libraries"}, {"steps", json::array({{{"s3_table", {{"end", 0}}}}})}},
                 "unknown key \"end\""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(LibraryScenarios, AStepBeforeAnyPrivateDataIsRefusedAndTheTableStepTakesFourCharacterSignatures) {
  // A module that never runs the S3 library publishes nothing.
  const json none = RunScenarioJson({{"board", "f17h-4p-libraries"},
                                     {"module", "probe"},
                                     {"steps", json::array({{{"s3_table", json::object()}}})}})
                        .report;
  // The refusal is the status of the step, not a BoardError: the scenario is well formed, and only
  // the state of the machine at that moment rules the step out.
  EXPECT_EQ(none["steps"][0]["status"], "EFI_NOT_READY");
  EXPECT_NE(none["steps"][0]["error"].get<std::string>().find("PCD token 666 is 0"), std::string::npos);
  EXPECT_TRUE(none["s3_library"]["tables"].empty());

  const json r = RunScenarioJson({{"board", "f17h-4p-libraries"},
                                  {"steps", json::array({{{"s3_table",
                                                           {{"signature", "ABCD"},
                                                            {"boundary_offset", 0x40},
                                                            {"marker", "0x11223344"},
                                                            {"end_offset", 0x30},
                                                            {"memory_type", "EfiACPIMemoryNVS"}}}}})}})
                     .report;
  const json& table = r["s3_library"]["tables"][0];
  // The first character goes into the lowest byte: "ABCD" is 0x41, 0x42, 0x43, 0x44 in memory and
  // reads back as 0x44434241.
  EXPECT_EQ(table["signature"], "0x44434241");
  EXPECT_EQ(table["boundary_marker"], "0x11223344");
  // With no size given, the table ends right after its marker: 0x40 + 4 = 0x44.
  EXPECT_EQ(table["size"], 0x44);
  // The second report is a temporary that lives until the end of this statement, long enough for
  // the reference that ByType returns into it.
  EXPECT_EQ(
      ByType(r, "EfiACPIMemoryNVS")["count"].get<int>(),
      ByType(RunShippedScenario("f17h-s3-no-table").report, "EfiACPIMemoryNVS")["count"].get<int>() + 1);
}

}  // namespace
}  // namespace bootcpu_test
