// Recognises the driver's fatal-stop display in the POST-port log (the
// marker 0xDEAD on port 0xE0, then the stop code on port 0x80, then the
// display's six steps per cycle) and ends the run as a fatal stop once the
// board's number of cycles has been shown. The scenario runner installs it;
// tests that run the driver's fatal stop on a bare machine install it too.
#pragma once

#include "sim/machine/machine.h"

namespace sim::scenario {

// Adds the watch to `machine`'s POST ports; it lives as long as the machine.
void WatchForFatalStop(Machine& machine);

}  // namespace sim::scenario
