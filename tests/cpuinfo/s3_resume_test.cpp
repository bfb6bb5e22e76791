// The S3 resume data at ready-to-boot on booted boards: the SMM-base entry
// of every processor by processor number (the BSP anywhere, disabled APs
// included, a processor whose restart fails left 0), the IDT register
// image, the 36 MSRs with entry 33 as SYSCFG was, "CpuS3Resume" and the
// CMOS flag with its byte's other bits kept; a failed page allocation
// publishes nothing and clears the flag; the handler runs once.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "cpuinfo/s3_resume.h"
#include "cpuinfo/s3_resume_data.h"
#include "interrupts/idt.h"
#include "platform/chipset.h"
#include "platform/cpu.h"
#include "platform/driver_state.h"
#include "platform/efi/event.h"
#include "platform/efi/memory.h"
#include "platform/msr.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using namespace mp_services_test;

constexpr uint8_t kUntouched = 0xA5;
constexpr uint64_t kSyscfg = 0x00100000;  // bits 18 and 19 clear
constexpr uint32_t kProcessors = 4;

uint64_t SmmBaseOf(int processor) {
  return 0x7E000000 + 0x10000 * static_cast<uint64_t>(processor);
}

nlohmann::json S3Board(int bsp, int lateAp, uint8_t family = 0x17, const nlohmann::json& extra = {}) {
  nlohmann::json board =
      BoardJson({0, 1, 2, 3}, bsp, family, extra.is_null() ? nlohmann::json::object() : extra);
  for (uint32_t i = 0; i < kProcessors; ++i) {
    char value[24];
    std::snprintf(value, sizeof value, "0x%llx",
                  static_cast<unsigned long long>(SmmBaseOf(static_cast<int>(i))));
    board["processors"][i]["msrs"] = {{"0xC0010111", value}};
  }
  if (lateAp >= 0) board["processors"][lateAp]["answers_late_us"] = 10'000;
  return board;
}

uint8_t ReadCmos(uint8_t index) {
  cpu::Out8(chipset::port::kCmosExtendedIndex, index);
  return cpu::In8(chipset::port::kCmosExtendedData);
}
void WriteCmos(uint8_t index, uint8_t value) {
  cpu::Out8(chipset::port::kCmosExtendedIndex, index);
  cpu::Out8(chipset::port::kCmosExtendedData, value);
}

struct ReadyToBoot {
  std::vector<uint8_t> page;  // the page after the handler (empty without one)
  EFI_STATUS variableStatus = 1;
  UINT32 variableAttributes = 0;
  std::vector<uint8_t> variable;
  uint8_t cmosAfter = 0;
  uint64_t syscfgAfter = 0;
  uint64_t pageAddress = 0;
};

// Boots, prepares the page (every byte kUntouched), SYSCFG and the CMOS
// byte, runs `before` on the BSP, signals ready-to-boot twice (the second
// must find the event closed) and reads back what the handler left.
ReadyToBoot RunReadyToBoot(BootedMachine& m, uint8_t cmosBefore, const std::function<void(Booted&)>& before) {
  ReadyToBoot out;
  auto run = m.Boot([&](Booted& b) {
    if (mS3ResumeData != 0) std::memset(reinterpret_cast<void*>(mS3ResumeData), kUntouched, kS3PageSize);
    m.machine().bsp().msrs.Poke(msr::Syscfg::kNumber, kSyscfg);
    WriteCmos(kS3CmosFlagByte, cmosBefore);
    if (before) before(b);
    auto& events = m.firmware().Get<sim::fw::EventServices>();
    events.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    if (mS3ResumeData != 0) std::memset(reinterpret_cast<void*>(mS3ResumeData + 0x08A), 0, 4);
    events.SignalGroup(EFI_EVENT_GROUP_READY_TO_BOOT);
    out.pageAddress = mS3ResumeData;
    if (mS3ResumeData != 0) {
      const auto* p = reinterpret_cast<const uint8_t*>(mS3ResumeData);
      out.page.assign(p, p + kS3PageSize);
    }
    uint8_t data[16] = {};
    UINTN size = sizeof data;
    out.variableStatus = b.st->RuntimeServices->GetVariable(const_cast<CHAR16*>(kCpuS3ResumeName),
                                                            const_cast<EFI_GUID*>(&CPU_S3_RESUME_VENDOR_GUID),
                                                            &out.variableAttributes, &size, data);
    if (out.variableStatus == EFI_SUCCESS) out.variable.assign(data, data + size);
    out.cmosAfter = ReadCmos(kS3CmosFlagByte);
    out.syscfgAfter = m.machine().bsp().msrs.Peek(msr::Syscfg::kNumber).value_or(0);
  });
  EXPECT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  return out;
}

