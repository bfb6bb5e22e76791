// The machine code's image as the start-up copies it: the trampoline's
// stored length, its entry-address slot as the last eight bytes (empty in
// the image), the halt loop's four bytes, and the driver GDT's descriptors at
// the selectors the entry routines load.
#include <gtest/gtest.h>

#include <vector>

#include "mp/ap_code.h"

namespace {

TEST(ApCode, TrampolineLengthAndEntrySlot) {
  EXPECT_EQ(ApTrampolineLength, static_cast<uint32_t>(AP_TRAMPOLINE_LENGTH));
  EXPECT_EQ(ApTrampolineEnd - ApTrampoline, AP_TRAMPOLINE_LENGTH);
  EXPECT_EQ(ApTrampolineEnd - ApTrampolineEntry, AP_TRAMPOLINE_ENTRY_BYTES);
  EXPECT_EQ(kApTrampolineEntrySlot, kApTrampolineAddress + (ApTrampolineEntry - ApTrampoline));
  const std::vector<uint8_t> slot(ApTrampolineEntry, ApTrampolineEnd);
  EXPECT_EQ(slot, std::vector<uint8_t>(AP_TRAMPOLINE_ENTRY_BYTES, 0)) << "the image carries no address";
}

TEST(ApCode, HaltLoopIsCliHltJumpBack) {
  const std::vector<uint8_t> bytes(ApHaltLoop, ApHaltLoopEnd);
  EXPECT_EQ(bytes, (std::vector<uint8_t>{0xFA, 0xF4, 0xEB, 0xFC}));
}

TEST(ApCode, DriverGdtHasTheSelectorsTheEntriesLoad) {
  EXPECT_EQ(GdtTemplate[kApDataDescriptorIndex], gdt::kFlatData);
  EXPECT_EQ(GdtTemplate[kApCode64DescriptorIndex], gdt::kFlatCode64);
}

}  // namespace
