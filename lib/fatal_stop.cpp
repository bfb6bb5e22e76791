// The fatal stop and the simulated-processor query.
#include "lib/diagnostics.h"
#include "platform/chipset.h"

namespace {

// CPUID with EAX, EBX and SI preset: an environment that intercepts CPUID
// answers in SI; a physical processor leaves it 0.
constexpr uint32_t kSimulatedProcessorQueryEax = 0xBACCD00B;
constexpr uint32_t kSimulatedProcessorQueryEbx = 2;
constexpr uint16_t kSimulatedProcessorQuerySi = 0;

// Display pattern: 0xDEAD in bits 63:48, the code in bits 47:16.
constexpr unsigned kMarkerShift = 48;
constexpr unsigned kCodeShift = 16;
constexpr unsigned kStepRotation = 8;
constexpr unsigned kCycleRotation = 16;
constexpr unsigned kStepsPerCycle = 6;
// Each step is held 2.5 s: W = frequency x 2,500,000 / 1,000,000 ticks.
constexpr uint64_t kHoldMicroseconds = 2500000;
constexpr uint64_t kMicrosecondsPerSecond = 1000000;

constexpr uint64_t RotateLeft(uint64_t value, unsigned bits) {
  return (value << bits) | (value >> (64 - bits));
}

}  // namespace

uint16_t IsSimulatedProcessor() {
  return cpu::CpuidPresetSi(kSimulatedProcessorQueryEax, kSimulatedProcessorQueryEbx,
                            kSimulatedProcessorQuerySi);
}

bool FatalStop(uint32_t code) {
  cpu::Out16(chipset::port::kPostCodeSecondary, kFatalStopMarker);
  cpu::Out32(chipset::port::kPostCode, code);
  if (IsSimulatedProcessor() != 0) return false;
  uint64_t pattern =
      (static_cast<uint64_t>(kFatalStopMarker) << kMarkerShift) | (static_cast<uint64_t>(code) << kCodeShift);
  for (;;) {
    for (unsigned step = 0; step < kStepsPerCycle; ++step) {
      pattern = RotateLeft(pattern, kStepRotation);
      cpu::Out32(chipset::port::kPostCode, static_cast<uint32_t>(pattern));
      const uint64_t wait = GetCpuFrequencyHz() * kHoldMicroseconds / kMicrosecondsPerSecond;
      const uint64_t start = cpu::ReadTsc();
      while (cpu::ReadTsc() <= start + wait) cpu::Pause();
    }
    pattern = RotateLeft(pattern, kCycleRotation);
  }
}

bool FatalStopTrue(uint32_t code) {
  FatalStop(code);
  return true;
}