uint64_t U64At(const std::vector<uint8_t>& page, size_t offset) {
  uint64_t v = 0;
  std::memcpy(&v, page.data() + offset, sizeof v);
  return v;
}
uint32_t U32At(const std::vector<uint8_t>& page, size_t offset) {
  uint32_t v = 0;
  std::memcpy(&v, page.data() + offset, sizeof v);
  return v;
}

struct BaseCase {
  const char* name;
  int bsp;
  int disabledAp;  // -1: none
  int lateAp;      // answers its restarts too late: -1 for none
};
void PrintTo(const BaseCase& c, std::ostream* os) {
  *os << c.name;
}

class S3SmmBases : public ::testing::TestWithParam<BaseCase> {};

// Entry i is processor number i's SMM base, whichever slot the BSP holds
// and whether or not an AP is disabled; a processor that does not answer
// leaves 0; the entries past the processor count are not written.
TEST_P(S3SmmBases, EntryIHoldsProcessorI) {
  const BaseCase& c = GetParam();
  BootedMachine m(S3Board(c.bsp, c.lateAp));
  const ReadyToBoot out = RunReadyToBoot(m, 0, [&](Booted& b) {
    if (c.disabledAp >= 0) b.mp->EnableDisableAP(b.mp, c.disabledAp, false, nullptr);
  });
  ASSERT_EQ(out.page.size(), kS3PageSize);
  for (uint32_t i = 0; i < kProcessors; ++i) {
    const uint64_t want = static_cast<int>(i) == c.lateAp ? 0 : SmmBaseOf(static_cast<int>(i));
    EXPECT_EQ(U64At(out.page, 0x0A + 8 * i), want) << "entry " << i;
  }
  for (size_t offset = 0x0A + 8 * kProcessors; offset < 0x08A; ++offset)
    ASSERT_EQ(out.page[offset], kUntouched) << "offset 0x" << std::hex << offset;
}

INSTANTIATE_TEST_SUITE_P(
    Processors, S3SmmBases,
    ::testing::Values(BaseCase{"four_enabled", 0, -1, -1}, BaseCase{"bsp_in_slot_2", 2, -1, -1},
                      BaseCase{"ap_3_disabled", 0, 3, -1}, BaseCase{"bsp_in_slot_2_ap_0_disabled", 2, 0, -1},
                      BaseCase{"ap_1_restart_fails", 0, -1, 1}),
    [](const ::testing::TestParamInfo<BaseCase>& info) { return std::string(info.param.name); });

// The IDT image, the MSR table in save-list order with the BSP's values and
// entry 33 as SYSCFG was (bits 18-19 not added), SYSCFG back as it was, the
// bytes after the table untouched; the variable and the CMOS flag.
TEST(S3ResumeData, MsrTableVariableAndFlag) {
  for (uint8_t family : {uint8_t{0x15}, uint8_t{0x17}}) {
    BootedMachine m(S3Board(0, -1, family));
    const ReadyToBoot out = RunReadyToBoot(m, 0xA5, nullptr);
    ASSERT_EQ(out.page.size(), kS3PageSize);
    cpu::DescriptorTablePointer idtr{};
    std::memcpy(&idtr, out.page.data(), sizeof idtr);
    // Packed fields, copied out before they are compared.
    const uint16_t limit = idtr.limit, driverLimit = mIdtr.limit;
    const uint64_t base = idtr.base, driverBase = mIdtr.base;
    EXPECT_EQ(limit, driverLimit);
    EXPECT_EQ(base, driverBase);
    EXPECT_NE(base, 0u);
    sim::Processor& bsp = m.machine().bsp();
    for (uint32_t k = 0; k < kS3MsrEntries; ++k) {
      // The second signal found the event closed: entry 0's number, wiped
      // after the first, stays wiped (checked below).
      if (k == 0) continue;
      const uint32_t number = U32At(out.page, 0x08A + 12 * k);
      EXPECT_EQ(number, kS3SaveList.Msr[k]) << "entry " << k;
      const uint64_t want = number == msr::Syscfg::kNumber ? kSyscfg : bsp.msrs.Peek(number).value_or(0xDEAD);
      EXPECT_EQ(U64At(out.page, 0x08E + 12 * k), want) << "entry " << k << " MSR 0x" << std::hex << number;
    }
    EXPECT_EQ(U32At(out.page, 0x08A), 0u) << "the handler ran once";
    EXPECT_EQ(U32At(out.page, 0x216), msr::Syscfg::kNumber);
    EXPECT_EQ(U64At(out.page, 0x21A), kSyscfg) << "entry 33 without bits 18-19";
    EXPECT_EQ(out.syscfgAfter, kSyscfg);
    for (size_t offset = 0x23A; offset < kS3PageSize; ++offset)
      ASSERT_EQ(out.page[offset], kUntouched) << "offset 0x" << std::hex << offset;
    ASSERT_EQ(out.variableStatus, EFI_SUCCESS);
    EXPECT_EQ(out.variableAttributes, 3u);
    const uint32_t address = static_cast<uint32_t>(out.pageAddress);
    EXPECT_EQ(out.variable, (std::vector<uint8_t>{
                                static_cast<uint8_t>(address), static_cast<uint8_t>(address >> 8),
                                static_cast<uint8_t>(address >> 16), static_cast<uint8_t>(address >> 24)}));
    EXPECT_LT(out.pageAddress, 0x100000000ULL);
    EXPECT_EQ(out.cmosAfter, 0xA7) << "bit 1 set, the other bits kept";
  }
}

