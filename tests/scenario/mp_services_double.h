// A stand-in EFI_MP_SERVICES_PROTOCOL for the scenario tests of the
// procedure library and the StartupAllAPs/StartupThisAP rows, while the
// driver does not install its own: a module that wakes the APs with the
// driver's trampoline into a small idle loop of this double, and members
// that hand procedures to those APs through plain shared words. Numbers
// are by ascending APIC ID; an AP that has not checked in is skipped.
#pragma once

#include "platform/efi/system_table.h"
#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {

// The module's entry: wakes the APs, installs the stand-in protocol.
EFI_STATUS EFIAPI MpServicesDoubleModule(EFI_HANDLE image, EFI_SYSTEM_TABLE* st);

// "mp_double" is the module's key.
inline TestModules MpServicesDoubleModules() {
  return {{{"mp_double", MpServicesDoubleModule}}, {}};
}

}  // namespace bootcpu_test
