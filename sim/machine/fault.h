// How the simulation stops a run: a SimulationFault names what the simulated
// hardware refused (an unimplemented MSR, an access to an unbacked address,
// a fault in emulated code, a hang). It is thrown only from simulation code
// and caught at the machine's run loop, never through driver frames on an
// abandonable context (the machine turns it into the run's end instead).
#pragma once

#include <cstdint>
#include <string>

namespace sim {

enum class FaultKind {
  kUnimplementedMsr,       // rdmsr/wrmsr of an MSR the board does not have (#GP)
  kUnbackedAccess,         // port, MMIO or physical access nothing answers
  kEmulatedException,      // an exception in emulated machine code
  kEmulatorError,          // the emulator itself refused (unmapped, invalid)
  kCallingConvention,      // emulated code called native code with DF set or RSP misaligned
  kHang,                   // no processor can make progress
  kTimeLimit,              // the board's virtual-time limit passed
  kBootServicesReentered,  // two processors inside boot services at once
  kFirmwareMisuse,         // a firmware service called against its rules (after exit, TPL order)
  kDriverStop,             // a processor stopped for good (reported, not an error)
};

const char* FaultKindName(FaultKind kind);

struct FaultReport {
  FaultKind kind;
  int processor = -1;  // index of the simulated processor, -1 if none
  uint64_t rip = 0;    // emulated RIP where it applies
  int vector = -1;     // exception vector where it applies
  std::string detail;  // human-readable, deterministic (no host addresses)
};

}  // namespace sim