TEST(S3ResumeData, VariableDataIsTheAddressLeastSignificantByteFirst) {
  const CPU_S3_RESUME_VARIABLE v = CpuS3ResumeVariableData(0x9A000000);
  EXPECT_EQ(std::vector<uint8_t>(v.Bytes, v.Bytes + 4), (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x9A}));
  const CPU_S3_RESUME_VARIABLE w = CpuS3ResumeVariableData(0x7F5D3000);
  EXPECT_EQ(std::vector<uint8_t>(w.Bytes, w.Bytes + 4), (std::vector<uint8_t>{0x00, 0x30, 0x5D, 0x7F}));
}

TEST(S3ResumeData, CmosFlagKeepsTheOtherBits) {
  for (uint8_t before : {uint8_t{0x00}, uint8_t{0xFD}, uint8_t{0xFF}, uint8_t{0x02}}) {
    BootedMachine m(S3Board(0, -1));
    const ReadyToBoot out = RunReadyToBoot(m, before, nullptr);
    EXPECT_EQ(out.cmosAfter, before | 0x02) << "before 0x" << std::hex << int{before};
  }
}

// Without a page (its allocation failed): no page address, no variable,
// the flag cleared with the other bits kept. A variable left by an earlier
// boot (its page at 0x9A000000) is deleted, so no stale address stays
// published; without one, the deletion is harmless.
TEST(S3ResumeData, AFailedPageAllocationPublishesNothing) {
  uint64_t index = 0;
  {
    BootedMachine m(S3Board(0, -1));
    uint64_t page = 0;
    auto run = m.Boot([&](Booted&) { page = mS3ResumeData; });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
    for (const auto& r : m.firmware().Get<sim::fw::MemoryServices>().records()) {
      if (r.kind == sim::fw::AllocationKind::kPages && r.address == page) index = r.index;
    }
    ASSERT_NE(index, 0u);
  }
  for (const bool earlierBoot : {false, true}) {
    SCOPED_TRACE(earlierBoot ? "variable of an earlier boot" : "no variable");
    BootedMachine m(S3Board(0, -1, 0x17, {{"allocation_faults", {{"fail_nth", index}}}}));
    EFI_STATUS seeded = EFI_SUCCESS;
    std::vector<uint8_t> seededBytes;
    const ReadyToBoot out = RunReadyToBoot(m, 0xFF, [&](Booted& b) {
      if (!earlierBoot) return;
      CPU_S3_RESUME_VARIABLE data = CpuS3ResumeVariableData(0x9A000000);
      seeded = b.st->RuntimeServices->SetVariable(const_cast<CHAR16*>(kCpuS3ResumeName),
                                                  const_cast<EFI_GUID*>(&CPU_S3_RESUME_VENDOR_GUID),
                                                  kCpuS3ResumeAttributes, sizeof data, &data);
      uint8_t bytes[16] = {};
      UINTN size = sizeof bytes;
      if (b.st->RuntimeServices->GetVariable(const_cast<CHAR16*>(kCpuS3ResumeName),
                                             const_cast<EFI_GUID*>(&CPU_S3_RESUME_VENDOR_GUID), nullptr,
                                             &size, bytes) == EFI_SUCCESS)
        seededBytes.assign(bytes, bytes + size);
    });
    EXPECT_EQ(seeded, EFI_SUCCESS);
    if (earlierBoot) {
      EXPECT_EQ(seededBytes, (std::vector<uint8_t>{0x00, 0x00, 0x00, 0x9A}));
    }
    EXPECT_EQ(out.pageAddress, 0u);
    EXPECT_EQ(out.variableStatus, EFI_NOT_FOUND);
    EXPECT_EQ(out.cmosAfter, 0xFD);
  }
}

TEST(S3ResumeData, GetSmmBaseRefusesANullBufferAndWritesNothingOnTheBsp) {
  BootedMachine m(S3Board(0, -1));
  EFI_STATUS null = 0, onBsp = 1;
  uint64_t buffer = 0x1234;
  auto run = m.Boot([&](Booted&) {
    null = GetSmmBase(nullptr);
    onBsp = GetSmmBase(&buffer);
  });
  ASSERT_EQ(run.end, sim::RunEnd::kCompleted) << Describe(run);
  EXPECT_EQ(null, EFI_INVALID_PARAMETER);
  EXPECT_EQ(onBsp, EFI_SUCCESS);
  EXPECT_EQ(buffer, 0x1234u);
}

}  // namespace
