// The script steps a scenario runs after the module's entry returns, each
// on the BSP's context: signal, exit_boot_services, install, advance, dump,
// call and the interrupt steps (interrupt_steps.h). Each step's status and
// outputs are kept in the run's record; a call argument or a dump address
// "@<step>.<output>" takes an output of an earlier step.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/efi/guid.h"
#include "platform/efi/status.h"
#include "sim/run_record/step_record.h"
#include "sim/scenario/call_table.h"
#include "sim/scenario/interrupt_steps.h"
#include "sim/scenario/procedure_library.h"
#include "sim/scenario/s3_table_step.h"
#include "sim/scenario/script_events.h"
#include "sim/scenario/test_handlers.h"

namespace sim {
class Machine;
}
namespace sim::fw {
class Firmware;
}

namespace sim::scenario {

// Refuses a step of unknown kind or shape (BoardError naming the step).
void CheckStep(const nlohmann::json& step, size_t index);

// A dump step's named regions: the S3 resume page the driver publishes
// through the "CpuS3Resume" variable.
inline constexpr char kRegionS3ResumePage[] = "s3_resume_page";
// The variable that holds the page's 32-bit physical address.
inline constexpr char16_t kS3ResumeVariable[] = u"CpuS3Resume";
inline constexpr EFI_GUID kS3ResumeVendor = {
    0x30B98B95, 0xDFA3, 0x4501, {0xA3, 0xCE, 0xE3, 0x8C, 0x18, 0x63, 0x84, 0xA0}};

// A step as parsed before the run: plain values only, so that nothing the
// step needs is built on the BSP's stack while it runs.
struct ParsedStep {
  enum class Kind {
    kSignal,
    kExitBootServices,
    kInstall,
    kAdvance,
    kDump,
    kCall,
    kInterrupts,
    kS3Table,
    kWaitEvent
  } kind;
  EFI_GUID guid{};             // signal, install
  uint64_t value = 0;          // advance: microseconds; dump: address
  uint64_t size = 0;           // dump
  bool namedRegion = false;    // dump of kRegionS3ResumePage
  int callRow = -1;            // call: the row, -1 when the table has none
  InterruptStep interrupts{};  // load_idt, interrupt, msr
  bool readyToLock = false;    // install: the named "ready_to_lock" protocol
  S3TableStep s3Table{};       // s3_table
  ScriptEvents::Wait wait{};   // wait_event
};

class StepRunner {
 public:
  StepRunner(Machine& machine, fw::Firmware& firmware, const nlohmann::json& steps,
             std::vector<CallMember> calls);

  // Runs every step in order; on the BSP's context.
  void RunAll();

  const std::vector<run_record::StepRecord>& results() const { return results_; }
  const std::vector<run_record::MemoryDump>& dumps() const { return dumps_; }
  const TestHandlers& test_handlers() const { return handlers_; }
  ProcedureLibrary& procedures() { return procedures_; }
  const ProcedureLibrary& procedures() const { return procedures_; }
  const ScriptEvents& events() const { return events_; }
  // The machine's interrupt deliveries each step began with (its first
  // delivery's index); none for steps that did not run.
  const std::vector<std::optional<size_t>>& first_deliveries() const { return firstDeliveries_; }

 private:
  ParsedStep Parse(size_t index);
  void Run(size_t index);
  EFI_STATUS Advance(uint64_t microseconds);
  EFI_STATUS Dump(size_t index, const ParsedStep& step);
  EFI_STATUS Call(size_t index, run_record::StepRecord* result);
  nlohmann::json ResolveArguments(const nlohmann::json& args, size_t index) const;

  Machine& machine_;
  fw::Firmware& firmware_;
  const nlohmann::json& steps_;
  std::vector<CallMember> calls_;
  std::vector<ParsedStep> parsed_;
  std::vector<run_record::StepRecord> results_;
  std::vector<run_record::MemoryDump> dumps_;
  nlohmann::json args_;  // the arguments of the call step that runs
  TestHandlers handlers_;
  ProcedureLibrary procedures_;
  ScriptEvents events_;
  std::vector<std::optional<size_t>> firstDeliveries_;
};

}  // namespace sim::scenario
