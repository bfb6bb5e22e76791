// The driver's entry on a simulated board with the simulated firmware: the
// sequence's returns (no HOB list, no CPU_INFO_HOB, malformed lists), the
// Setup reads and write-backs for both families, the hardware-configuration
// bit, the descriptor tables (IDT built, GDT copy loaded on the boot
// processor, vector 13 back at the default handler), the processor records,
// "SetupCpuFeatures", the S3 page and the CPU architectural protocol on a
// new handle.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/cpu_info_hob.h"
#include "core/driver_entry.h"
#include "core/setup_variable.h"
#include "interrupts/cpu_arch.h"
#include "interrupts/default_exception_handler.h"
#include "interrupts/gdt.h"
#include "interrupts/idt.h"
#include "platform/driver_state.h"
#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/efi/variable.h"
#include "platform/msr.h"
#include "sim/board/default_msrs.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/memory_services.h"
#include "sim/memory/image_reload.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace {

// Boots the driver's entry point on a one-processor simulated board and checks what it leaves
// behind. Each test describes a board, and Boot builds the machine and firmware from it, runs the
// entry inside the machine and copies the results into an Outcome, because both simulations are
// gone once it returns. The driver's module variables and the two write counters are globals that
// outlive Boot, so a test reads them right after the boot it is about, before another one replaces
// them. The parameterised suites keep their expected values beside the board settings that lead to
// them.
constexpr uint32_t kFamily17hSignature = 0x00800F11;
constexpr uint32_t kFamily15hModel60Signature = 0x00660F01;
constexpr uint64_t kPstateLimitMsrValue = 0x0000000000000050;  // PstateMaxVal 5 in bits 6:4
// What the driver must store in Setup byte 0x4E: (0x50 >> 4) & 7 = 5. Change it together with the
// MSR value above.
constexpr uint8_t kPstateLimit = 5;
// The PCI memory-mapped configuration window at 0xF8000000, enabled: the S3
// boot-script library of the constructor chain requires it.
constexpr uint64_t kMmioConfigBaseEnabled = 0xF8000021;

// The defaults describe a family-17h board that boots successfully without a Setup variable, so a
// test sets only the fields it is about.
struct Board {
  bool family15h = false;
  std::optional<std::vector<uint8_t>> setup;  // none: no "Setup" variable
  bool hobList = true;
  bool cpuInfoHob = true;
  std::optional<uint16_t> zeroLengthBeforeCpuInfo;
  bool endMarker = true;
  uint8_t publishedCount = 4;
  bool multiNodeBit = false;
  std::optional<uint16_t> cs;              // the boot processor's code selector, else the firmware's
  // Counted from 1, like the index in the allocation records. When empty, no allocation is made to
  // fail.
  std::optional<uint64_t> failAllocation;  // the n-th allocation of the boot fails
};

// Counts SetVariable calls by name, forwarding to the firmware's service.
constinit EFI_SET_VARIABLE gFirmwareSetVariable = nullptr;
// Boot zeroes both counters just before it runs the driver, so afterwards they cover that boot
// alone.
constinit int gSetupWrites = 0;
constinit int gFeatureWrites = 0;

// Stands in the runtime services table during Boot. It counts a call before forwarding it, so a
// write the firmware rejects is counted too. The name must be a terminated string, since it is
// copied into a u16string first.
EFI_STATUS EFIAPI CountingSetVariable(const CHAR16* name, const EFI_GUID* vendor, UINT32 attributes,
                                      UINTN size, const VOID* data) {
  const std::u16string n(name);
  if (n == u"Setup") ++gSetupWrites;
  if (n == u"SetupCpuFeatures") ++gFeatureWrites;
  return gFirmwareSetVariable(name, vendor, attributes, size, data);
}

// Holds copies of whatever would vanish with the machine or the firmware. The handles and
// interface pointers are kept for comparing addresses only.
struct Outcome {
  EFI_STATUS status = 0;
  std::vector<uint8_t> setup;
  std::vector<uint8_t> features;
  uint64_t hwcr = 0;
  uint64_t s3Page = 0;
  cpu::DescriptorTablePointer gdtrBefore{}, gdtr{}, idtrBefore{}, idtr{};
  // Stays empty when the boot processor still runs with the GDT it started with.
  std::vector<uint8_t> gdtCopy;
  EFI_STATUS locate = EFI_SUCCESS;
  void* located = nullptr;
  void* onDriverHandle = nullptr;
  EFI_HANDLE imageHandle = nullptr;
  std::vector<sim::fw::AllocationRecord> allocations;
};

