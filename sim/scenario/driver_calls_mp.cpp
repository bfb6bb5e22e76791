// MpServices rows: every member of EFI_MP_SERVICES_PROTOCOL. The two that
// run a procedure take one of the library's by name, with its argument
// block, and a WaitEvent that is absent, "new" or a script event's index.
#include "platform/efi/boot_services.h"
#include "platform/efi/protocols/mp_services.h"
#include "sim/board/json_values.h"
#include "sim/scenario/driver_calls.h"
#include "sim/scenario/procedure_library.h"
#include "sim/scenario/script_events.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

// Carries script arguments from JSON into calls through the protocol's member pointers and puts
// what the members wrote back into JSON under their parameter names. A handler gets the interface,
// the arguments and the output object, and returns the member's status as it came; MpServicesCalls
// ties the handlers to the names scripts use. The two start-up handlers first prepare a procedure
// in the active ProcedureLibrary, then settle the wait event, then ask the library for result
// storage, and only then make the call. A missing library, procedure or event raises a BoardError
// before the member runs.
EFI_MP_SERVICES_PROTOCOL* Of(void* interface) {
  return static_cast<EFI_MP_SERVICES_PROTOCOL*>(interface);
}

EFI_STATUS GetNumberOfProcessors(void* i, const json&, json* out) {
  // Both counts go to the output whatever the status is, so a call that fails without writing them
  // shows zeros.
  UINTN all = 0, enabled = 0;
  EFI_STATUS s = Of(i)->GetNumberOfProcessors(Of(i), &all, &enabled);
  (*out)["NumberOfProcessors"] = all;
  (*out)["NumberOfEnabledProcessors"] = enabled;
  return s;
}

EFI_STATUS GetProcessorInfo(void* i, const json& args, json* out) {
  const UINTN number = Argument(args, "ProcessorNumber");
  EFI_PROCESSOR_INFORMATION info{};
  EFI_STATUS s = Of(i)->GetProcessorInfo(Of(i), number, &info);
  (*out)["ProcessorInfoBuffer"] = {
      {"ProcessorId", info.ProcessorId},
      {"StatusFlag", board::Hex(info.StatusFlag)},
      {"Location",
       {{"Package", info.Location.Package}, {"Core", info.Location.Core}, {"Thread", info.Location.Thread}}}};
  return s;
}

// At most every processor and the end mark.
constexpr size_t kMaxFailedListEntries = 17;

// Throws instead of returning null, so callers can use the reference without a check.
ProcedureLibrary& Library() {
  ProcedureLibrary* library = ProcedureLibrary::Active();
  if (library == nullptr) throw board::BoardError("call: no procedure library in this run");
  return *library;
}

// "WaitEvent": absent or null (blocking), "new" (a new script event) or the
// index of one created earlier; the index goes to `out`.
EFI_EVENT WaitEventArgument(const json& args, json* out) {
  // A null event is what makes the request blocking; the output then gets no WaitEvent key.
  if (!args.is_object() || !args.contains("WaitEvent") || args["WaitEvent"].is_null()) return nullptr;
  ScriptEvents* events = ScriptEvents::Active();
  if (events == nullptr) throw board::BoardError("call: no script events in this run");
  const json& given = args["WaitEvent"];
  size_t index = 0;
  if (given.is_string() && given.get<std::string>() == "new") {
    if (!events->Create(&index))
      throw board::BoardError("call: the firmware refused to create the WaitEvent");
  } else {
    index = board::ToU64(given, "call argument WaitEvent");
    // Without this check an unknown index would pass a null event on, and the call would quietly
    // turn into a blocking one.
    if (events->Handle(index) == nullptr) {
      throw board::BoardError("call: WaitEvent " + std::to_string(index) +
                              " was never created (\"new\" creates one)");
    }
  }
  (*out)["WaitEvent"] = index;
  return events->Handle(index);
}

ProcedureLibrary::Handout ProcedureArguments(void* i, const json& args) {
  ProcedureLibrary& library = Library();
  if (!args.is_object() || !args.contains("Procedure"))
    throw board::BoardError("call: argument \"Procedure\" is missing");
  // An absent ProcedureArgument goes in as JSON null, so Prepare sees the same value whether the
  // script left it out or wrote null.
  return library.Prepare(library.current_step(), args["Procedure"],
                         args.contains("ProcedureArgument") ? args["ProcedureArgument"] : json(), Of(i));
}

uint64_t OptionalOr(const json& args, const char* name, uint64_t otherwise) {
  // The fallback is in place before the lookup, so it is the result when OptionalArgument stores
  // nothing.
  uint64_t value = otherwise;
  OptionalArgument(args, name, &value);
  return value;
}

