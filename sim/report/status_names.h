// EFI_STATUS values by their published names, as reports print them.
#pragma once

#include <string>

#include "platform/efi/status.h"

namespace sim::report {

// The published name, or the value in hex when it has none.
std::string StatusName(EFI_STATUS status);

}  // namespace sim::report
