// The timeline's spans of multiprocessor work, per processor: the wake
// (the trampoline and the entry routine, from the start-up IPI to the
// hand-over into compiled code), each library procedure, parked time in a
// halt loop, the role exchange, and the firmware stalls.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/run_record/run_record.h"

namespace sim::report {

// Adds the spans to a timeline BuildTimeline made from the same run.
void AddRunSpans(const run_record::RunRecord& run, nlohmann::json* timeline);

}  // namespace sim::report
