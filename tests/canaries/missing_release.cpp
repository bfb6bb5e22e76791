// Canary for ThreadSanitizer in the threaded mode: a producer publishes data
// and then raises the ready flag with a plain store instead of the seam's
// release store. ThreadSanitizer must report the race; if the simulation's
// own locking ordered the two processors, it would stay silent.
#include <cstdio>

#include "platform/cpu.h"
#include "sim/machine/machine.h"

namespace {
constinit uint32_t gData = 0;
constinit volatile uint32_t gReady = 0;
constinit volatile uint32_t gConsumerRunning = 0;
}  // namespace

int main() {
  sim::MachineConfig config;
  config.threaded = true;
  config.processors = {{0, true, true, 0}, {1, false, true, 0}};
  sim::Machine machine(config);
  uint32_t seen = 0;
  machine.Spawn(1, [] {
    // Publish only once the consumer runs, so that nothing but the driver's
    // own accesses could order the two.
    while (cpu::SharedLoad32(&gConsumerRunning) == 0) cpu::Pause();
    gData = 42;
    gReady = 1;  // the planted fault: should be cpu::SharedStore32(&gReady, 1)
  });
  auto result = machine.Run([&] {
    cpu::SharedStore32(&gConsumerRunning, 1);
    while (cpu::SharedLoad32(&gReady) == 0) cpu::Pause();
    seen = gData;
  });
  std::printf("end: %s, data %u\n", sim::RunEndName(result.end), seen);
  return 0;
}
