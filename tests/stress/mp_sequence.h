// Random sequences of MP services calls on a booted driver: the board a seed
// makes (1 to 16 processors, either family, the BSP anywhere in APIC order),
// one sequence run in either mode with the invariants checked after every
// call, and the command that replays a seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mp_stress {

// The board of a seed: the machine's processors in order, their APIC IDs
// and which one is the BSP.
struct BoardShape {
  uint8_t family = 0x17;
  std::vector<uint8_t> apicIds;  // machine order; slots take them ascending
  int bsp = 0;                   // machine index of the BSP
};
BoardShape ShapeFor(uint64_t seed);

struct SequenceSetup {
  uint64_t seed = 1;
  bool threaded = false;
  int calls = 12;  // calls after the boot, before the final drain
};

struct SequenceOutcome {
  bool ok = true;
  std::string failure;  // the first broken invariant, with the call that broke it
  int calls = 0;        // calls made and checked
  std::string board;    // the board, for the failure message
};
SequenceOutcome RunSequence(const SequenceSetup& setup);

// The shell command that runs `setup` alone again.
std::string ReplayCommand(const SequenceSetup& setup);

}  // namespace mp_stress
