// The board keys of the processor-information scenarios: the brand string
// per family and by board, an SMM base of its own per processor, the PCD
// database left out, protocols installed before the driver starts, and the
// pattern fresh pool and pages are filled with.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "platform/efi/memory.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/status.h"
#include "platform/msr.h"
#include "sim/board/board.h"
#include "sim/board/default_msrs.h"
#include "sim/board/json_values.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"

namespace {

using nlohmann::json;
using sim::board::BoardError;
using sim::board::LoadBoard;

// Written in upper case because the tests compare it as text with what FormatGuid returns.
constexpr char kSomeGuid[] = "56A12F31-1AE8-47E8-AB28-4AAF6BDAA834";

// The smallest board these tests load: two processors given by count alone, so processors[1]
// exists in every board built from it unless a test replaces the list.
json Minimal(const char* family, const char* model) {
  return {{"name", "test"}, {"cpu", {{"family", family}, {"model", model}}}, {"processors", {{"count", 2}}}};
}

// Joins three leaves of four registers of four bytes into 48 characters. NUL padding is kept, so
// callers that want the text alone cut it with c_str().
std::string Brand(const sim::CpuidTable& t) {
  std::string brand;
  for (uint32_t leaf = 0x80000002; leaf <= 0x80000004; ++leaf) {
    const cpu::CpuidRegisters r = t.Query(leaf, 0);
    for (uint32_t w : {r.eax, r.ebx, r.ecx, r.edx}) {
      // The lowest byte comes first: a register holding 0x44434241 gives "ABCD".
      for (int k = 0; k < 4; ++k) brand.push_back(static_cast<char>(w >> (8 * k)));
    }
  }
  return brand;
}

TEST(BoardBrandString, PerFamilyByBoardAndAtMost48Characters) {
  EXPECT_EQ(std::string(Brand(LoadBoard(Minimal("0x17", "0x01")).processors[0].cpuid).c_str()),
            sim::board::kBrandString);
  EXPECT_EQ(std::string(Brand(LoadBoard(Minimal("0x15", "0x60")).processors[1].cpuid).c_str()),
            sim::board::kBrandString15h);
  json j = Minimal("0x17", "0x01");
  // 48 characters fill the leaves completely and leave no room for a terminator, so the result is
  // compared whole, without c_str(). One character more is refused, and so is a value that is not
  // a string.
  j["cpu"]["brand_string"] = std::string(48, ' ');
  EXPECT_EQ(Brand(LoadBoard(j).processors[1].cpuid), std::string(48, ' ')) << "48 blanks, no NUL inside";
  j["cpu"]["brand_string"] = std::string(49, 'x');
  EXPECT_THROW(LoadBoard(j), BoardError);
  j["cpu"]["brand_string"] = 5;
  EXPECT_THROW(LoadBoard(j), BoardError);
}

TEST(BoardSmmBase, EveryProcessorHasItsOwnUnlessTheBoardSays) {
  json j = Minimal("0x17", "0x01");
  // The APIC ids have gaps so that a base derived from the list index would differ from one
  // derived from the id.
  j["processors"] = json::array({{{"apic_id", 0}, {"bsp", true}}, {{"apic_id", 4}}, {{"apic_id", 9}}});
  sim::board::Board b = LoadBoard(j);
  std::set<uint64_t> bases;
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t base = b.processors[i].msrs.at(msr::SmmBase::kNumber);
    EXPECT_EQ(base, sim::board::DefaultSmmBase(b.machine.processors[i].apicId));
    bases.insert(base);
  }
  EXPECT_EQ(bases.size(), 3u);
  // An entry under one processor's own "msrs" replaces the derived default for that processor.
  j["processors"][1]["msrs"] = {{"0xC0010111", "0x30000"}};
  EXPECT_EQ(LoadBoard(j).processors[1].msrs.at(msr::SmmBase::kNumber), 0x30000u);
}

TEST(BoardProtocols, PcdLeftOutAndProtocolsInstalledBeforeTheDriver) {
  json j = Minimal("0x17", "0x01");
  // "installed" takes an array of GUID strings; the loop at the end shows that a bare string is
  // refused.
  j["protocols"] = {{"pcd", false}, {"installed", {kSomeGuid}}};
  sim::board::Board b = LoadBoard(j);
  EXPECT_FALSE(b.firmware.protocols.pcd);
  ASSERT_EQ(b.firmware.protocols.installedAtStart.size(), 1u);
  EXPECT_EQ(sim::board::FormatGuid(b.firmware.protocols.installedAtStart[0]), kSomeGuid);

  // The machine comes first, then the board's registers, then the firmware. Nothing is run here:
  // the listed protocols have to be in the database as soon as the firmware is constructed.
  sim::Machine machine(b.machine);
  sim::board::ApplyBoard(b, machine);
  sim::fw::Firmware firmware(machine, b.firmware);
  auto& db = firmware.Get<sim::fw::ProtocolDatabase>();
  EXPECT_EQ(db.Find(PCD_PROTOCOL_GUID), nullptr);
  bool installed = false;
  for (const auto& i : db.installations()) installed |= sim::board::FormatGuid(i.protocol) == kSomeGuid;
  EXPECT_TRUE(installed);

  // A string in place of the array, a number in place of a GUID, and a number in place of a
  // boolean. Each one replaces the whole section, so only the bad key can cause the refusal.
  for (const json& bad : {json{{"installed", kSomeGuid}}, json{{"installed", {5}}}, json{{"pcd", 1}}}) {
    j["protocols"] = bad;
    EXPECT_THROW(LoadBoard(j), BoardError) << bad.dump();
  }
}

TEST(BoardFreshMemory, PoolAndPagesComeFilledWithThePattern) {
  // The null entry stands for a board without the key, where fresh memory has to read as zeros.
  for (const json& pattern : {json("0xA5"), json(nullptr)}) {
    json j = Minimal("0x17", "0x01");
    if (!pattern.is_null()) j["fresh_memory_pattern"] = pattern;
    sim::board::Board b = LoadBoard(j);
    sim::Machine machine(b.machine);
    sim::board::ApplyBoard(b, machine);
    sim::fw::Firmware firmware(machine, b.firmware);
    EFI_BOOT_SERVICES* bs = firmware.system_table()->BootServices;
    // Filled inside the run and compared after it. A failed ASSERT in the lambda leaves only the
    // lambda, and the vectors then stay empty and fail the comparisons below.
    std::vector<uint8_t> pool, page;
    auto run = machine.Run([&] {
      VOID* block = nullptr;
      ASSERT_EQ(bs->AllocatePool(EfiBootServicesData, 24, &block), EFI_SUCCESS);
      pool.assign(static_cast<uint8_t*>(block), static_cast<uint8_t*>(block) + 24);
      EFI_PHYSICAL_ADDRESS address = 0;
      ASSERT_EQ(bs->AllocatePages(AllocateAnyPages, EfiBootServicesData, 1, &address), EFI_SUCCESS);
      const auto* bytes = reinterpret_cast<const uint8_t*>(address);
      page.assign(bytes, bytes + EFI_PAGE_SIZE);
    });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
    const uint8_t expected = pattern.is_null() ? 0 : 0xA5;
    EXPECT_EQ(pool, std::vector<uint8_t>(24, expected));
    EXPECT_EQ(page, std::vector<uint8_t>(EFI_PAGE_SIZE, expected));
  }
  json j = Minimal("0x17", "0x01");
  // 255 is the largest value a byte can hold, so 256 cannot be a fill pattern.
  j["fresh_memory_pattern"] = 256;
  EXPECT_THROW(LoadBoard(j), BoardError);
}

}  // namespace
