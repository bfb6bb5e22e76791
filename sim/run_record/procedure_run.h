// One run of a library procedure on a processor, as the run keeps it for the
// report and the timeline: which call step handed it out, where and when it
// ran, whether it came back, and what it saw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "sim/run_record/step_record.h"

namespace sim::run_record {

struct ProcedureRun {
  size_t step = 0;        // the call step whose request it belongs to
  std::string procedure;  // the library name
  int processor = -1;     // the machine's processor index
  uint32_t apicId = 0;    // the local APIC ID as the procedure read it
  uint64_t startPs = 0;
  uint64_t endPs = 0;     // with `returned`
  bool returned = false;  // false: the processor never came back (parked, halted, INIT)
  nlohmann::json out = nlohmann::json::object();
  std::string error;
  StepRecord effect;  // msr, interrupt, raise_fault, load_idt: what the step's effect recorded
};

}  // namespace sim::run_record
