// The timeline of a run as a trace-event file (Perfetto, chrome://tracing):
// one track per processor over virtual time, with its spans of activity
// ("X" events between gaps in its seam accesses, and the gaps as waits)
// and instants for start-up, halts, IPIs sent, interrupts delivered and
// firmware calls.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace sim::report {

// `processors` names the tracks.
nlohmann::json BuildTimeline(const std::vector<std::string>& trace, int processors);

}  // namespace sim::report
