// The modules a scenario can name: the project's probe module and the
// driver itself, by key.
#pragma once

#include <map>
#include <string>

#include "platform/efi/system_table.h"

namespace sim::scenario {

// The probe lives in its own driver archive, which the program links and
// passes in; the driver's entry is in the driver archive every host program
// links.
std::map<std::string, EFI_IMAGE_ENTRY_POINT> StandardModules(EFI_IMAGE_ENTRY_POINT probeEntry);

}  // namespace sim::scenario
