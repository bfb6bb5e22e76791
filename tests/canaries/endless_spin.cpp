// Canary for the hang detector: a processor spins forever on a word nobody
// writes; the run must end with a report naming that word.
#include <cstdio>

#include "platform/cpu.h"
#include "sim/machine/machine.h"

int main() {
  sim::MachineConfig config;
  config.processors = {{0, true, true, 0}, {2, false, true, 0}};
  // Bounded, so that a detector that fails to see the spin ends the run by
  // the time limit (without naming the word) instead of spinning for long.
  config.timing.timeLimitPs = 1'000'000'000'000ULL;
  config.lowMemoryPreload.clear();  // the word spun on reads 0
  sim::Machine machine(config);
  machine.Spawn(1, [] {
    while (cpu::ReadPhysical32(0x40) == 0) cpu::Pause();
  });
  auto result = machine.Run([] {});
  std::printf("end: %s\n%s", sim::RunEndName(result.end), result.waits.c_str());
  return result.end == sim::RunEnd::kHang ? 1 : 0;
}