// Order matters here: driver data is restored first, the MSRs, HOBs and variables are in place
// before the firmware and driver use them, and everything is collected before the locals are
// destroyed. It returns a value, which rules out gtest's ASSERT macros in its body.
Outcome Boot(const Board& b) {
  // A fresh image: the constructor chain's libraries keep module state.
  sim::RestoreDriverData();
  sim::MachineConfig config = testing_support::Processors({0});
  config.family = b.family15h ? 0x15 : 0x17;
  sim::Machine machine(config);
  sim::Processor& bsp = machine.bsp();
  // The board's MSRs, as a shipped board has them: the start-up of the
  // application processors reads the top of memory and the APIC base.
  for (const auto& [number, value] : sim::board::DefaultMsrs(config.family, true))
    bsp.msrs.Define(number, value);
  // CPUID leaf 0x80000001 has to agree with the family given in the machine configuration, so both
  // follow family15h.
  bsp.cpuid.Set(0x80000001, {b.family15h ? kFamily15hModel60Signature : kFamily17hSignature, 0, 0, 0});
  bsp.msrs.Define(msr::PstateCurrentLimit::kNumber, kPstateLimitMsrValue);
  // Starts at zero, so bit 24 found set after the run can only have been set during the boot.
  bsp.msrs.Define(msr::Hwcr::kNumber, 0);
  bsp.msrs.Define(msr::MmioConfigBase::kNumber, kMmioConfigBaseEnabled);
  // This register is what the multi-node cases vary: with 1 here they expect SetupCpuFeatures byte
  // 5 to be 1 and the last byte to be half the published count.
  machine.devices().pci.Set({0, 0x18, 3}, 0xE8, b.multiNodeBit ? 1 : 0);
  if (b.cs) bsp.system.segments.cs = *b.cs;

  sim::fw::FirmwareConfig fw;
  if (b.setup) {
    fw.variables.push_back(
        {u"Setup", SETUP_VENDOR_GUID, EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS, *b.setup});
  }
  fw.allocationFaults.failNth = b.failAllocation;
  fw.hobs.present = b.hobList;
  fw.hobs.endMarker = b.endMarker;
  if (b.zeroLengthBeforeCpuInfo) {
    // Pushed before the CPU_INFO_HOB so that a walk of the list meets it first. A walk that
    // advances by the length field would stay on this entry for ever unless it treats zero as the
    // end.
    fw.hobs.guidHobs.push_back(
        {{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}}, std::vector<uint8_t>(8, 0), uint16_t{0}});
  }
  if (b.cpuInfoHob) {
    // 53 + 31 * 4 = 177 bytes, all zero except byte 0 and byte 2. Byte 2 carries the published
    // processor count, which comes back as byte 4 of SetupCpuFeatures.
    std::vector<uint8_t> data(53 + 31 * 4, 0);
    data[0] = 1;
    data[2] = b.publishedCount;
    fw.hobs.guidHobs.push_back({CPU_INFO_HOB_GUID, data, std::nullopt});
  }
  sim::fw::Firmware firmware(machine, fw);
  EFI_SYSTEM_TABLE* st = firmware.system_table();
  // The firmware's own service must be saved before the table entry is replaced, or the wrapper
  // would forward to itself.
  gFirmwareSetVariable = st->RuntimeServices->SetVariable;
  st->RuntimeServices->SetVariable = CountingSetVariable;
  gSetupWrites = 0;
  gFeatureWrites = 0;

  Outcome out;
  // The starting GDTR and IDTR are taken before the run; they are the only way to tell later
  // whether the driver loaded tables of its own.
  out.gdtrBefore = bsp.system.gdtr;
  out.idtrBefore = bsp.system.idtr;
  out.imageHandle = firmware.image_handle();
  // The protocol lookups and variable reads run in the same simulated run as the entry and after
  // it, so they see the state the driver left, even when the entry returned an error.
  auto run = machine.Run([&] {
    out.status = DriverEntry(firmware.image_handle(), st);
    out.locate = st->BootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, &out.located);
    // A sequence that ends early may have made no handle; onDriverHandle then stays null.
    if (mCpuDriverHandle != nullptr) {
      st->BootServices->HandleProtocol(mCpuDriverHandle, &EFI_CPU_ARCH_PROTOCOL_GUID, &out.onDriverHandle);
    }
    UINT8 buffer[kSetupDataSize] = {};
    UINTN size = sizeof buffer;
    UINT32 attributes = 0;
    // A variable that is absent or larger than the buffer gives an error and leaves out.setup
    // empty.
    if (!EFI_ERROR(
            st->RuntimeServices->GetVariable(u"Setup", &SETUP_VENDOR_GUID, &attributes, &size, buffer))) {
      out.setup.assign(buffer, buffer + size);
    }
    // GetVariable uses the size both ways, as buffer capacity going in and data length coming out,
    // so it has to be reset before the second read.
    size = sizeof buffer;
    if (!EFI_ERROR(st->RuntimeServices->GetVariable(u"SetupCpuFeatures", &SETUP_VENDOR_GUID, &attributes,
                                                    &size, buffer))) {
      out.features.assign(buffer, buffer + size);
    }
  });
  EXPECT_EQ(run.end, sim::RunEnd::kCompleted) << (run.fault ? run.fault->detail : "") << run.waits;
  out.hwcr = bsp.msrs.Peek(msr::Hwcr::kNumber).value_or(0);
  out.s3Page = mS3ResumeData;
  out.gdtr = bsp.system.gdtr;
  out.idtr = bsp.system.idtr;
  // Copies the table only if the base moved away from the firmware's. The bytes are read now
  // because the memory behind the GDTR belongs to the simulation.
  if (out.gdtr.base != 0 && out.gdtr.base != out.gdtrBefore.base) {
    const auto* copy = reinterpret_cast<const uint8_t*>(out.gdtr.base);
    out.gdtCopy.assign(copy, copy + gdt::kTemplateSize);
  }
  out.allocations = firmware.Get<sim::fw::MemoryServices>().records();
  return out;
}

