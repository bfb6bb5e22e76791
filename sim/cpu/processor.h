// A simulated processor: the state that stays with the processor whatever
// execution context runs on it (MSRs, CPUID, control and descriptor
// registers, interrupt flag, local APIC, virtual clock), and its run state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "sim/cpu/arch_registers.h"
#include "sim/cpu/cpuid_table.h"
#include "sim/cpu/msr_file.h"
#include "sim/cpu/mtrr_activity.h"
#include "sim/cpu/virtual_clock.h"

namespace sim {

class Context;
namespace emu {
class Engine;
}

// Local APIC registers that belong to this processor.
struct LocalApicState {
  uint32_t id = 0;  // APIC ID in bits 31:24, as the ID register reads
  uint32_t version = 0x00050010;
  uint32_t spuriousVector = 0x000000FF;
  uint32_t icrLow = 0;
  uint32_t icrHigh = 0;
  uint32_t lint0 = 0x00010000;
  uint32_t lint1 = 0x00010000;
};

// What reached the processor and what it did with it, counted over the
// machine's life for the report. Written under the machine's lock, or by
// the processor's own context (emulatedInstructions).
struct ProcessorCounts {
  uint32_t initsReceived = 0;         // INIT IPIs addressed to it (asserts; the de-assert is no INIT)
  uint32_t initsAccepted = 0;         // those that reset it (a processor that never answers takes none)
  uint32_t sipisReceived = 0;         // start-up IPIs addressed to it
  uint32_t sipisAccepted = 0;         // those that started it: the first after INIT or reset
  uint32_t restarts = 0;              // accepted start-up IPIs after its first: started again after INIT
  uint32_t parkings = 0;              // entries into a halt loop (the park primitive) that reached its HLT
  uint64_t emulatedInstructions = 0;  // machine code it executed in the emulator
};

enum class RunState {
  kWaitForSipi,   // after reset or INIT: only a start-up IPI starts it
  kRunning,       // a context runs (or is ready to run) on it
  kHalted,        // halted with interrupts off, or parked in a halt loop
  kNotAnswering,  // the board says this processor never answers
};

const char* RunStateName(RunState state);

class Processor {
 public:
  Processor(int index, uint8_t apicId);

  int index() const { return index_; }
  uint8_t apic_id() const { return static_cast<uint8_t>(apic.id >> 24); }

  // --- state that stays with the processor ---
  MsrFile msrs;
  CpuidTable cpuid;
  ArchRegisters system{};  // control, descriptor-table and segment registers, EFER, IF
  LocalApicState apic;
  uint8_t family = 0;  // CPUID family, as the board describes it
  bool fpuInitialized = false;

  // --- virtual time: advanced by the processor's own context only ---
  VirtualClock clock;

  // --- run state ---
  RunState state = RunState::kWaitForSipi;
  std::atomic<bool> initPending{false};  // INIT takes effect at the next seam entry
  bool sipiAccepted = false;             // the first start-up IPI after INIT/reset taken
  uint32_t ignoredSipis = 0;             // later start-up IPIs, counted
  ProcessorCounts counts;
  mtrr::MtrrActivity mtrr;  // by its own context only
  uint64_t sipiDelayPs = 0;               // a processor that answers late
  uint64_t parkedAt = 0;                  // the halt loop it last parked in (the park primitive's address)
  Context* context = nullptr;             // the execution context running on it, if any
  volatile uint64_t exchangeWaiting = 0;  // non-zero while parked in a role exchange
  emu::Engine* engine = nullptr;          // from the process's engine pool, on first use

  // Applies INIT to the processor's registers: CR0 to its reset value, CR3,
  // CR4, EFER, GDTR, IDTR, the segments and IF cleared; MSRs kept.
  void ApplyInitState();

 private:
  int index_;
};

}  // namespace sim
