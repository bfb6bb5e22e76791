// What InitializeIdt builds, byte by byte, and the GDT template: the
// descriptors in memory order, the handler table, the return routine, the
// entry copy with its patched table address, all 256 stubs and gates, the
// IDTR image, the memory type of every block, and the reaction to a failed
// allocation; which code selectors the template can keep.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "interrupts/default_exception_handler.h"
#include "interrupts/gdt.h"
#include "interrupts/interrupt_entry.h"
#include "platform/efi/memory.h"
#include "sim/firmware/services/memory_services.h"
#include "tests/interrupts/idt_platform.h"

namespace interrupts_test {
namespace {

std::vector<uint8_t> Bytes(uint64_t address, size_t size) {
  const auto* p = reinterpret_cast<const uint8_t*>(address);
  return {p, p + size};
}

std::vector<uint8_t> Little(uint64_t value, size_t size) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i < size; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
  return bytes;
}

TEST(GdtTemplate, NineDescriptorsInMemoryOrder) {
  using B = std::vector<uint8_t>;
  const B null(8, 0);
  const B data = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x93, 0xCF, 0x00};
  const B code32 = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xCF, 0x00};
  const B code64 = {0xFF, 0xFF, 0x00, 0x00, 0x00, 0x9B, 0xAF, 0x00};
  const B expected[] = {null, data, code32, data, code32, null, data, code64, null};
  ASSERT_EQ(sizeof GdtTemplate, 72u);
  for (size_t selector = 0; selector < 72; selector += 8) {
    EXPECT_EQ(Bytes(reinterpret_cast<uint64_t>(GdtTemplate) + selector, 8), expected[selector / 8])
        << "selector 0x" << std::hex << selector;
  }
}

struct SelectorCase {
  uint16_t cs;
  bool longModeCode;
};

class GdtTemplateSelector : public ::testing::TestWithParam<SelectorCase> {};

// Only a ring-0 GDT selector of the template's 64-bit code descriptor lets a
// processor load the copy and keep its CS.
TEST_P(GdtTemplateSelector, LongModeCodeOnlyAt0x38) {
  EXPECT_EQ(GdtTemplateHasLongModeCodeAt(GetParam().cs), GetParam().longModeCode)
      << "CS 0x" << std::hex << GetParam().cs;
}

INSTANTIATE_TEST_SUITE_P(Selectors, GdtTemplateSelector,
                         ::testing::Values(SelectorCase{0x38, true}, SelectorCase{0x00, false},  // null
                                           SelectorCase{0x10, false},  // 32-bit code
                                           SelectorCase{0x20, false},  // 32-bit code
                                           SelectorCase{0x30, false},  // data
                                           SelectorCase{0x3B, false},  // ring 3 request
                                           SelectorCase{0x3C, false},  // the LDT's entry 7
                                           SelectorCase{0x40, false},  // the last, null
                                           SelectorCase{0x48, false},  // beyond the template
                                           SelectorCase{0xFFF8, false}));

// The tables of one InitializeIdt call on a processor whose CS is not the
// usual 0x38, so that the gates show it was read.
class BuiltIdt : public ::testing::Test {
 protected:
  static constexpr uint16_t kBuildCs = 0x10;

  void Build() {
    platform_.machine.bsp().system.segments.cs = kBuildCs;
    idtrBefore_ = platform_.machine.bsp().system.idtr;
    const sim::RunResult run = platform_.machine.Run([&] { status_ = InitializeIdt(); });
    ASSERT_EQ(run.end, sim::RunEnd::kCompleted);
  }

  // The memory type of the live allocation that holds `address` (a copy
  // may start inside its pool block).
  EFI_MEMORY_TYPE TypeOf(uint64_t address) {
    for (const sim::fw::AllocationRecord& r : platform_.firmware->Get<sim::fw::MemoryServices>().records()) {
      if (r.address != 0 && !r.freed && address >= r.address && address < r.address + r.size) return r.type;
    }
    return EfiReservedMemoryType;
  }

  IdtPlatform platform_;
  EFI_STATUS status_ = EFI_NOT_READY;
  cpu::DescriptorTablePointer idtrBefore_{};
};

TEST_F(BuiltIdt, HandlerTableHoldsTheDefaultHandlerForVectors0To19Only) {
  Build();
  ASSERT_EQ(status_, EFI_SUCCESS);
  ASSERT_NE(mInterruptHandlers, nullptr);
  for (int v = 0; v < 256; ++v) {
    EXPECT_EQ(mInterruptHandlers[v], v < 20 ? DefaultExceptionHandler : nullptr) << "vector " << v;
  }
}

TEST_F(BuiltIdt, ReturnRoutineIsIretq) {
  Build();
  EXPECT_EQ(Bytes(mIretStub, 2), (std::vector<uint8_t>{0x48, 0xCF}));
}

