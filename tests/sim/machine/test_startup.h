// Starting processors through the emulator tests' own trampoline
// (tests/sim/emu/x64/startup.S) from the BSP's context: the copy at the
// start-up page, its fields patched, INIT and one start-up IPI to every
// other processor. The started processors reach `entry` in 64-bit mode on
// the test GDT (TestLongModeEntry calls the native `target`).
#pragma once

#include <cstdint>

#include "machine_fixtures.h"
#include "tests/sim/emu/engine_fixture.h"

namespace testing_support {

// Where a trampoline label sits once the trampoline is copied.
inline uint64_t CopiedTestLabel(const uint8_t* label) {
  return EMU_TEST_TRAMPOLINE_BASE + (emu_test::AddressOf(label) - emu_test::AddressOf(TestTrampoline));
}

inline void CopyTestTrampoline(uint64_t entry, uint64_t nativeTarget = 0) {
  using emu_test::AddressOf;
  const uint32_t length = static_cast<uint32_t>(AddressOf(TestTrampolineEnd) - AddressOf(TestTrampoline));
  cpu::CopyToPhysical(EMU_TEST_TRAMPOLINE_BASE, TestTrampoline, length);
  cpu::WritePhysical32(CopiedTestLabel(TestTrampolineCr3), static_cast<uint32_t>(cpu::ReadCr3()));
  cpu::WritePhysical64(CopiedTestLabel(TestTrampolineEntry), entry);
  cpu::WritePhysical64(CopiedTestLabel(TestTrampolineStack), EMU_TEST_STACK_TOP);
  cpu::WritePhysical64(CopiedTestLabel(TestTrampolineTarget), nativeTarget);
}

// INIT, then one start-up IPI at the test trampoline's vector.
inline void StartOthers() {
  SendInit();
  SendStartup(EMU_TEST_STARTUP_VECTOR);
}

// The test IDT's gate for `vector`, to `stub` on the test GDT's 64-bit code.
inline void SetTestGate(uint8_t vector, const uint8_t* stub) {
  const emu_test::GateWords gate =
      emu_test::EncodeGate(emu_test::AddressOf(stub), EMU_TEST_CODE64_SELECTOR, emu_test::kInterruptGate);
  cpu::WritePhysical64(EMU_TEST_IDT + vector * emu_test::kGateBytes, gate.low);
  cpu::WritePhysical64(EMU_TEST_IDT + vector * emu_test::kGateBytes + sizeof gate.low, gate.high);
}

inline void LoadTestIdt() {
  constexpr uint16_t kGates = 256;
  const cpu::DescriptorTablePointer idtr{static_cast<uint16_t>(kGates * emu_test::kGateBytes - 1),
                                         EMU_TEST_IDT};
  cpu::LoadIdtr(&idtr);
}

}  // namespace testing_support