// Every byte except 0x56 is zero, so a 5 at 0x4E must come from the driver. Sizes up to 0x56 have
// no family byte and are returned all zero.
std::vector<uint8_t> SetupWith(size_t size, uint8_t family17hByte) {
  std::vector<uint8_t> setup(size, 0);
  if (size > 0x56) setup[0x56] = family17hByte;
  return setup;
}

struct SetupCase {
  const char* name;
  bool family15h;
  std::optional<std::vector<uint8_t>> setup;
  // One write is the P-state limit alone; two mean that the family byte changed as well.
  int expectedSetupWrites;
  uint8_t expectedFamilyByte;
};

class SetupWriteBacks : public ::testing::TestWithParam<SetupCase> {};

// The driver wants byte 0x56 to be 1 on family 17h and 0 on family 15h. A 17h board starting with
// 0 therefore sees two writes, the limit and then 0 to 1, while one starting with 1 sees only the
// limit.
TEST_P(SetupWriteBacks, PstateLimitAlwaysAndTheFamilyByteOnlyWhenItChanges) {
  const SetupCase& c = GetParam();
  Board b;
  b.family15h = c.family15h;
  b.setup = c.setup;
  const Outcome out = Boot(b);
  EXPECT_EQ(out.status, EFI_SUCCESS);
  EXPECT_EQ(gSetupWrites, c.expectedSetupWrites);
  EXPECT_EQ(gFeatureWrites, 1) << "SetupCpuFeatures is written whether or not Setup was read";
  // The cases without writes are skipped because their Setup was absent or too large to read; for
  // the absent one c.setup holds nothing to take a size from.
  if (c.expectedSetupWrites > 0) {
    ASSERT_EQ(out.setup.size(), c.setup->size()) << "write-backs keep the size the read returned";
    if (out.setup.size() > 0x56) {
      EXPECT_EQ(out.setup[0x4E], kPstateLimit);
      EXPECT_EQ(out.setup[0x56], c.expectedFamilyByte);
    }
  }
  // Checked for all cases: the bit does not depend on Setup having been read.
  EXPECT_NE(out.hwcr & msr::Hwcr().set_tsc_frequency_select(true).value(), 0u);
}

