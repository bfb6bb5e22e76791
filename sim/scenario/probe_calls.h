// The `call` rows of the probe module's protocol (short name Probe), which
// scenarios booting the probe use.
#pragma once

#include <vector>

#include "sim/scenario/call_table.h"

namespace sim::scenario {

const std::vector<CallMember>& ProbeCallTable();

}  // namespace sim::scenario
