// Shared by the emulator engine tests: the tests' machine-code symbols, a
// host that records what emulated code reaches, and a fixture with low
// memory, identity page tables, one page mapped at its own address (for
// stacks and records native code reads) and an engine over them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/emu/engine.h"
#include "tests/sim/emu/x64/layout.h"

extern "C" {
// tests/sim/emu/x64/startup.S
extern const uint8_t TestTrampoline[], TestTrampolineEnd[], TestTrampolineJumpTo32[],
    TestTrampolineJumpTo64[];
extern const uint8_t TestTrampolineGdt[], TestTrampolineCr3[], TestTrampolineEntry[], TestTrampolineStack[],
    TestTrampolineTarget[];
extern const uint8_t TestTrampolineArgument1[], TestTrampolineArgument2[], TestTrampolineResult[];
extern const uint8_t TestLongModeEntry[], TestLongModeEntryReturn[], TestLongModeEntryHalted[];
// tests/sim/emu/x64/interrupt.S
extern const uint8_t TestInterruptStubNoErrorCode[], TestInterruptStubWithErrorCode[],
    TestInterruptSentinel[];
// tests/sim/emu/x64/native_call_probe.S
extern const uint8_t TestNativeCallProbe[];
// tests/sim/emu/x64/routines.S
extern const uint8_t TestOut8[], TestOut32[], TestIn8[], TestIn32[], TestCpuid[], TestRdmsr[], TestWrmsr[];
extern const uint8_t TestStore32[], TestLoad32[], TestSpin[], TestSpinJump[], TestStoreFloatingPointControl[];
extern const uint8_t TestInvalidOpcode[], TestSoftwareInterrupt[], TestSoftwareInterruptNext[];
extern const uint8_t TestSoftwareInterruptOfExceptionVector[], TestSoftwareInterruptOfExceptionVectorNext[];
// tests/sim/emu/x64/spin.S
extern const uint8_t TestSpinOnWord[], TestSpinOnWordLoop[], TestSpinExchange[], TestSpinExchangeLoop[];
extern const uint8_t TestSpinInPlace[], TestSpinInPlaceLoop[], TestCountDownThenStore[],
    TestIncrementForever[], TestStoreReleaseHandler[];
// tests/sim/emu/x64/shared_words.S
extern const uint8_t TestIncrementCount[], TestTakeTokens[], TestCountInThenSpin[], TestSpinThenCallNative[];
}

namespace emu_test {

// The tests' own view of the architecture (not the engine's definitions, so
// that a mistake there cannot hide in both).
inline constexpr uint8_t kInterruptGate = 0xE;
inline constexpr uint8_t kTrapGate = 0xF;
inline constexpr uint64_t kGateBytes = 16;
inline constexpr uint64_t kStackAlignment = 16;

// A present 64-bit gate to `target` through `selector`, as its two quadwords.
struct GateWords {
  uint64_t low;
  uint64_t high;
};
GateWords EncodeGate(uint64_t target, uint16_t selector, uint8_t type);

// The address of a routine, label, object or native function.
template <typename T>
uint64_t AddressOf(T* symbol) {
  return reinterpret_cast<uint64_t>(symbol);
}

// Answers emulated code from tables and logs every access in order.
class RecordingHost final : public sim::emu::EngineHost {
 public:
  uint32_t PortIn(uint16_t port, unsigned width) override;
  void PortOut(uint16_t port, unsigned width, uint32_t value) override;
  cpu::CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) override;
  bool ReadMsr(uint32_t msr, uint64_t* value) override;
  bool WriteMsr(uint32_t msr, uint64_t value) override;
  uint64_t MmioRead(uint64_t address, unsigned width) override;
  void MmioWrite(uint64_t address, unsigned width, uint64_t value) override;

  std::vector<std::string> log;
  std::map<uint16_t, uint32_t> ports;             // what IN returns, by port
  std::map<uint32_t, cpu::CpuidRegisters> cpuid;  // by leaf
  std::map<uint32_t, uint64_t> msrs;              // the implemented MSRs
  std::map<uint64_t, uint64_t> mmio;              // what a read returns, by address
};

// One page mapped at its own host address: native code reads and writes
// what emulated code left there, as it does in the simulation's arena.
struct alignas(0x1000) OwnAddressPage {
  uint8_t bytes[0x1000];
};

class EngineTest : public ::testing::Test {
 protected:
  static constexpr uint64_t kLowMemorySize = 0x100000;
  static constexpr uint64_t kBudget = 100000;
  static constexpr uint64_t kRflagsReserved = 0x2;

  EngineTest();

  uint8_t* Low(uint64_t physical) { return low_.get() + physical; }
  template <typename T>
  void Poke(uint64_t physical, T value) {
    std::memcpy(Low(physical), &value, sizeof value);
  }
  template <typename T>
  T Peek(uint64_t physical) {
    T value;
    std::memcpy(&value, Low(physical), sizeof value);
    return value;
  }

  // 64-bit mode with paging through the identity tables, the test GDT and an
  // IDT of 256 (not present) gates in low memory.
  sim::ArchRegisters LongModeState() const;
  // Enters LongModeState() and sets `registers` with RIP at `routine`.
  void Start(const uint8_t* routine, sim::emu::GeneralRegisters registers);
  sim::emu::Stop RunRoutine(const uint8_t* routine, sim::emu::GeneralRegisters registers);
  // A 64-bit gate in the low-memory IDT.
  void SetGate(uint8_t vector, uint64_t target, uint8_t type);

  // The top of the own-address page, 16-byte aligned.
  uint64_t OwnStackTop() const;

  RecordingHost host_;
  std::unique_ptr<uint8_t, void (*)(void*)> low_;
  uint64_t cr3_ = 0;
  std::unique_ptr<sim::emu::Engine> engine_;
};

}  // namespace emu_test