TEST_F(BuiltIdt, EntryCopyIsTheRoutineWithTheHandlerTableAddressPatchedIn) {
  Build();
  const size_t size = CommonInterruptEntryEnd - CommonInterruptEntry;
  const size_t slot = CommonInterruptEntryHandlerTable - CommonInterruptEntry;
  ASSERT_GT(size, slot + 8);
  EXPECT_EQ(mInterruptEntryCopy % 16, 0u);
  std::vector<uint8_t> expected(CommonInterruptEntry, CommonInterruptEntryEnd);
  const std::vector<uint8_t> table = Little(reinterpret_cast<uint64_t>(mInterruptHandlers), 8);
  std::copy(table.begin(), table.end(), expected.begin() + slot);
  EXPECT_EQ(Bytes(mInterruptEntryCopy, size), expected);
  // The immediate belongs to "mov rdi, imm64" (REX.W B8+7).
  EXPECT_EQ(Bytes(mInterruptEntryCopy + slot - 2, 2), (std::vector<uint8_t>{0x48, 0xBF}));
}

TEST_F(BuiltIdt, EveryStubPushesItsVectorAndJumpsToTheCopy) {
  Build();
  const std::vector<uint8_t> copy = Little(mInterruptEntryCopy, 8);
  for (uint32_t v = 0; v < 256; ++v) {
    std::vector<uint8_t> expected = {0x68};
    const std::vector<uint8_t> vector = Little(v, 4);
    expected.insert(expected.end(), vector.begin(), vector.end());
    expected.insert(expected.end(), {0x50, 0x48, 0xB8});
    expected.insert(expected.end(), copy.begin(), copy.end());
    expected.insert(expected.end(), {0xFF, 0xE0});
    EXPECT_EQ(Bytes(mInterruptStubs + 18 * v, 18), expected) << "stub " << v;
  }
  // Stub 0x21 as written out in full.
  std::vector<uint8_t> stub21 = {0x68, 0x21, 0x00, 0x00, 0x00, 0x50, 0x48, 0xB8};
  stub21.insert(stub21.end(), copy.begin(), copy.end());
  stub21.insert(stub21.end(), {0xFF, 0xE0});
  EXPECT_EQ(Bytes(mInterruptStubs + 18 * 0x21, 18), stub21);
}

TEST_F(BuiltIdt, EveryGatePointsAtItsStubThroughTheCsReadAtBuildTime) {
  Build();
  ASSERT_EQ(uint32_t{mIdtr.limit}, 0xFFFu);
  ASSERT_NE(uint64_t{mIdtr.base}, 0u);
  for (uint32_t v = 0; v < 256; ++v) {
    const uint64_t stub = mInterruptStubs + 18 * v;
    const std::vector<uint8_t> gate = Bytes(mIdtr.base + 16 * v, 16);
    std::vector<uint8_t> expected = Little(stub & 0xFFFF, 2);
    const std::vector<uint8_t> cs = Little(kBuildCs, 2);
    const std::vector<uint8_t> middle = Little((stub >> 16) & 0xFFFF, 2);
    const std::vector<uint8_t> high = Little(stub >> 32, 4);
    expected.insert(expected.end(), cs.begin(), cs.end());
    expected.insert(expected.end(), {0x00, 0x8E});
    expected.insert(expected.end(), middle.begin(), middle.end());
    expected.insert(expected.end(), high.begin(), high.end());
    expected.insert(expected.end(), {0, 0, 0, 0});
    EXPECT_EQ(gate, expected) << "gate " << v;
  }
}

TEST_F(BuiltIdt, EverythingLivesInAcpiNvsAndNothingIsLoaded) {
  Build();
  for (uint64_t block : {reinterpret_cast<uint64_t>(mInterruptHandlers), mIretStub, mInterruptEntryCopy,
                         mInterruptStubs, mIdtr.base}) {
    EXPECT_EQ(TypeOf(block), EfiACPIMemoryNVS) << std::hex << block;
  }
  const cpu::DescriptorTablePointer idtr = platform_.machine.bsp().system.idtr;
  EXPECT_EQ(uint64_t{idtr.base}, uint64_t{idtrBefore_.base});
  EXPECT_EQ(uint32_t{idtr.limit}, uint32_t{idtrBefore_.limit});
}

// The choice for a failed allocation: stop, report it, publish no IDTR.
TEST(InitializeIdtAllocation, FailureGivesOutOfResourcesAndNoIdtr) {
  sim::fw::FirmwareConfig fw;
  fw.allocationFaults.failEveryOfType = EfiACPIMemoryNVS;
  IdtPlatform platform(testing_support::Processors({0}), fw);
  EFI_STATUS status = EFI_SUCCESS;
  platform.machine.Run([&] { status = InitializeIdt(); });
  EXPECT_EQ(status, EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(uint64_t{mIdtr.base}, 0u);
  EXPECT_EQ(uint32_t{mIdtr.limit}, 0u);
}

}  // namespace
}  // namespace interrupts_test
