// Canary for ThreadSanitizer across a hand-over through emulated code: the
// BSP writes plain data and raises a flag with a relaxed store where a
// release belongs; the AP's emulated code waits for the flag, then calls
// native code that reads the data. The emulated accesses are shown to
// ThreadSanitizer with their own ordering only, so the race on the data
// must be reported; if the bridge ordered more than the driver's own
// accesses do (the simulation's locks, every emulated access a full
// barrier), it would stay silent. The same hand-over with the release is
// the threaded suite's ThreadedEmulation.AReleaseBeforeAnEmulatedWait...
#include <cstdio>

#include "tests/sim/machine/test_startup.h"

namespace {

using emu_test::AddressOf;
using namespace testing_support;

constexpr uint32_t kPayload = 0x600DF00D;
constexpr uint64_t kPayloadRead = 0x5EE;
constinit uint32_t gPayload = 0;
constinit uint32_t gPayloadSeen = 0;
constinit volatile uint32_t gUnrelated = 0;

extern "C" EFIAPI uint64_t ReadPayload() {
  gPayloadSeen = gPayload;
  return kPayloadRead;
}

}  // namespace

int main() {
  sim::MachineConfig config = Processors({0, 1});
  config.threaded = true;
  sim::Machine machine(config);
  machine.RegisterNative(AddressOf(&ReadPayload), [](const sim::NativeCall&) { return ReadPayload(); });
  volatile uint32_t* flag =
      reinterpret_cast<volatile uint32_t*>(machine.low_memory().data() + EMU_TEST_SPIN_WORD);
  auto result = machine.Run([&] {
    cpu::WritePhysical64(EMU_TEST_SPIN_WORD, 0);
    cpu::WritePhysical64(CopiedTestLabel(TestTrampolineResult), 0);
    CopyTestTrampoline(AddressOf(TestSpinThenCallNative), AddressOf(&ReadPayload));
    StartOthers();
    sim::Machine::Current().Delay(100);
    gPayload = kPayload;
    // The planted fault: should be cpu::WritePhysical32 (a release store).
    __atomic_store_n(flag, 1, __ATOMIC_RELAXED);
    // A seam store elsewhere, so that the AP, asleep on its flag, looks again.
    cpu::SharedStore32(&gUnrelated, 1);
    while (cpu::ReadPhysical64(CopiedTestLabel(TestTrampolineResult)) != kPayloadRead) cpu::Pause();
  });
  std::printf("end: %s, data 0x%x\n", sim::RunEndName(result.end), gPayloadSeen);
  return 0;
}
