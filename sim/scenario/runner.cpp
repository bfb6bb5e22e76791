// The scenario runner.
#include "sim/scenario/runner.h"

#include "platform/efi/status.h"
#include "sim/board/json_values.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/fatal_stop_watch.h"
#include "sim/scenario/steps.h"

namespace sim::scenario {

namespace {

// What the BSP's body leaves behind; lives outside the body's context.
struct BootState {
  EFI_HANDLE imageHandle = nullptr;
  EFI_STATUS entryStatus = EFI_SUCCESS;
  // Tells a real EFI_SUCCESS from the initial value of entryStatus when the entry never came back.
  bool entryReturned = false;
  uint64_t entryEndPs = 0;
  std::map<uint64_t, uint64_t> entryStalls;
};

}  // namespace

run_record::RunRecord RunScenario(const Scenario& scenario, const RunOptions& options,
                                  const RunReader& read) {
  // The module is looked up before anything is built, so an unknown name throws without touching
  // the driver's data or creating a machine.
  auto module = options.modules.find(scenario.module);
  if (module == options.modules.end()) {
    std::string known;
    for (const auto& [name, entry] : options.modules) known += " " + name;
    throw board::BoardError("scenario names module \"" + scenario.module + "\"; known:" + known);
  }
  const EFI_IMAGE_ENTRY_POINT entry = module->second;

  // This is a copy, so the seed, threading and timing set below do not change the scenario, which
  // can be run again with other options.
  MachineConfig config = scenario.board.machine;
  config.seed = options.seed.value_or(scenario.seed);
  config.threaded = options.threaded;
  if (options.holdUps) config.timing = ExploringTiming(config.timing);
  // The report's port writes and machine-code counts come from the trace.
  config.trace = true;

  std::vector<CallMember> calls = DriverCallTable();
  calls.insert(calls.end(), options.extraCalls.begin(), options.extraCalls.end());

  // The module's globals live in this process and would otherwise carry values over from an
  // earlier run, so they are restored before its entry is called.
  RestoreDriverData();
  Machine machine(config);
  WatchForFatalStop(machine);
  board::ApplyBoard(scenario.board, machine);
  fw::Firmware firmware(machine, scenario.board.firmware);
  // The steps use the firmware and the machine, and the firmware uses the machine. Declared in
  // this order, they are destroyed in reverse, and none outlives what it refers to.
  StepRunner steps(machine, firmware, scenario.steps, std::move(calls));
  // The position in the board's list is the processor number: a fault given in the third entry
  // applies to processor 2. The faults must be set before machine.Run, since the procedures read
  // them without a lock.
  for (size_t i = 0; i < scenario.board.processors.size(); ++i) {
    if (scenario.board.processors[i].procedureFault) {
      steps.procedures().SetProcedureFault(static_cast<int>(i), *scenario.board.processors[i].procedureFault);
    }
  }
  BootState state;

  // The module is started as the firmware starts a driver: on the BSP, at
  // the application task priority, with interrupts enabled.
  machine.bsp().system.interruptFlag = true;
  RunResult result = machine.Run([&] {
    state.imageHandle =
        firmware.Get<fw::ProtocolDatabase>().InstallOnNewHandle(kLoadedImageProtocolGuid, nullptr);
    firmware.set_image_handle(state.imageHandle);
    state.entryStatus = entry(state.imageHandle, firmware.system_table());
    state.entryReturned = true;
    state.entryEndPs = machine.CurrentProcessor().clock;
    // Copied before the steps run, so that stalls made by the script are not counted as the
    // entry's.
    state.entryStalls = firmware.Get<fw::EventServices>().bsp_stalls().countByUs;
    steps.RunAll();
  });

  run_record::RunRecord record;
  record.scenario = scenario.name;
  record.board = scenario.boardName;
  record.module = scenario.module;
  record.givenSteps = scenario.steps;
  record.seed = config.seed;
  record.processors = machine.processor_count();
  for (int i = 0; i < machine.processor_count(); ++i)
    record.apicIds.push_back(machine.processor(i).apic_id());
  // Left unset when the entry did not return, so that the initial EFI_SUCCESS is not reported as
  // its answer.
  if (state.entryReturned) record.entryStatus = state.entryStatus;
  record.entryEndPs = state.entryEndPs;
  record.entryStallsByUs = state.entryStalls;
  record.result = result;
  // The results are copied out from here on because the step runner, firmware and machine are
  // locals that end with this function.
  record.steps = steps.results();
  record.dumps = steps.dumps();
  record.handlerCalls = steps.test_handlers().calls();
  record.firstDeliveries = steps.first_deliveries();
  record.trace = machine.trace();
  // These are the MSR values the board asked for, not values read back after the run.
  for (const board::ProcessorSetup& p : scenario.board.processors) record.initialMsrs.push_back(p.msrs);
  record.procedures.assign(steps.procedures().runs().begin(), steps.procedures().runs().end());
  for (const ScriptEvents::Event& e : steps.events().events()) record.eventSignalsPs.push_back(e.signalledPs);
  // The reader gets the finished record, and this is the last point at which the machine and
  // firmware still exist.
  if (read) read(record, machine, firmware);
  return record;
}

}  // namespace sim::scenario
