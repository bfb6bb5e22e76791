// The memory-attribute oracle: what a SetMemoryAttributes request must leave
// behind, judged from raw MSR values alone with the simulation's hardware
// decoder, against an intended map that every successful request updates by
// its meaning. It knows nothing of how the driver lays out its pairs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/status.h"
#include "sim/cpu/mtrr_decode.h"

namespace sim {
class Machine;
}

namespace mtrr_oracle {

using sim::mtrr::TypeRun;

// What the oracle reads of one processor.
struct ProcessorState {
  std::map<uint32_t, uint64_t> msrs;
  unsigned addressWidth = 0;
  uint64_t mtrrWrites = 0;        // MTRR writes since the machine started
  uint64_t disciplineFaults = 0;  // writes that broke the update discipline, so far
};
using MachineState = std::vector<ProcessorState>;

// Every processor's state, read from outside the processors' contexts or
// from the boot processor's while no other runs (the deterministic mode).
MachineState Capture(sim::Machine& machine);

// The effective type every address should have: runs over [0, 2^width).
class IntendedMap {
 public:
  // From a processor's registers as the hardware decodes them.
  explicit IntendedMap(const ProcessorState& start);
  void Set(uint64_t base, uint64_t end, uint8_t type);
  const std::vector<TypeRun>& runs() const { return runs_; }
  // The type of every address of [base, end) when it is one type.
  std::optional<uint8_t> UniformType(uint64_t base, uint64_t end) const;

 private:
  std::vector<TypeRun> runs_;
};

struct Request {
  uint64_t base, length, attributes;
};
std::string Describe(const Request& r);

// The memory type the attribute bits select (UC, WC, WT, WB, WP in that
// order of precedence), none when no type bit is set.
std::optional<uint8_t> TypeOf(uint64_t attributes);

// The status a request must get from its arguments alone: EFI_UNSUPPORTED
// (malformed, no type, WC/WT/WP above 1 MB), EFI_ACCESS_DENIED (the part
// below 1 MB off a fixed-byte boundary), or EFI_SUCCESS meaning success or
// EFI_OUT_OF_RESOURCES.
EFI_STATUS ExpectedStatus(const Request& r);

// The layout rules every state must keep: each valid pair a naturally
// aligned power-of-two block of type UC or WB with a contiguous mask over
// the address width, and every processor with the BSP's pairs, fixed
// types and default type.
std::vector<std::string> CheckLayout(const MachineState& state, int bsp);

// One request's outcome: the status the arguments allow; on success exactly
// the intended map (updated here) on every processor, nothing else changed
// (each processor's own routing bits and every other MSR), no discipline
// fault, the layout rules; on failure nothing written on any processor.
std::vector<std::string> CheckRequest(const MachineState& before, const MachineState& after, const Request& r,
                                      EFI_STATUS status, int bsp, IntendedMap* intended);

// The same request repeated after a success must succeed and change nothing.
std::vector<std::string> CheckRepeat(const MachineState& first, const MachineState& again, const Request& r,
                                     EFI_STATUS status);

}  // namespace mtrr_oracle