// The list the member returned, read and given back to the pool.
// A non-blocking request may still write it: then it is only read.
json FailedList(UINTN* list, bool release) {
  // JSON null says that the member returned no list, as distinct from an empty array for a list
  // that holds just the end mark.
  if (list == nullptr) return nullptr;
  json out = json::array();
  // Entries 2, 5, END_OF_CPU_LIST give [2, 5]. The bound stops the walk after 17 entries if no end
  // mark turns up.
  for (size_t k = 0; k < kMaxFailedListEntries && list[k] != END_OF_CPU_LIST; ++k) out.push_back(list[k]);
  EFI_BOOT_SERVICES* bs = Library().boot_services();
  if (release && bs != nullptr) bs->FreePool(list);
  return out;
}

EFI_STATUS StartupAllAps(void* i, const json& args, json* out) {
  const ProcedureLibrary::Handout handout = ProcedureArguments(i, args);
  const BOOLEAN single = static_cast<BOOLEAN>(OptionalOr(args, "SingleThread", 0));
  const UINTN timeout = OptionalOr(args, "TimeoutInMicroSeconds", 0);
  // In the script this key is a switch, not a list: by default the list is asked for, and 0 passes
  // a null pointer to the member.
  const bool wantList = OptionalOr(args, "FailedCpuList", 1) != 0;
  EFI_EVENT event = WaitEventArgument(args, out);
  // The pointer's storage comes from the library, not from this frame, because a request with an
  // event may outlive this function.
  UINTN** list = wantList ? Library().NewFailedList() : nullptr;
  const EFI_STATUS s =
      Of(i)->StartupAllAPs(Of(i), handout.procedure, single, event, timeout, handout.argument, list);
  // As it stood at the return.
  if (list != nullptr) (*out)["FailedCpuList"] = FailedList(*list, event == nullptr);
  return s;
}

EFI_STATUS StartupThisAp(void* i, const json& args, json* out) {
  const ProcedureLibrary::Handout handout = ProcedureArguments(i, args);
  const UINTN number = Argument(args, "ProcessorNumber");
  // The key's spelling differs from the StartupAllAPs one, which has a capital S in "Seconds";
  // keys match by exact text.
  const UINTN timeout = OptionalOr(args, "TimeoutInMicroseconds", 0);
  const bool wantFinished = OptionalOr(args, "Finished", 1) != 0;
  EFI_EVENT event = WaitEventArgument(args, out);
  BOOLEAN* finished = wantFinished ? Library().NewFinished() : nullptr;
  const EFI_STATUS s =
      Of(i)->StartupThisAP(Of(i), handout.procedure, number, event, timeout, handout.argument, finished);
  // The value is the one at the return; with a WaitEvent the procedure may still be running, and a
  // later change does not reach this record.
  if (finished != nullptr) (*out)["Finished"] = *finished != 0;
  return s;
}

EFI_STATUS SwitchBsp(void* i, const json& args, json*) {
  const UINTN number = Argument(args, "ProcessorNumber");
  const BOOLEAN enableOld = static_cast<BOOLEAN>(Argument(args, "EnableOldBSP"));
  return Of(i)->SwitchBSP(Of(i), number, enableOld);
}

EFI_STATUS EnableDisableAp(void* i, const json& args, json*) {
  const UINTN number = Argument(args, "ProcessorNumber");
  const BOOLEAN enable = static_cast<BOOLEAN>(Argument(args, "EnableAP"));
  uint64_t health = 0;
  UINT32 healthFlag = 0;
  UINT32* healthArgument = nullptr;
  // The pointer stays null unless the script gives HealthFlag, so a given 0 (pointer to zero) and
  // an absent flag (no pointer) reach the member as different requests.
  if (OptionalArgument(args, "HealthFlag", &health)) {
    healthFlag = static_cast<UINT32>(health);
    healthArgument = &healthFlag;
  }
  return Of(i)->EnableDisableAP(Of(i), number, enable, healthArgument);
}

EFI_STATUS WhoAmI(void* i, const json&, json* out) {
  UINTN number = 0;
  EFI_STATUS s = Of(i)->WhoAmI(Of(i), &number);
  (*out)["ProcessorNumber"] = number;
  return s;
}

}  // namespace

std::vector<CallMember> MpServicesCalls() {
  const EFI_GUID g = EFI_MP_SERVICES_PROTOCOL_GUID;
  return {{"MpServices", "GetNumberOfProcessors", g, GetNumberOfProcessors},
          {"MpServices", "GetProcessorInfo", g, GetProcessorInfo},
          {"MpServices", "StartupAllAPs", g, StartupAllAps},
          {"MpServices", "StartupThisAP", g, StartupThisAp},
          {"MpServices", "SwitchBSP", g, SwitchBsp},
          {"MpServices", "EnableDisableAP", g, EnableDisableAp},
          {"MpServices", "WhoAmI", g, WhoAmI}};
}

}  // namespace sim::scenario
