// Runs a scenario: builds the machine and firmware from its board, gives
// the module a fresh image (its data restored) and an image handle, calls
// the module's entry on the BSP, runs the steps, and builds the report while
// the machine and firmware still exist.
#pragma once

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/system_table.h"
#include "sim/scenario/call_table.h"
#include "sim/scenario/scenario.h"

namespace sim::scenario {

// The published GUID of the loaded-image protocol, under which the runner
// creates the module's image handle.
inline constexpr EFI_GUID kLoadedImageProtocolGuid = {
    0x5B1B31A1, 0x9562, 0x11D2, {0x8E, 0x3F, 0x00, 0xA0, 0xC9, 0x69, 0x72, 0x3B}};

struct RunOptions {
  std::optional<uint64_t> seed;  // overrides the scenario's
  bool threaded = false;
  // The modules a scenario can name, by key.
  std::map<std::string, EFI_IMAGE_ENTRY_POINT> modules;
  // Call-table rows beyond the driver's (tests' own protocols).
  std::vector<CallMember> extraCalls;
};

struct RunOutput {
  nlohmann::json report;
  std::vector<std::string> trace;  // every seam access, as the machine recorded it
  uint64_t seed = 0;
  int processors = 0;
};

// Throws board::BoardError for a scenario naming an unknown module.
RunOutput RunScenario(const Scenario& scenario, const RunOptions& options);

}  // namespace sim::scenario
