// Every boot in the host build starts from the image-load state of every
// driver global, as a freshly loaded image would. The driver archive's data
// is gathered into one page-aligned section by the linker script
// (cmake/driver-data.ld); it is snapshot before main and restored before
// each boot.
#pragma once

#include <cstdint>

namespace sim {

struct DriverDataRange {
  uint64_t start;
  uint64_t end;
};

// The linked range of the driver's data section (empty if none is linked).
DriverDataRange DriverData();
// Puts every byte of the driver's data back to its load-time value.
void RestoreDriverData();

}  // namespace sim
