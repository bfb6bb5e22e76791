// The report of one run: what the module's entry returned, how the run
// ended, each step's outcome, the processors and their MSRs, the port
// writes, the firmware's records (debug text, status codes, variables,
// protocols, allocations), CMOS, memory dumps and the machine code that
// ran. Built as JSON (stable keys); the text form is rendered from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/types.h"
#include "sim/machine/machine.h"
#include "sim/scenario/scenario.h"
#include "sim/scenario/steps.h"

namespace sim::fw {
class Firmware;
}

namespace sim::report {

struct ReportInputs {
  const scenario::Scenario& scenario;
  uint64_t seed;
  Machine& machine;
  fw::Firmware& firmware;
  const RunResult& result;
  std::optional<EFI_STATUS> entryStatus;  // none when the entry never returned
  const std::vector<scenario::StepResult>& steps;
  const std::vector<scenario::MemoryDump>& dumps;
  const std::vector<std::string>& trace;
  const scenario::StepRunner* runner = nullptr;  // the interrupt steps' records
};

nlohmann::json BuildReport(const ReportInputs& in);

// Every interrupt delivery with its handler calls (interrupts_section.cpp).
nlohmann::json InterruptsSection(const ReportInputs& in);
// The last value `processor` wrote to the POST-code port at or after
// `sincePs`, if any.
std::optional<uint32_t> LastPostCode(Machine& machine, int processor, uint64_t sincePs = 0);

// The firmware components' records, as report sections.
void AddFirmwareSections(fw::Firmware& firmware, nlohmann::json* report);

// Bytes as one lower-case hex string, two digits a byte.
std::string HexBytes(const uint8_t* bytes, size_t size);

}  // namespace sim::report
