// Names for code addresses the report shows (a slot's Procedure, a native
// call, a halt): the driver's multiprocessor routines, the library
// procedures and the test handlers by name, anything else in hex.
#pragma once

#include <cstdint>
#include <string>

namespace sim::report {

// The routine at `address`, or its hex form. `haltLoopCopy` is the
// processor table's copy of the halt loop (0 when none).
std::string RoutineName(uint64_t address, uint64_t haltLoopCopy = 0);

}  // namespace sim::report
