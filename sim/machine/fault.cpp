// Names of the ways a simulated run can stop.
#include "sim/machine/fault.h"

namespace sim {

// Maps a fault kind to a fixed string literal, so callers may keep the pointer and must not free
// it. The switch has no default, which lets compilers that check enum switches warn when a new
// kind lacks a case.
const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kUnimplementedMsr:
      return "unimplemented-msr";
    case FaultKind::kUnbackedAccess:
      return "unbacked-access";
    case FaultKind::kEmulatedException:
      return "emulated-exception";
    case FaultKind::kEmulatorError:
      return "emulator-error";
    case FaultKind::kCallingConvention:
      return "calling-convention";
    case FaultKind::kHang:
      return "hang";
    case FaultKind::kTimeLimit:
      return "time-limit";
    case FaultKind::kBootServicesReentered:
      return "boot-services-reentered";
    case FaultKind::kFirmwareMisuse:
      return "firmware-misuse";
    case FaultKind::kDriverStop:
      return "driver-stop";
  }
  // Reached only by a value outside the enumerators, such as 10 cast to FaultKind, since they run
  // from 0 to 9; the result is never null.
  return "?";
}

}  // namespace sim
