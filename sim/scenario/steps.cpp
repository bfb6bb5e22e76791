// The script steps. Each runs on the BSP's context after the module's entry
// returned; whatever owns heap memory lives in the runner, not across a
// call into the firmware or the driver.
#include "sim/scenario/steps.h"

#include <cstdlib>

#include "platform/efi/event.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/firmware/firmware.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "sim/firmware/services/event_services.h"
#include "sim/firmware/services/protocol_database.h"
#include "sim/machine/machine.h"
#include "sim/scenario/driver_interrupts.h"

namespace sim::scenario {

namespace {

using board::BoardError;
using nlohmann::json;
using run_record::StepRecord;

// Runs a scenario's JSON steps in three passes over the same list. CheckStep refuses bad shapes,
// the StepRunner constructor parses each step into plain values, and RunAll then executes them in
// order. parsed_, results_ and firstDeliveries_ share the step's index, so a step finds its input,
// its record and its interrupt mark by one number. Outputs flow forward through results_: a later
// call argument or dump address written "@<step>.<output>" is looked up there when that step runs.
// Parse leans on the shapes CheckStep accepted, so the check has to come first.
constexpr const char* kKinds[] = {
    "signal",     "exit_boot_services", "install", "advance",        "dump",        "call",
    kLoadIdtStep, kInterruptStep,       kMsrStep,  kS3TableStepKind, kWaitEventStep};
// The limit is applied in CheckStep only. Parse reads the size again without it.
constexpr uint64_t kMaxDumpBytes = 0x10000;

// Length of a named-region dump, 4096 bytes. The script gives a name there and no size.
constexpr uint64_t kS3ResumePageBytes = 0x1000;

// Stands in for a call step that has no "args". Being a constant of the file, it lets Call choose
// between two references without building an object on its stack.
const json kNoArguments = json::object();

// An argument "@<step>.<output>" takes an output of an earlier step.
constexpr char kOutputReference[] = "@";

// An advance step passes virtual time in slices of this many microseconds.
constexpr uint64_t kAdvanceSliceUs = 100;

// Tests the prefix only: "@2.handle" passes and "0x1000" does not. Whether the step and the output
// exist is settled later, in ResolveArguments. The type test comes first because
// get<std::string>() throws on a number.
bool IsOutputReference(const json& value) {
  return value.is_string() && value.get<std::string>().rfind(kOutputReference, 0) == 0;
}

// The order of kKinds decides when a step has several kind keys: one with both "signal" and "dump"
// is a signal. An empty result means no known key was found.
std::string KindOf(const json& step) {
  for (const char* k : kKinds) {
    if (step.contains(k)) return k;
  }
  return "";
}

// Three short names map to their event groups and any other text is read as a GUID. CheckStep
// calls this and drops the result, so that a bad name is refused before the run.
EFI_GUID GroupByName(const std::string& name) {
  if (name == "ready_to_boot") return EFI_EVENT_GROUP_READY_TO_BOOT;
  if (name == "legacy_boot") return EFI_EVENT_LEGACY_BOOT_GUID;
  if (name == "exit_boot_services") return EFI_EVENT_GROUP_EXIT_BOOT_SERVICES;
  return board::ParseGuid(name);
}

}  // namespace

void CheckStep(const json& step, size_t index) {
  const std::string where = "steps[" + std::to_string(index) + "]";
  if (!step.is_object()) throw BoardError(where + ": expected an object");
  const std::string kind = KindOf(step);
  if (kind.empty()) {
    throw BoardError(where +
                     ": no step kind (signal, exit_boot_services, install, advance, dump, call, load_idt, "
                     "interrupt, msr, s3_table or wait_event) in " +
                     step.dump());
  }
  // A call is handled apart from the other kinds because it alone may carry a second key, "args".
  // Whether the member exists is not checked here; Call reports that when the step runs.
  if (kind == "call") {
    board::CheckKeys(step, {"call", "args", "comment"}, where);
    // A value that is not a string becomes empty text, which has no dot, so the one error below
    // covers both mistakes.
    const std::string name = step["call"].is_string() ? step["call"].get<std::string>() : "";
    if (name.find('.') == std::string::npos) {
      throw BoardError(where + ": \"call\" is \"Protocol.Member\", got " + step["call"].dump());
    }
    return;
  }
  // Beyond this point a step may hold just its kind key and a comment. The parsers called below
  // are used for their refusals and their results are dropped.
  board::CheckKeys(step, {kind.c_str(), "comment"}, where);
  const json& v = step[kind];
  if (IsInterruptStepKind(kind)) ParseInterruptStep(kind, v, where + "." + kind);
  if (kind == "signal") GroupByName(v.get<std::string>());
  if (kind == "install" && v != kReadyToLockName) board::ParseGuid(v.get<std::string>());
  if (kind == kS3TableStepKind) ParseS3TableStep(v, where + "." + kind);
  if (kind == kWaitEventStep) ScriptEvents::ParseWait(v, where + "." + kind);
  if (kind == "advance") board::ToU64(v, where + ".advance");
  // A dump has two shapes: a string names a region, an object gives address and size. An address
  // that refers to an output has no number yet, so only a literal one is converted here.
  if (kind == "dump" && !v.is_string()) {
    board::CheckKeys(v, {"address", "size"}, where + ".dump");
    if (!IsOutputReference(v.at("address"))) board::ToU64(v.at("address"), where + ".dump.address");
    board::ToUnsigned(v.at("size"), kMaxDumpBytes, where + ".dump.size");
  }
  if (kind == "dump" && v.is_string() && v.get<std::string>() != kRegionS3ResumePage) {
    throw BoardError(where + ": no named region \"" + v.get<std::string>() +
                     "\" (known: " + kRegionS3ResumePage + ")");
  }
}

// The runner keeps a reference to the steps, so the caller's JSON must outlive it. results_ gets
// its full length here and does not grow during the run, which keeps references to its records
// valid while a step executes.
StepRunner::StepRunner(Machine& machine, fw::Firmware& firmware, const json& steps,
                       std::vector<CallMember> calls)
    : machine_(machine),
      firmware_(firmware),
      steps_(steps),
      calls_(std::move(calls)),
      results_(steps.size()),
      handlers_(machine),
      procedures_(machine),
      events_(machine, firmware),
      firstDeliveries_(steps.size()) {
  procedures_.SetDriverIdtr(&DriverIdtr());
  procedures_.SetBootServices(firmware.system_table()->BootServices);
  // Parsing needs calls_ filled, since a call step is matched to its row here. It also needs index
  // order, because parsed_[i] must belong to steps_[i].
  for (size_t i = 0; i < steps_.size(); ++i) parsed_.push_back(Parse(i));
  RegisterDriverInterruptHandlers(machine);
}

// Repeats the conversions of CheckStep but keeps their results. The final branch takes whatever is
// left as a call, so a step of unknown kind must not get this far.
ParsedStep StepRunner::Parse(size_t index) {
  const json& step = steps_[index];
  const std::string kind = KindOf(step);
  ParsedStep p{ParsedStep::Kind::kCall};
  if (kind == "signal") {
    p.kind = ParsedStep::Kind::kSignal;
    p.guid = GroupByName(step[kind].get<std::string>());
  } else if (kind == "exit_boot_services") {
    p.kind = ParsedStep::Kind::kExitBootServices;
  } else if (kind == "install") {
    p.kind = ParsedStep::Kind::kInstall;
    p.readyToLock = step[kind] == kReadyToLockName;
    if (!p.readyToLock) p.guid = board::ParseGuid(step[kind].get<std::string>());
  } else if (kind == kS3TableStepKind) {
    p.kind = ParsedStep::Kind::kS3Table;
    p.s3Table = ParseS3TableStep(step[kind], kind);
  } else if (kind == kWaitEventStep) {
    p.kind = ParsedStep::Kind::kWaitEvent;
    p.wait = ScriptEvents::ParseWait(step[kind], kind);
  } else if (kind == "advance") {
    p.kind = ParsedStep::Kind::kAdvance;
    p.value = board::ToU64(step[kind], "advance");
  } else if (IsInterruptStepKind(kind)) {
    p.kind = ParsedStep::Kind::kInterrupts;
    p.interrupts = ParseInterruptStep(kind, step[kind], kind);
  } else if (kind == "dump") {
    p.kind = ParsedStep::Kind::kDump;
    p.namedRegion = step[kind].is_string();
    if (!p.namedRegion) {
      // An address taken from an earlier step's output is read when the step runs.
      if (!IsOutputReference(step[kind]["address"]))
        p.value = board::ToU64(step[kind]["address"], "dump.address");
      p.size = board::ToU64(step[kind]["size"], "dump.size");
    }
  } else {
    // The name is split at its first dot: "A.B.C" gives protocol "A" and member "B.C". If several
    // rows match, the last one is kept. If none does, callRow stays -1.
    const std::string name = step["call"].get<std::string>();
    const size_t dot = name.find('.');
    for (size_t r = 0; r < calls_.size(); ++r) {
      if (calls_[r].protocol == name.substr(0, dot) && calls_[r].member == name.substr(dot + 1)) {
        p.callRow = static_cast<int>(r);
      }
    }
  }
  return p;
}

// A step that fails does not stop the script. Its status goes into its record and the next step
// runs.
void StepRunner::RunAll() {
  for (size_t i = 0; i < steps_.size(); ++i) Run(i);
}

void StepRunner::Run(size_t index) {
  const ParsedStep& p = parsed_[index];
  StepRecord& r = results_[index];
  // Steps that take no status from what they call, such as signal and install, record this
  // success.
  EFI_STATUS status = EFI_SUCCESS;
  // Taken before the step acts. If 5 deliveries exist already, the step's own begin at index 5,
  // and the mark of the next step shows where they end.
  firstDeliveries_[index] = machine_.interrupt_deliveries().size();
  // Until the step comes back.
  r.progress = StepRecord::Progress::kDidNotReturn;
  switch (p.kind) {
    case ParsedStep::Kind::kSignal:
      firmware_.Get<fw::EventServices>().SignalGroup(p.guid);
      break;
    case ParsedStep::Kind::kExitBootServices:
      firmware_.Get<fw::EventServices>().ExitBootServices();
      break;
    case ParsedStep::Kind::kInstall:
      if (p.readyToLock) {
        firmware_.Get<fw::PlatformProtocols>().InstallReadyToLock();
      } else {
        firmware_.Get<fw::ProtocolDatabase>().InstallOnNewHandle(p.guid, nullptr);
      }
      break;
    case ParsedStep::Kind::kS3Table:
      status = RunS3TableStep(firmware_, p.s3Table, &r.out, &r.error);
      break;
    case ParsedStep::Kind::kAdvance:
      status = Advance(p.value);
      break;
    case ParsedStep::Kind::kWaitEvent:
      status = events_.RunWait(p.wait, &r);
      break;
    case ParsedStep::Kind::kDump:
      status = Dump(index, p);
      break;
    case ParsedStep::Kind::kCall:
      status = Call(index, &r);
      break;
    case ParsedStep::Kind::kInterrupts:
      status = RunInterruptStep(machine_, p.interrupts, DriverIdtr(), &r);
      break;
  }
  r.status = status;
  // Reached only when the step came back. A step that leaves this context for good keeps
  // kDidNotReturn, along with any outputs it had written.
  r.progress = StepRecord::Progress::kReturned;
}

EFI_STATUS StepRunner::Advance(uint64_t us) {
  // In slices, so that timers fall due at the BSP's seam entries close to
  // their time. Before exit boot services the firmware's own busy wait runs
  // the timers; afterwards only virtual time passes.
  while (us > 0) {
    // The last slice is the remainder, so 250 us pass as 100, 100 and 50. A slice is never larger
    // than what is left, so the subtraction below cannot wrap, and an advance of 0 passes no time.
    const uint64_t slice = us < kAdvanceSliceUs ? us : kAdvanceSliceUs;
    // Asked again for each slice, so an advance during which boot services end changes over to the
    // plain delay for the rest.
    if (firmware_.boot_services_ended()) {
      machine_.Delay(slice);
    } else {
      EFI_STATUS s = firmware_.system_table()->BootServices->Stall(slice);
      // A failed stall ends the step early, and the remaining time is not passed.
      if (EFI_ERROR(s)) return s;
    }
    us -= slice;
  }
  return EFI_SUCCESS;
}

EFI_STATUS StepRunner::Dump(size_t index, const ParsedStep& p) {
  uint64_t address = p.value;
  uint64_t size = p.size;
  const json& given = steps_[index]["dump"];
  // namedRegion is tested first because such a dump is a JSON string, which cannot be indexed by
  // "address".
  if (!p.namedRegion && IsOutputReference(given["address"])) {
    try {
      // The address is wrapped as a one-entry argument object so that it follows the same rules as
      // a call's arguments. The result goes into args_, which belongs to the runner and is
      // replaced by the next call or resolved dump.
      args_ = ResolveArguments({{"address", given["address"]}}, index);
      address = board::ToU64(args_["address"], "dump.address");
    } catch (const BoardError& e) {
      results_[index].error = e.what();
      return EFI_INVALID_PARAMETER;
    }
  }
  if (p.namedRegion) {
    uint32_t published = 0;
    // On entry this is the room offered, 4 bytes. By the UEFI rules a larger variable fails with a
    // buffer-too-small status, which becomes the status of the step.
    UINTN dataSize = sizeof published;
    UINT32 attributes = 0;
    EFI_STATUS s = firmware_.system_table()->RuntimeServices->GetVariable(kS3ResumeVariable, &kS3ResumeVendor,
                                                                          &attributes, &dataSize, &published);
    if (EFI_ERROR(s)) return s;
    address = published;
    size = kS3ResumePageBytes;
  }
  // Null means that no memory backs the range. The step then ends as not found and adds no dump.
  const uint8_t* bytes = machine_.PhysicalBytes(address, size);
  if (bytes == nullptr) return EFI_NOT_FOUND;
  // The bytes are copied, so the dump keeps what memory held at this step even if later steps
  // change it. The address stored is the resolved one, not the reference text.
  dumps_.push_back(
      {p.namedRegion ? kRegionS3ResumePage : "", address, std::vector<uint8_t>(bytes, bytes + size)});
  return EFI_SUCCESS;
}

// Works on a copy and looks at top-level values only; a reference nested in an inner array or
// object stays as text. Arguments that are not an object come back unchanged.
json StepRunner::ResolveArguments(const json& args, size_t index) const {
  json resolved = args;
  if (!resolved.is_object()) return resolved;
  for (auto it = resolved.begin(); it != resolved.end(); ++it) {
    const std::string& name = it.key();
    json& value = it.value();
    if (!IsOutputReference(value)) continue;
    // "@<step>.<output>": an output of an earlier step.
    const std::string ref = value.get<std::string>().substr(1);
    // "@12.handle" splits into step 12 and output "handle".
    const size_t dot = ref.find('.');
    const size_t from = std::strtoull(ref.substr(0, dot).c_str(), nullptr, 10);
    const std::string output = dot == std::string::npos ? "" : ref.substr(dot + 1);
    // The index test must come first, as it keeps results_[from] in range. In step 3, "@1.x" is
    // accepted if step 1 produced x, while "@3.x" and "@4.x" are refused.
    if (from >= index || !results_[from].out.contains(output)) {
      throw BoardError("argument \"" + name + "\": " + value.get<std::string>() +
                       " is no output of an earlier step");
    }
    // The output keeps its JSON type, so a number replaces the reference as a number and not as
    // text.
    value = results_[from].out[output];
  }
  return resolved;
}

EFI_STATUS StepRunner::Call(size_t index, StepRecord* result) {
  const ParsedStep& p = parsed_[index];
  // An unknown member is an error of this step alone, so the rest of the script still runs.
  if (p.callRow < 0) {
    result->error = "no such member in the call table";
    return EFI_UNSUPPORTED;
  }
  const CallMember& row = calls_[static_cast<size_t>(p.callRow)];
  // Found on the firmware's side, so that the lookup is not the driver's.
  void* interface = firmware_.Get<fw::ProtocolDatabase>().Find(row.guid);
  if (interface == nullptr) {
    result->error = "protocol not installed";
    return EFI_NOT_FOUND;
  }
  const json& step = steps_[index];
  try {
    // Built here, kept in the runner: nothing on this stack owns memory across the call.
    args_ = ResolveArguments(step.contains("args") ? step["args"] : kNoArguments, index);
    procedures_.set_current_step(index);
    // The invoke is inside the try as well, so a BoardError it throws ends like an unresolved
    // reference: error text in the record and EFI_INVALID_PARAMETER. Otherwise the status is what
    // the row returned.
    return row.invoke(interface, args_, &result->out);
  } catch (const BoardError& e) {
    result->error = e.what();
    return EFI_INVALID_PARAMETER;
  }
}

}  // namespace sim::scenario
