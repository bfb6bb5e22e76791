// The script steps about interrupts: `load_idt` loads the driver's IDTR on
// a processor, `interrupt` delivers a vector (or a named fault) to code
// with known registers through the processor's IDT, and `msr` makes native
// code read or write an MSR (an MSR the board lacks raises #GP(0), which
// the IDT then receives). Parsed before the run into plain values.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "platform/cpu.h"
#include "platform/efi/status.h"
#include "sim/emu/engine.h"

namespace sim {
class Machine;
}

namespace sim::run_record {
struct StepRecord;
}

namespace sim::scenario {

inline constexpr char kLoadIdtStep[] = "load_idt";
inline constexpr char kInterruptStep[] = "interrupt";
inline constexpr char kMsrStep[] = "msr";

bool IsInterruptStepKind(const std::string& kind);

// The interrupted code's general registers as a script leaves them
// (run_record::InterruptedRegisterNames names them): distinct values, so
// that a register restored from the wrong place shows.
emu::GeneralRegisters DefaultInterruptedRegisters();

// The vectors for which the processor pushes an error code, as the driver's
// entry routine treats them: 8, 10-14 and 17.
bool CarriesErrorCode(uint64_t vector);

struct InterruptStep {
  enum class Kind { kLoadIdt, kInterrupt, kMsr } kind = Kind::kLoadIdt;
  std::optional<int> processor;  // none: the BSP
  // interrupt
  uint8_t vector = 0;
  std::optional<uint32_t> errorCode;
  std::optional<uint64_t> cr2;  // a page fault's address
  emu::GeneralRegisters registers{};
  // msr
  bool msrWrite = false;
  uint32_t msr = 0;
  uint64_t msrValue = 0;
};

// Refuses a malformed step (BoardError naming `where`); `body` is the value
// under the step's kind.
InterruptStep ParseInterruptStep(const std::string& kind, const nlohmann::json& body,
                                 const std::string& where);

// Runs a step on the BSP's context. `driverIdtr` is the driver's IDTR image.
EFI_STATUS RunInterruptStep(Machine& machine, const InterruptStep& step,
                            const cpu::DescriptorTablePointer& driverIdtr, run_record::StepRecord* result);

// Runs a step's effect on the calling processor, whichever it is (a library
// procedure on an AP); the step names no processor.
EFI_STATUS RunInterruptStepHere(Machine& machine, const InterruptStep& step,
                                const cpu::DescriptorTablePointer& driverIdtr,
                                run_record::StepRecord* result);

}  // namespace sim::scenario
