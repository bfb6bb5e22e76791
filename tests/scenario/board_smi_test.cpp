// The board's `smi` section wired to the registers the driver locates the
// semaphore block through: the driver's own locating code, run on a machine
// built from the board, finds the block the section names on every path;
// given registers that point elsewhere are refused naming both keys; the
// processors a board leaves out of the core count.
#include <gtest/gtest.h>

#include "mp/core_count.h"
#include "mp/smi_masking.h"
#include "sim/board/board.h"
#include "sim/board/json_values.h"
#include "sim/devices/board_devices.h"
#include "sim/machine/machine.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;
using sim::board::Board;
using sim::board::BoardError;
using sim::board::LoadBoard;

// One way from a board to the semaphore block: the processor model, the `smi` section, and what
// the driver and the device then have to report.
struct LocateCase {
  const char* name;
  const char* family;
  const char* model;
  int packageType;  // -1: the model's own
  json smi;
  uint32_t located;  // what the driver's LocateSemaphoreBlock returns
  bool deviceBlock;  // the SMI device answers at that base
};

class BoardSmiLocate : public testing::TestWithParam<LocateCase> {};

// Takes the whole path: JSON to board, board to machine, then the driver's own code reading the
// registers. The driver's answer and the device are checked apart, so a register that names a base
// with no device behind it fails as well.
TEST_P(BoardSmiLocate, TheDriverFindsTheBlockTheSectionNames) {
  const LocateCase& c = GetParam();
  json j = {{"name", "t"}, {"cpu", {{"family", c.family}, {"model", c.model}}}, {"smi", c.smi}};
  // The key is written only when the case sets it; otherwise the loader takes the package type
  // from the model.
  if (c.packageType >= 0) j["cpu"]["package_type"] = c.packageType;
  Board b = LoadBoard(j);
  sim::Machine machine(b.machine);
  sim::board::ApplyBoard(b, machine);
  // Neither a base used in the table nor zero, which is itself a valid answer meaning no block.
  uint32_t located = 0xDEAD;
  ASSERT_EQ(machine.Run([&] { located = LocateSemaphoreBlock(); }).end, sim::RunEnd::kCompleted);
  EXPECT_EQ(located, c.located);
  const sim::devices::SemaphoreBlock* block = machine.devices().smi.semaphore();
  EXPECT_EQ(block != nullptr, c.deviceBlock);
}

// Family 17h and the family 15h parts of package type 0 use an internal register; package type 2
// uses the MSR unless "locate" asks for config space. Model 60h has type 2 by default, so the type
// 0 case sets it explicitly. The MSR case uses 0xFEB10000, which is not a multiple of 1 MB, a base
// the internal register path would refuse. The last two cases separate a base of zero from an
// empty section; both give no block.
INSTANTIATE_TEST_SUITE_P(
    Paths, BoardSmiLocate,
    testing::Values(LocateCase{"Family17hInternalRegister",
                               "0x17",
                               "0x01",
                               -1,
                               {{"semaphore_base", "0xFEB00000"}},
                               0xFEB00000,
                               true},
                    LocateCase{"Family15hDesktopInternalRegister",
                               "0x15",
                               "0x6B",
                               -1,
                               {{"semaphore_base", "0xFEC00000"}},
                               0xFEC00000,
                               true},
                    LocateCase{"Family15hPackageType0InternalRegister",
                               "0x15",
                               "0x60",
                               0,
                               {{"semaphore_base", "0xFEC00000"}},
                               0xFEC00000,
                               true},
                    LocateCase{"Family15hPackageType2ThroughTheMsr",
                               "0x15",
                               "0x60",
                               -1,
                               {{"semaphore_base", "0xFEB10000"}},
                               0xFEB10000,
                               true},
                    LocateCase{"Family15hPackageType2ThroughConfig",
                               "0x15",
                               "0x65",
                               -1,
                               {{"semaphore_base", "0xFEB00000"}, {"locate", "config"}},
                               0xFEB00000,
                               true},
                    LocateCase{
                        "Family15hBaseZeroIsNoBlock", "0x15", "0x60", -1, {{"semaphore_base", 0}}, 0, false},
                    LocateCase{"NoBaseNoBlock", "0x17", "0x01", -1, json::object(), 0, false}),
    [](const testing::TestParamInfo<LocateCase>& info) { return std::string(info.param.name); });

// A board whose registers contradict its `smi` section, and the pieces of text the error has to
// contain.
struct RefusalCase {
  const char* name;
  const char* model;  // family 15h
  json patch;
  std::vector<std::string> named;  // every one appears in the message
};

class BoardSmiRefusals : public testing::TestWithParam<RefusalCase> {};

// Loads a family 15h board with the patch merged in and expects a BoardError. The message is
// searched rather than just the throw being expected, because someone fixing a board has to learn
// which two keys disagree.
TEST_P(BoardSmiRefusals, NameTheDisagreeingKeys) {
  const RefusalCase& c = GetParam();
  json j = {{"name", "t"}, {"cpu", {{"family", "0x15"}, {"model", c.model}}}};
  j.merge_patch(c.patch);
  try {
    LoadBoard(j);
    // Reached only if loading succeeds. An exception of another type is not caught below and fails
    // the test by itself.
    ADD_FAILURE() << "accepted " << j.dump();
  } catch (const BoardError& e) {
    for (const std::string& key : c.named)
      EXPECT_NE(std::string(e.what()).find(key), std::string::npos) << e.what();
  }
}