// The 0x60-byte case is shorter than the usual 406 but still contains offset 0x56, so both writes
// are expected. The 500-byte case exceeds what the driver reads, so Setup is left alone.
INSTANTIATE_TEST_SUITE_P(Boards, SetupWriteBacks,
                         ::testing::Values(SetupCase{"absent", false, std::nullopt, 0, 0},
                                           SetupCase{"f17h_byte_already_1", false, SetupWith(406, 1), 1, 1},
                                           SetupCase{"f17h_byte_0", false, SetupWith(406, 0), 2, 1},
                                           SetupCase{"f15h_byte_1", true, SetupWith(406, 1), 2, 0},
                                           SetupCase{"f15h_byte_already_0", true, SetupWith(406, 0), 1, 0},
                                           SetupCase{"short", false, SetupWith(0x60, 0), 2, 1},
                                           SetupCase{"too_large", false, SetupWith(500, 0), 0, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct ReturnCase {
  const char* name;
  Board board;
  EFI_STATUS expected;
};

class SequenceReturns : public ::testing::TestWithParam<ReturnCase> {};

TEST_P(SequenceReturns, StatusForEachHobList) {
  const ReturnCase& c = GetParam();
  const Outcome out = Boot(c.board);
  EXPECT_EQ(out.status, c.expected);
}

// Byte 0x56 is already 1, the family-17h value, which leaves the P-state limit as the only Setup
// write.
Board WithSetup(Board b) {
  b.setup = SetupWith(406, 1);
  return b;
}

Board NoHobList() {
  Board b;
  b.hobList = false;
  return b;
}

Board NoCpuInfoHob() {
  Board b;
  b.cpuInfoHob = false;
  return b;
}

Board ZeroLengthHobFirst() {
  Board b;
  b.zeroLengthBeforeCpuInfo = uint16_t{0};
  return b;
}

Board NoEndMarker() {
  Board b;
  b.endMarker = false;
  return b;
}

// A missing list and a missing HOB give different statuses. The zero-length case expects
// EFI_NOT_FOUND although a CPU_INFO_HOB follows that entry: the search must give up there.
INSTANTIATE_TEST_SUITE_P(Lists, SequenceReturns,
                         ::testing::Values(ReturnCase{"ok", WithSetup({}), EFI_SUCCESS},
                                           ReturnCase{"no_hob_list", NoHobList(), EFI_INVALID_PARAMETER},
                                           ReturnCase{"no_cpu_info_hob", NoCpuInfoHob(), EFI_NOT_FOUND},
                                           ReturnCase{"zero_length_hob_first", ZeroLengthHobFirst(),
                                                      EFI_NOT_FOUND},
                                           ReturnCase{"no_end_marker", NoEndMarker(), EFI_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SequenceReturns, NoCpuInfoHobComesAfterTheSetupWriteAndTheMsrBit) {
  Board b = WithSetup({});
  b.cpuInfoHob = false;
  const Outcome out = Boot(b);
  EXPECT_EQ(out.status, EFI_NOT_FOUND);
  // The failure comes late enough for the limit to be stored already, and early enough that
  // SetupCpuFeatures is not written.
  EXPECT_EQ(gSetupWrites, 1);
  EXPECT_NE(out.hwcr & msr::Hwcr().set_tsc_frequency_select(true).value(), 0u);
  EXPECT_EQ(gFeatureWrites, 0);
}

struct FeaturesCase {
  uint8_t count;
  bool multiNode;
  // Byte 4 is the published count, byte 5 the multi-node flag and byte 6 the count per node: 6
  // with the flag gives 3, 7 without it stays 7.
  std::vector<uint8_t> expected;
};

class SetupCpuFeatures : public ::testing::TestWithParam<FeaturesCase> {};

TEST_P(SetupCpuFeatures, Bytes) {
  Board b;
  b.publishedCount = GetParam().count;
  b.multiNodeBit = GetParam().multiNode;
  const Outcome out = Boot(b);
  EXPECT_EQ(out.features, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Examples, SetupCpuFeatures,
                         ::testing::Values(FeaturesCase{6, true, {0, 0, 0, 1, 6, 1, 3}},
                                           FeaturesCase{7, false, {0, 0, 0, 1, 7, 0, 7}}));

// The arena lies below 4 GB, so any page would pass the address checks:
// the allocation's record shows that the page was asked for below 4 GB.
TEST(S3Page, OneAcpiNvsPageAskedForBelowFourGigabytes) {
  const Outcome out = Boot({});
  ASSERT_NE(out.s3Page, 0u);
  EXPECT_LT(out.s3Page, 0x100000000ULL);
  EXPECT_EQ(out.s3Page % 0x1000, 0u);
  const sim::fw::AllocationRecord* page = nullptr;
  for (const sim::fw::AllocationRecord& r : out.allocations) {
    // The kind is compared as well as the address, so a pool record cannot be taken for the page.
    if (r.kind == sim::fw::AllocationKind::kPages && r.address == out.s3Page) page = &r;
  }
  ASSERT_NE(page, nullptr);
  EXPECT_EQ(page->type, EfiACPIMemoryNVS);
  EXPECT_EQ(page->size, EFI_PAGE_SIZE);
  EXPECT_EQ(page->how, AllocateMaxAddress);
  // For AllocateMaxAddress the requested value is the highest address allowed, here the last byte
  // below 4 GB.
  EXPECT_EQ(page->requested, 0xFFFFFFFFu);
}

// After the descriptor tables and the records: the IDT is loaded (by the
// processor-information collection, on every processor); the GDT copy is loaded on the boot processor with limit 0x47; the
// records are allocated.
TEST(DescriptorTables, IdtBuiltGdtCopyLoadedOnTheBootProcessor) {
  const Outcome out = Boot({});
  ASSERT_EQ(out.status, EFI_SUCCESS);
  // A limit is the size minus one: nine 8-byte descriptors make 72 bytes, so 0x47.
  EXPECT_EQ(uint32_t{out.gdtr.limit}, 0x47u);
  EXPECT_EQ(uint64_t{out.gdtr.base} % 16, 0u) << "CopyToAcpiNvs rounds to 16";
  EXPECT_EQ(uint64_t{out.gdtr.base}, uint64_t{mGdtr.base});
  EXPECT_EQ(uint32_t{out.gdtr.limit}, uint32_t{mGdtr.limit});
  ASSERT_EQ(out.gdtCopy.size(), sizeof GdtTemplate);
  EXPECT_EQ(std::memcmp(out.gdtCopy.data(), GdtTemplate, sizeof GdtTemplate), 0);
  // 256 gates of 16 bytes are 4096 bytes, so the limit is 0xFFF.
  EXPECT_EQ(uint32_t{mIdtr.limit}, 0xFFFu);
  EXPECT_NE(uint64_t{mIdtr.base}, 0u);
  EXPECT_NE(uint64_t{out.idtrBefore.base}, uint64_t{mIdtr.base});
  EXPECT_EQ(uint64_t{out.idtr.base}, uint64_t{mIdtr.base}) << "the collection loads the IDT";
  bool gdtInNvs = false;
  bool records = false;
  for (const sim::fw::AllocationRecord& r : out.allocations) {
    // Looks for the block containing the base instead of one starting at it, because rounding to
    // 16 can move the copy inside its pool.
    if (r.type == EfiACPIMemoryNVS && out.gdtr.base >= r.address && out.gdtr.base < r.address + r.size)
      gdtInNvs = true;
    // The size must follow mHobProcessorCount, even though this machine has a single processor.
    if (r.type == EfiBootServicesData && r.address == reinterpret_cast<uint64_t>(mCpuInfoRecords))
      records = r.size == uint64_t{mHobProcessorCount} * sizeof(CPU_INFO_RECORD);
  }
  EXPECT_TRUE(gdtInNvs);
  EXPECT_TRUE(records) << "mHobProcessorCount records of 64 bytes";
}

// The two vector-13 registrations around the start-up's fault handler leave
// vector 13 with the default handler, like 0-19.
TEST(DescriptorTables, ExceptionVectorsHoldTheDefaultHandlerAfterTheSequence) {
  const Outcome out = Boot({});
  ASSERT_EQ(out.status, EFI_SUCCESS);
  ASSERT_NE(mInterruptHandlers, nullptr);
  for (int v = 0; v < 20; ++v) EXPECT_EQ(mInterruptHandlers[v], DefaultExceptionHandler) << v;
  // Registration stops at vector 19, so the next slot must still be empty.
  EXPECT_EQ(mInterruptHandlers[20], nullptr);
}

// The protocol installation: EFI_CPU_ARCH_PROTOCOL on a handle of its own,
// not the image's.
TEST(Protocols, CpuArchitecturalProtocolOnANewHandle) {
  const Outcome out = Boot({});
  ASSERT_EQ(out.status, EFI_SUCCESS);
  EXPECT_EQ(out.locate, EFI_SUCCESS);
  EXPECT_EQ(out.located, &mCpuArch);
  ASSERT_NE(mCpuDriverHandle, nullptr);
  EXPECT_NE(mCpuDriverHandle, out.imageHandle);
  EXPECT_EQ(out.onDriverHandle, &mCpuArch);
}

// The 1-based index of the GDT copy's pool (72 bytes + 16 for the rounding,
// ACPI NVS) among a default boot's allocations.
uint64_t GdtCopyAllocationIndex() {
  // Runs a complete boot to learn the index. The number carries over to the next boot only while
  // that boot makes the same allocations in the same order up to this one.
  const Outcome out = Boot({});
  for (const sim::fw::AllocationRecord& r : out.allocations) {
    if (r.type == EfiACPIMemoryNVS && out.gdtr.base >= r.address && out.gdtr.base < r.address + r.size)
      return r.index;
  }
  ADD_FAILURE() << "no allocation holds the GDT copy";
  // Zero is never a valid index, since counting starts at 1.
  return 0;
}

struct GdtCase {
  const char* name;
  std::optional<uint16_t> cs;
  bool failCopy;
  bool loaded;
};

class GdtCopyLoad : public ::testing::TestWithParam<GdtCase> {};

// The copy is loaded only with a base and when the running code selector
// names the template's 64-bit code descriptor; otherwise the firmware's GDT
// stays and mGdtr describes it.
TEST_P(GdtCopyLoad, OnlyWithABaseAndTheTemplatesCodeSelector) {
  const GdtCase& c = GetParam();
  Board b;
  b.cs = c.cs;
  // The probing boot has to come before the one under test, because it overwrites mGdtr, which the
  // checks below read.
  if (c.failCopy) b.failAllocation = GdtCopyAllocationIndex();
  const Outcome out = Boot(b);
  ASSERT_EQ(out.status, EFI_SUCCESS) << "the sequence goes on either way";
  if (c.failCopy) {
    // Confirms that the fault really happened, so that a wrong index is reported as such and not
    // as a GDT failure.
    bool injected = false;
    for (const sim::fw::AllocationRecord& r : out.allocations) injected |= r.injected;
    ASSERT_TRUE(injected);
  }
  EXPECT_EQ(uint64_t{mGdtr.base}, uint64_t{out.gdtr.base}) << "mGdtr is what the boot processor runs with";
  EXPECT_EQ(uint32_t{mGdtr.limit}, uint32_t{out.gdtr.limit});
  if (c.loaded) {
    EXPECT_NE(uint64_t{out.gdtr.base}, uint64_t{out.gdtrBefore.base});
    EXPECT_EQ(uint32_t{out.gdtr.limit}, 0x47u);
    ASSERT_EQ(out.gdtCopy.size(), sizeof GdtTemplate);
    EXPECT_EQ(std::memcmp(out.gdtCopy.data(), GdtTemplate, sizeof GdtTemplate), 0);
  } else {
    EXPECT_NE(uint64_t{out.gdtr.base}, 0u) << "never a GDT at address 0";
    EXPECT_EQ(uint64_t{out.gdtr.base}, uint64_t{out.gdtrBefore.base});
    EXPECT_EQ(uint32_t{out.gdtr.limit}, uint32_t{out.gdtrBefore.limit});
  }
}

// A selector divided by 8 gives the descriptor index: 0x38 is entry 7, the 64-bit code descriptor,
// 0x10 is entry 2 and 0x30 entry 6. The template has entries 0 to 8, so 0x48, entry 9, lies just
// past its end.
INSTANTIATE_TEST_SUITE_P(Cases, GdtCopyLoad,
                         ::testing::Values(GdtCase{"firmware_selector", std::nullopt, false, true},
                                           GdtCase{"long_mode_code_0x38", uint16_t{0x38}, false, true},
                                           GdtCase{"copy_fails", std::nullopt, true, false},
                                           GdtCase{"compatibility_code_0x10", uint16_t{0x10}, false, false},
                                           GdtCase{"data_0x30", uint16_t{0x30}, false, false},
                                           GdtCase{"beyond_the_template_0x48", uint16_t{0x48}, false, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
