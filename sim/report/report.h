// The report of one run, from the run's record and its machine and
// firmware: what the module's entry returned, how the run ended, each
// step's outcome, the processors and their MSRs, the port writes, the
// firmware's records (debug text, status codes, variables, protocols,
// allocations), CMOS, memory dumps and the machine code that ran. Built as
// JSON (stable keys); the text form is rendered from it.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/machine/machine.h"
#include "sim/run_record/run_record.h"

namespace sim::fw {
class Firmware;
}

namespace sim::report {

// A step's status before the step ran (the run ended earlier), and for a
// step the run started but that never came back (its processor halted, or
// the run ended inside it: a handler that halts, a reset). A step that
// came back shows its status's published name.
inline constexpr char kStepNotRun[] = "not_run";
inline constexpr char kStepDidNotReturn[] = "did_not_return";

struct ReportInputs {
  const run_record::RunRecord& run;
  Machine& machine;
  fw::Firmware& firmware;
};

nlohmann::json BuildReport(const ReportInputs& in);

// Every interrupt delivery with its handler calls (interrupts_section.cpp).
nlohmann::json InterruptsSection(const ReportInputs& in);
// The last value `processor` wrote to the POST-code port at or after
// `sincePs`, if any.
std::optional<uint32_t> LastPostCode(Machine& machine, int processor, uint64_t sincePs = 0);

// Per processor, the MSRs whose value differs from the board's at the end
// (msr_changes.cpp).
nlohmann::json MsrChangesSection(const ReportInputs& in);

// The firmware components' records, as report sections.
void AddFirmwareSections(fw::Firmware& firmware, nlohmann::json* report);

// Bytes as one lower-case hex string, two digits a byte.
std::string HexBytes(const uint8_t* bytes, size_t size);

}  // namespace sim::report
