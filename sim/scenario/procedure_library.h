// The procedures a script hands to StartupAllAPs and StartupThisAP, by name,
// each an EFI_AP_PROCEDURE with its argument block prepared on the BSP
// before the call: record the processor's APIC ID and WhoAmI answer, read or
// write an MSR, stay busy polling the TSC, raise a fault, call an MP-services
// member, or run the interrupt, load_idt or msr step's effect. They reach
// the MP services protocol only through the pointer located before the call
// (an AP never calls boot services); every run is recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/mp_services.h"
#include "sim/run_record/procedure_run.h"
#include "sim/scenario/interrupt_steps.h"

namespace sim {
class Machine;
}

namespace sim::scenario {

enum class ProcedureKind { kRecordIdentity, kMsr, kBusy, kRaiseFault, kCallMp, kInterrupt, kLoadIdt };

// The argument block a procedure receives: plain values only, kept by the
// library for the whole run (an AP may still read it after the call).
struct ProcedureRequest {
  ProcedureKind kind = ProcedureKind::kRecordIdentity;
  size_t step = 0;
  EFI_MP_SERVICES_PROTOCOL* mp = nullptr;  // located on the BSP before the call; null when absent
  InterruptStep effect{};                  // msr, interrupt, load_idt; raise_fault's vector
  uint64_t busyTicks = 0;                  // busy: TSC ticks to poll for
  uint64_t busyUs = 0;
  // call_mp
  std::string member;
  uint64_t processorNumber = 0;
  bool flag = false;                        // EnableAP, EnableOldBSP
  const ProcedureRequest* inner = nullptr;  // what a dispatching member hands on
};

class ProcedureLibrary {
 public:
  // Makes this library the active one (the procedures record into it).
  explicit ProcedureLibrary(Machine& machine);
  ~ProcedureLibrary();
  ProcedureLibrary(const ProcedureLibrary&) = delete;
  ProcedureLibrary& operator=(const ProcedureLibrary&) = delete;

  static ProcedureLibrary* Active();
  // The library name of a procedure address; empty for none of them.
  static std::string NameOf(uint64_t address);

  struct Handout {
    EFI_AP_PROCEDURE procedure = nullptr;
    void* argument = nullptr;
  };
  // On the BSP, before the call: the named procedure and its argument block
  // built from `argument` (the procedure's keys). Throws BoardError.
  Handout Prepare(size_t step, const nlohmann::json& name, const nlohmann::json& argument,
                  EFI_MP_SERVICES_PROTOCOL* mp);

  // A processor that faults whenever it begins a library procedure.
  void SetProcedureFault(int processor, uint8_t vector) { faults_[processor] = vector; }
  // The driver's IDTR image, for the load_idt effect.
  void SetDriverIdtr(const cpu::DescriptorTablePointer* idtr) { idtr_ = idtr; }

  const std::deque<run_record::ProcedureRun>& runs() const { return runs_; }

  // The call step that runs (the rows hand it to Prepare).
  void set_current_step(size_t step) { currentStep_ = step; }
  size_t current_step() const { return currentStep_; }
  // Outputs the member may still write after it returned (non-blocking
  // requests): kept for the whole run.
  BOOLEAN* NewFinished() { return &finished_.emplace_back(0); }
  UINTN** NewFailedList() { return &failedLists_.emplace_back(nullptr); }
  // The firmware's boot services, for freeing a FailedCpuList on the BSP.
  void SetBootServices(EFI_BOOT_SERVICES* bs) { bootServices_ = bs; }
  EFI_BOOT_SERVICES* boot_services() const { return bootServices_; }

  // --- called by the procedures, on the processor that runs them ---
  void Run(const ProcedureRequest& request);

 private:
  ProcedureRequest& NewRequest();
  run_record::ProcedureRun& Begin(const ProcedureRequest& request);

  Machine& machine_;
  std::mutex lock_;
  std::deque<ProcedureRequest> requests_;
  std::deque<run_record::ProcedureRun> runs_;
  std::map<int, uint8_t> faults_;
  const cpu::DescriptorTablePointer* idtr_ = nullptr;
  size_t currentStep_ = 0;
  std::deque<BOOLEAN> finished_;
  std::deque<UINTN*> failedLists_;
  EFI_BOOT_SERVICES* bootServices_ = nullptr;
  const cpu::DescriptorTablePointer noIdtr_{};
};

// The procedures' names, for messages.
const char* ProcedureNames();

}  // namespace sim::scenario
