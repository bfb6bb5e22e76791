// The procedure library: the table of names, the argument blocks built on
// the BSP, and each procedure's work on the processor that runs it. Nothing
// that owns heap memory stands on an AP's stack across a seam access: the
// records live in the library, so a processor taken away by INIT or parked
// by a fault handler leaves its record behind, marked as not returned.
#include "sim/scenario/procedure_library.h"

#include "platform/cpu.h"
#include "platform/local_apic.h"
#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/machine/machine.h"
#include "sim/report/status_names.h"
#include "sim/run_record/step_record.h"

namespace sim::scenario {

namespace {

using board::BoardError;
using nlohmann::json;

constexpr uint64_t kUsPerSecond = 1'000'000;
constexpr uint64_t kMaxProcessorNumber = 15;
// What WhoAmI's output holds until the member writes it.
constexpr UINTN kNoAnswer = ~UINTN{0};

// The entry points get nothing but a VOID pointer, so this is how they find the library to record
// into. It is null while no library exists, and the library built last owns it.
constinit ProcedureLibrary* gActive = nullptr;

// One entry point per procedure, so that each has an address of its own
// (the report names slot procedures by address).
template <ProcedureKind K>
VOID EFIAPI LibraryEntry(VOID* argument) {
  const auto* request = static_cast<const ProcedureRequest*>(argument);
  // An entry does its work only when a library is active and the block was built for the same
  // kind. Otherwise it returns at once and leaves no run record, for example when the msr entry is
  // given a busy block.
  if (gActive != nullptr && request != nullptr && request->kind == K) gActive->Run(*request);
}

struct Named {
  const char* name;
  ProcedureKind kind;
  EFI_AP_PROCEDURE entry;
};
// Each kind needs exactly one row here. ByKind falls back to the first row, so a kind without a
// row would be recorded as record_identity, and Prepare could not hand it out by name.
constexpr Named kProcedures[] = {
    {"record_identity", ProcedureKind::kRecordIdentity, LibraryEntry<ProcedureKind::kRecordIdentity>},
    {"msr", ProcedureKind::kMsr, LibraryEntry<ProcedureKind::kMsr>},
    {"busy", ProcedureKind::kBusy, LibraryEntry<ProcedureKind::kBusy>},
    {"raise_fault", ProcedureKind::kRaiseFault, LibraryEntry<ProcedureKind::kRaiseFault>},
    {"call_mp", ProcedureKind::kCallMp, LibraryEntry<ProcedureKind::kCallMp>},
    {"interrupt", ProcedureKind::kInterrupt, LibraryEntry<ProcedureKind::kInterrupt>},
    {"load_idt", ProcedureKind::kLoadIdt, LibraryEntry<ProcedureKind::kLoadIdt>},
};

const Named* ByName(const std::string& name) {
  for (const Named& n : kProcedures) {
    if (name == n.name) return &n;
  }
  return nullptr;
}
// Begin uses this for the recorded name and CallMember for the entry it dispatches. The result
// refers to the static table, so it stays valid for the whole program.
const Named& ByKind(ProcedureKind kind) {
  for (const Named& n : kProcedures) {
    if (n.kind == kind) return n;
  }
  return kProcedures[0];
}

// The MP-services members a procedure may call from an AP.
constexpr const char* kMembers[] = {
    "WhoAmI",    "GetNumberOfProcessors", "GetProcessorInfo", "EnableDisableAP",
    "SwitchBSP", "StartupAllAPs",         "StartupThisAP"};

// Prepare must refuse unknown names with this check, because CallMember treats whatever it has not
// matched as StartupThisAP.
bool KnownMember(const std::string& member) {
  for (const char* m : kMembers) {
    if (member == m) return true;
  }
  return false;
}

// A member of the MP services protocol called from the AP that runs the
// procedure; its outputs by their published names.
EFI_STATUS CallMember(const ProcedureRequest& r, run_record::ProcedureRun* run) {
  EFI_MP_SERVICES_PROTOCOL* mp = r.mp;
  // This returns before "member" is written, so such a run carries the error text and
  // EFI_NOT_FOUND but no outputs of a call.
  if (mp == nullptr) {
    run->error = "the MP services protocol was not installed when the procedure was handed out";
    return EFI_NOT_FOUND;
  }
  const UINTN number = static_cast<UINTN>(r.processorNumber);
  const BOOLEAN flag = r.flag ? 1 : 0;
  // The protocol takes its procedure argument as a plain VOID pointer, so the const has to go
  // here. LibraryEntry casts it back to a const request and only reads it.
  VOID* inner = const_cast<ProcedureRequest*>(r.inner);
  const EFI_AP_PROCEDURE identity = ByKind(ProcedureKind::kRecordIdentity).entry;
  run->out["member"] = r.member;
  if (r.member == "WhoAmI") {
    // A call that fails without writing its output is then recorded with all bits set, which
    // cannot be mistaken for processor 0.
    UINTN me = kNoAnswer;
    const EFI_STATUS s = mp->WhoAmI(mp, &me);
    run->out["ProcessorNumber"] = me;
    return s;
  }
  if (r.member == "GetNumberOfProcessors") {
    UINTN all = 0, enabled = 0;
    const EFI_STATUS s = mp->GetNumberOfProcessors(mp, &all, &enabled);
    run->out["NumberOfProcessors"] = all;
    run->out["NumberOfEnabledProcessors"] = enabled;
    return s;
  }
  if (r.member == "GetProcessorInfo") {
    EFI_PROCESSOR_INFORMATION info{};
    const EFI_STATUS s = mp->GetProcessorInfo(mp, number, &info);
    run->out["ProcessorId"] = info.ProcessorId;
    run->out["StatusFlag"] = board::Hex(info.StatusFlag);
    return s;
  }
  if (r.member == "EnableDisableAP") return mp->EnableDisableAP(mp, number, flag, nullptr);
  if (r.member == "SwitchBSP") return mp->SwitchBSP(mp, number, flag);
  // Zero for SingleThread lets the APs run at the same time, the null event makes the call
  // blocking, and a timeout of 0 means no time limit. StartupThisAP below is called with the same
  // blocking and timeout choices.
  if (r.member == "StartupAllAPs") return mp->StartupAllAPs(mp, identity, 0, nullptr, 0, inner, nullptr);
  return mp->StartupThisAP(mp, identity, number, nullptr, 0, inner, nullptr);
}

}  // namespace

const char* ProcedureNames() {
  // This text is kept by hand beside kProcedures. A name added to the table must be added here
  // too, or the error message of Prepare will not offer it.
  return "record_identity, msr, busy, raise_fault, call_mp, interrupt, load_idt";
}

ProcedureLibrary::ProcedureLibrary(Machine& machine) : machine_(machine) {
  gActive = this;
}

ProcedureLibrary::~ProcedureLibrary() {
  // The check matters when a newer library has taken over: destroying the older one must not
  // disconnect the newer. Once the pointer is null, late entries do nothing.
  if (gActive == this) gActive = nullptr;
}

ProcedureLibrary* ProcedureLibrary::Active() {
  return gActive;
}

std::string ProcedureLibrary::NameOf(uint64_t address) {
  for (const Named& n : kProcedures) {
    if (reinterpret_cast<uint64_t>(n.entry) == address) return n.name;
  }
  return "";
}

ProcedureRequest& ProcedureLibrary::NewRequest() {
  std::lock_guard<std::mutex> hold(lock_);
  // A deque does not move its elements when it grows at the end, so the returned reference
  // outlives both the lock and later requests. A vector would break the pointers that processors
  // hold. The lock covers only the append, and the caller fills the block in afterwards.
  return requests_.emplace_back();
}

ProcedureLibrary::Handout ProcedureLibrary::Prepare(size_t step, const json& name, const json& argument,
                                                    EFI_MP_SERVICES_PROTOCOL* mp) {
  // A name that is not a string becomes empty, matches no row and so ends in the error below,
  // which prints the value as it was given.
  const std::string given = name.is_string() ? name.get<std::string>() : "";
  const Named* named = ByName(given);
  if (named == nullptr) {
    throw BoardError("call: \"Procedure\" is one of " + std::string(ProcedureNames()) + ", got " +
                     name.dump());
  }
  // A null argument counts as an empty object. That suits record_identity, while busy still fails
  // below because "us" is required.
  const json body = argument.is_null() ? json::object() : argument;
  const std::string where = std::string("ProcedureArgument of ") + named->name;
  if (!body.is_object()) throw BoardError(where + ": expected an object");
  if (body.contains("processor")) {
    throw BoardError(where +
                     ": a procedure runs on the processor it is handed to; \"processor\" is not given");
  }
  ProcedureRequest& r = NewRequest();
  r.kind = named->kind;
  r.step = step;
  r.mp = mp;
  switch (named->kind) {
    case ProcedureKind::kRecordIdentity:
      board::CheckKeys(body, {}, where);
      break;
    case ProcedureKind::kMsr:
      r.effect = ParseInterruptStep(kMsrStep, body, where);
      break;
    case ProcedureKind::kInterrupt:
    // raise_fault takes the same keys as the interrupt step and shares its branch in Run, so the
    // two differ only in the name that is recorded and shown in errors.
    case ProcedureKind::kRaiseFault:
      r.effect = ParseInterruptStep(kInterruptStep, body, where);
      break;
    case ProcedureKind::kLoadIdt:
      r.effect = ParseInterruptStep(kLoadIdtStep, body, where);
      break;
    case ProcedureKind::kBusy:
      board::CheckKeys(body, {"us"}, where);
      if (!body.contains("us"))
        throw BoardError(where + ": \"us\" (virtual microseconds to stay busy) is missing");
      r.busyUs = board::ToU64(body["us"], where + ".us");
      // Multiplying before dividing keeps frequencies that are not whole megahertz exact until the
      // final rounding down. With a 2 GHz counter and "us" of 3 this gives 3 * 2,000,000,000 /
      // 1,000,000 = 6,000 ticks.
      r.busyTicks = r.busyUs * machine_.config().timing.tscHz / kUsPerSecond;
      break;
    case ProcedureKind::kCallMp: {
      board::CheckKeys(body, {"member", "ProcessorNumber", "EnableAP", "EnableOldBSP"}, where);
      r.member = body.value("member", "");
      if (!KnownMember(r.member)) throw BoardError(where + ": no member \"" + r.member + "\" to call");
      if (body.contains("ProcessorNumber")) {
        r.processorNumber = board::ToUnsigned(body["ProcessorNumber"], kMaxProcessorNumber, where);
      }
      // Both keys fill the one flag, which CallMember passes as EnableAP or as EnableOldBSP
      // depending on the member. If both are given, EnableOldBSP is read last and wins.
      for (const char* key : {"EnableAP", "EnableOldBSP"}) {
        if (body.contains(key)) r.flag = board::ToBool(body[key], where + "." + key);
      }
      // A dispatching member hands on the identity record.
      ProcedureRequest& inner = NewRequest();
      // The reference r is still valid after this second append because the requests live in a
      // deque. The inner block is built for every member, though only the two startup members hand
      // it on.
      inner.kind = ProcedureKind::kRecordIdentity;
      inner.step = step;
      inner.mp = mp;
      r.inner = &inner;
      break;
    }
  }
  // The entry and the block come from the same row, so their kinds agree and the check in
  // LibraryEntry passes.
  return {named->entry, &r};
}

run_record::ProcedureRun& ProcedureLibrary::Begin(const ProcedureRequest& request) {
  Processor& p = machine_.CurrentProcessor();
  std::lock_guard<std::mutex> hold(lock_);
  // The record is appended before any work is done, so a processor that never comes back still
  // leaves its step, procedure and start time. The reference stays valid while other processors
  // append their own runs, and each run is then written only by the processor that began it.
  run_record::ProcedureRun& run = runs_.emplace_back();
  run.step = request.step;
  run.procedure = ByKind(request.kind).name;
  run.processor = p.index();
  run.startPs = p.clock;
  return run;
}

void ProcedureLibrary::Run(const ProcedureRequest& request) {
  run_record::ProcedureRun& run = Begin(request);
  Processor& p = machine_.CurrentProcessor();
  run.apicId = chipset::apic::ApicId::Read().id();
  // This lookup takes no lock, so SetProcedureFault has to be called before processors start
  // running procedures, as RunScenario does.
  auto fault = faults_.find(p.index());
  if (fault != faults_.end()) {
    // The board's processor that faults in every procedure: the fault goes
    // through its IDT before the procedure's own work.
    Machine::InterruptReturn back{};
    // Only some x86 vectors push an error code: general protection (13) does, invalid opcode (6)
    // does not. Those that do get the code 0.
    const std::optional<uint32_t> code =
        CarriesErrorCode(fault->second) ? std::optional<uint32_t>(0) : std::nullopt;
    // The vector is written before the delivery, so it remains on record when the handler never
    // returns. A missing "delivered" shows that case.
    run.out["board_fault"] = {{"vector", fault->second}};
    const bool delivered = machine_.DeliverInterrupt(p, fault->second, code, DefaultInterruptedRegisters(),
                                                     &back, "procedure_fault");
    // When the delivery comes back, the procedure goes on to its own work whatever this value is.
    run.out["board_fault"]["delivered"] = delivered;
  }
  EFI_STATUS status = EFI_SUCCESS;
  switch (request.kind) {
    case ProcedureKind::kRecordIdentity: {
      UINTN number = kNoAnswer;
      status = request.mp != nullptr ? request.mp->WhoAmI(request.mp, &number) : EFI_NOT_FOUND;
      run.out["WhoAmI"] = number;
      break;
    }
    case ProcedureKind::kBusy: {
      // An AP must not call boot services: it polls the time-stamp counter.
      const uint64_t start = cpu::ReadTsc();
      while (cpu::ReadTsc() - start < request.busyTicks) cpu::Pause();
      run.out["busy_us"] = request.busyUs;
      break;
    }
    case ProcedureKind::kMsr:
    case ProcedureKind::kInterrupt:
    case ProcedureKind::kRaiseFault:
    case ProcedureKind::kLoadIdt:
      // Set before the effect runs, because a fault or a halted handler may keep control from
      // coming back. Only the assignment after the call turns it into kReturned.
      run.effect.progress = run_record::StepRecord::Progress::kDidNotReturn;
      status =
          RunInterruptStepHere(machine_, request.effect, idtr_ != nullptr ? *idtr_ : noIdtr_, &run.effect);
      run.effect.status = status;
      run.effect.progress = run_record::StepRecord::Progress::kReturned;
      break;
    case ProcedureKind::kCallMp:
      status = CallMember(request, &run);
      break;
  }
  run.out["status"] = report::StatusName(status);
  run.endPs = machine_.CurrentProcessor().clock;
  // Set last, so a run counts as returned only when its status and end time have been filled in.
  run.returned = true;
}

}  // namespace sim::scenario
