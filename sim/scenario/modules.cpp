// The table of bootable modules.
#include "sim/scenario/modules.h"

#include "core/driver_entry.h"

namespace sim::scenario {

std::map<std::string, EFI_IMAGE_ENTRY_POINT> StandardModules(EFI_IMAGE_ENTRY_POINT probeEntry) {
  return {{"probe", probeEntry}, {"driver", DriverEntry}};
}

}  // namespace sim::scenario
