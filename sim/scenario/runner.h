// Runs a scenario: builds the machine and firmware from its board, gives
// the module a fresh image (its data restored) and an image handle, calls
// the module's entry on the BSP, runs the steps and records the run; the
// caller reads the machine and firmware (for the report) before they go.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/system_table.h"
#include "sim/run_record/run_record.h"
#include "sim/scenario/call_table.h"
#include "sim/scenario/scenario.h"

namespace sim::fw {
class Firmware;
}

namespace sim::scenario {

// The published GUID of the loaded-image protocol, under which the runner
// creates the module's image handle.
inline constexpr EFI_GUID kLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct RunOptions {
  std::optional<uint64_t> seed;  // overrides the scenario's
  bool threaded = false;
  bool holdUps = false;  // the seeded hold-ups of seed searches (ExploringTiming)
  // The modules a scenario can name, by key.
  std::map<std::string, EFI_IMAGE_ENTRY_POINT> modules;
  // Call-table rows beyond the driver's (tests' own protocols).
  std::vector<CallMember> extraCalls;
};

// Called once the run has ended, while its machine and firmware still exist.
using RunReader =
    std::function<void(const run_record::RunRecord& record, Machine& machine, fw::Firmware& firmware)>;

// Throws board::BoardError for a scenario naming an unknown module.
run_record::RunRecord RunScenario(const Scenario& scenario, const RunOptions& options,
                                  const RunReader& read = nullptr);

}  // namespace sim::scenario