// A "pci" section with a single register of device 0:8.0, the device that holds both the locating
// register and its select register. The array is needed even for one entry.
json Pci(const char* offset, const char* value) {
  return json::array(
      {json{{"bus", 0}, {"device", 8}, {"function", 0}, {"offset", offset}, {"value", value}}});
}

// Messages print register numbers in lower case, whatever case the board uses. 0xFEC01000 is
// 0x1000 past a 1 MB boundary, so the internal register cannot carry it. Model 60h is checked on
// each of its registers: the presence register, the MSR, and the config register at 20h with its
// select at 48h. Model 6Bh has just the internal register, so any "locate" there is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, BoardSmiRefusals,
    testing::Values(RefusalCase{"InternalBaseElsewhere",
                                "0x6B",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}}},
                                 {"internal_registers", {{"0x13B102E0", "0xFED00000"}}}},
                                {"internal_registers.0x13b102e0", "smi.semaphore_base", "0xfed00000"}},
                    RefusalCase{"UnalignedForTheInternalRegister",
                                "0x6B",
                                {{"smi", {{"semaphore_base", "0xFEC01000"}}}},
                                {"smi.semaphore_base", "1 MB aligned"}},
                    RefusalCase{"PresenceBitClear",
                                "0x60",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}}},
                                 {"internal_registers", {{"0xC0018000", 0}}}},
                                {"internal_registers.0xc0018000", "smi.semaphore_base"}},
                    RefusalCase{"MsrElsewhere",
                                "0x60",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}}},
                                 {"msrs", {{"0xC00110A2", "0xFEB00000"}}}},
                                {"msrs.0xc00110a2", "smi.semaphore_base"}},
                    RefusalCase{"ConfigElsewhere",
                                "0x60",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}, {"locate", "config"}}},
                                 {"pci", Pci("0x20", "0xFEB00000")}},
                                {"pci 0:8.0 offset 0x20", "smi.semaphore_base"}},
                    RefusalCase{"SelectAgainstLocate",
                                "0x60",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}, {"locate", "config"}}},
                                 {"pci", Pci("0x48", "0x1000")}},
                                {"pci 0:8.0 offset 0x48", "smi.locate"}},
                    RefusalCase{"LocateWithoutOwnLocator",
                                "0x6B",
                                {{"smi", {{"semaphore_base", "0xFEC00000"}, {"locate", "msr"}}}},
                                {"smi.locate", "internal_registers.0x13b102e0"}}),
    [](const testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

// The counterpart of the refusals: registers that agree with the section load and keep the values
// given. Here 48h holds 0x1003, which fits the default MSR path, while 0x1000 is refused above
// together with "locate": "config".
TEST(BoardSmiLocate, AgreeingGivenRegistersAreKept) {
  json j = {{"name", "t"},
            {"cpu", {{"family", "0x15"}, {"model", "0x60"}}},
            {"smi", {{"semaphore_base", "0xFEC00000"}}},
            {"pci", Pci("0x48", "0x1003")},
            {"internal_registers", {{"0xC0018000", "0x6"}}}};
  const Board b = LoadBoard(j);
  EXPECT_EQ(b.internalRegisters.at(0xC0018000), 0x6u);
  // The board never gives this MSR; the loader fills it in from "semaphore_base".
  EXPECT_EQ(b.processors[0].msrs.at(0xC00110A2), 0xFEC00000u);
}

// A processor marked "counted": false answers the wake but the count the
// driver reads leaves it out, on both families' count registers.
TEST(BoardProcessors, UncountedProcessorsAreLeftOutOfTheCoreCount) {
  // The two families keep the count in different registers, so the driver's reading is checked on
  // both.
  for (const char* family : {"0x17", "0x15"}) {
    json j = {
        {"name", "t"},
        {"cpu", {{"family", family}, {"model", family == std::string("0x17") ? "0x01" : "0x60"}}},
        {"processors", json::array({json{{"apic_id", 0}, {"bsp", true}}, json{{"apic_id", 1}},
                                    json{{"apic_id", 2}, {"counted", false}, {"procedure_fault", 13}}})}};
    // Three processors are built and one is not counted, so the driver has to read 2. The third
    // also carries a fault number, which has to survive loading next to "counted".
    const Board b = LoadBoard(j);
    sim::Machine machine(b.machine);
    sim::board::ApplyBoard(b, machine);
    uint32_t count = 0;
    ASSERT_EQ(machine.Run([&] { count = GetCoreCount(); }).end, sim::RunEnd::kCompleted);
    EXPECT_EQ(count, 2u) << family;
    EXPECT_EQ(b.processors[2].procedureFault, std::optional<uint8_t>(13));
    EXPECT_FALSE(b.processors[2].counted);
  }
  // The BSP cannot be left out of the count, so a board that marks it so is refused.
  json bsp = {{"name", "t"},
              {"cpu", {{"family", "0x17"}, {"model", "0x01"}}},
              {"processors", json::array({json{{"apic_id", 0}, {"bsp", true}, {"counted", false}}})}};
  EXPECT_THROW(LoadBoard(bsp), BoardError);
}

}  // namespace
}  // namespace bootcpu_test
