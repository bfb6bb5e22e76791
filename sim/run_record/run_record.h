// The record of one scenario run, as the scenario runner leaves it: the
// scenario it ran, how the module's entry and the run ended, each step's
// record, the dumps, the test handlers' calls and the machine's trace. The
// report is built from it together with the machine and firmware of the run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/status.h"
#include "sim/machine/machine.h"
#include "sim/run_record/handler_call.h"
#include "sim/run_record/procedure_run.h"
#include "sim/run_record/step_record.h"

namespace sim::run_record {

struct RunRecord {
  std::string scenario;
  std::string board;                                    // the board's file name, or its "name" when inline
  std::string module;                                   // the key of the module booted
  nlohmann::json givenSteps = nlohmann::json::array();  // the script, as given
  uint64_t seed = 0;
  int processors = 0;
  std::vector<uint8_t> apicIds;  // by processor index

  std::optional<EFI_STATUS> entryStatus;  // none when the entry never returned
  // With entryStatus: the BSP's virtual time at the entry's return, and the
  // Stall calls it had made by then (count by length in microseconds).
  uint64_t entryEndPs = 0;
  std::map<uint64_t, uint64_t> entryStallsByUs;
  RunResult result;
  std::vector<StepRecord> steps;  // one per given step
  std::vector<MemoryDump> dumps;
  std::vector<HandlerCall> handlerCalls;
  // The first of the machine's interrupt deliveries each step began with
  // (an index); none for steps that did not run.
  std::vector<std::optional<size_t>> firstDeliveries;
  std::vector<std::string> trace;  // every seam access, as the machine recorded it
  std::vector<ProcedureRun> procedures;
  // Each processor's MSRs as the board set them, before the module ran.
  std::vector<std::map<uint32_t, uint64_t>>
      initialMsrs;  // every library procedure's run, in the order they began
  // The script's events ("WaitEvent": "new") by index: the virtual times of
  // their signalling.
  std::vector<std::vector<uint64_t>> eventSignalsPs;
};

}  // namespace sim::run_record
