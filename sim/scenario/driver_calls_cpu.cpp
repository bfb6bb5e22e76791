// CpuArch rows: every member of EFI_CPU_ARCH_PROTOCOL; RegisterInterruptHandler
// takes one of the script's named test handlers, or null.
#include "platform/efi/protocols/cpu_arch.h"
#include "sim/board/json_values.h"
#include "sim/run_record/handler_call.h"
#include "sim/run_record/register_names.h"
#include "sim/scenario/driver_calls.h"
#include "sim/scenario/test_handlers.h"

namespace sim::scenario {

using run_record::ContextField;
using run_record::ContextFieldByName;
using run_record::kSetRegisterHandler;

namespace {

using nlohmann::json;

// The cast is unchecked: the pointer has to be the interface found under the GUID in the same row.
EFI_CPU_ARCH_PROTOCOL* Of(void* interface) {
  return static_cast<EFI_CPU_ARCH_PROTOCOL*>(interface);
}

// The arguments are read into plain values first, so a missing one throws before the driver is
// entered.
EFI_STATUS FlushDataCache(void* i, const json& args, json*) {
  const EFI_PHYSICAL_ADDRESS start = Argument(args, "Start");
  const UINT64 length = Argument(args, "Length");
  // The number is not checked against the enumeration, so a script can hand the driver a type it
  // does not define.
  const EFI_CPU_FLUSH_TYPE type = static_cast<EFI_CPU_FLUSH_TYPE>(Argument(args, "FlushType"));
  return Of(i)->FlushDataCache(Of(i), start, length, type);
}

EFI_STATUS EnableInterrupt(void* i, const json&, json*) {
  return Of(i)->EnableInterrupt(Of(i));
}

EFI_STATUS DisableInterrupt(void* i, const json&, json*) {
  return Of(i)->DisableInterrupt(Of(i));
}

EFI_STATUS GetInterruptState(void* i, const json&, json* out) {
  // Starts at 0, so if the member returns without storing a state the output reads false.
  BOOLEAN state = 0;
  EFI_STATUS s = Of(i)->GetInterruptState(Of(i), &state);
  (*out)["State"] = state != 0;
  return s;
}

EFI_STATUS Init(void* i, const json& args, json*) {
  const EFI_CPU_INIT_TYPE type = static_cast<EFI_CPU_INIT_TYPE>(Argument(args, "InitType"));
  return Of(i)->Init(Of(i), type);
}

// A vector as a signed 64-bit value: a JSON integer (negative ones too) or
// a "0x..." or decimal string.
EFI_EXCEPTION_TYPE VectorArgument(const json& args, const char* name) {
  // A JSON integer is taken as signed right here, so -1 reaches the driver as -1 without passing
  // through the unsigned reader.
  if (args.is_object() && args.contains(name) && args[name].is_number_integer()) {
    return args[name].get<EFI_EXCEPTION_TYPE>();
  }
  // Strings go through the unsigned reader and are then reinterpreted: all 64 bits set becomes -1.
  return static_cast<EFI_EXCEPTION_TYPE>(Argument(args, name));
}

// "Handler": a test handler's name (test_handlers.h) or null; "set_register"
// also takes the record's "Field" (its published name) and the "Value" the
// handler stores there.
EFI_STATUS RegisterInterruptHandler(void* i, const json& args, json*) {
  const EFI_EXCEPTION_TYPE vector = VectorArgument(args, "InterruptType");
  // The key has to be present even when its value is null, so passing a null handler is something
  // the script states, not the result of leaving it out.
  if (!args.is_object() || !args.contains("Handler"))
    throw board::BoardError("call: argument \"Handler\" is missing");
  EFI_CPU_INTERRUPT_HANDLER handler = nullptr;
  // The strings made in this block are destroyed at its end, before the member call below; only
  // the vector and the handler pointer live on, as the rule for invokers in call_table.h demands.
  if (!args["Handler"].is_null()) {
    const std::string name = args["Handler"].is_string() ? args["Handler"].get<std::string>() : "";
    handler = TestHandlers::ByName(name);
    if (handler == nullptr) {
      throw board::BoardError("call: \"Handler\" is \"record\", \"set_register\", \"count\" or null, got " +
                              args["Handler"].dump());
    }
    if (name == kSetRegisterHandler) {
      const std::string fieldName =
          args.contains("Field") && args["Field"].is_string() ? args["Field"].get<std::string>() : "";
      // The lookup is by exact published name, and an unknown or absent field stops the step
      // before anything is registered.
      const ContextField* field = ContextFieldByName(fieldName);
      if (field == nullptr) {
        throw board::BoardError(
            "call: \"set_register\" needs \"Field\", a 64-bit field of the context record "
            "by its published name (Rcx, ...)");
      }
      // The change is stored before the handler is registered, so an interrupt that arrives
      // straight after registration finds its field and value in place. It is stored under the
      // vector, so the value belongs to this registration's vector.
      if (TestHandlers::Active() != nullptr)
        TestHandlers::Active()->SetChange(vector, *field, Argument(args, "Value"));
    }
  }
  // A null handler is passed on as it is; what it means for the vector is the driver's decision,
  // reported through the status.
  return Of(i)->RegisterInterruptHandler(Of(i), vector, handler);
}

EFI_STATUS GetTimerValue(void* i, const json& args, json* out) {
  const UINT32 index = static_cast<UINT32>(Argument(args, "TimerIndex"));
  // Both start at 0 and are written out whatever the status, so a failed call shows zeros unless
  // the driver stored something.
  UINT64 value = 0, period = 0;
  EFI_STATUS s = Of(i)->GetTimerValue(Of(i), index, &value, &period);
  (*out)["TimerValue"] = value;
  (*out)["TimerPeriod"] = period;
  return s;
}

// Base, length and attributes go to the driver unchecked, so a script can also try values that it
// should refuse.
EFI_STATUS SetMemoryAttributes(void* i, const json& args, json*) {
  const EFI_PHYSICAL_ADDRESS base = Argument(args, "BaseAddress");
  const UINT64 length = Argument(args, "Length");
  const UINT64 attributes = Argument(args, "Attributes");
  return Of(i)->SetMemoryAttributes(Of(i), base, length, attributes);
}

}  // namespace

// The rows share one GUID, since they are members of the same interface. The function named in a
// row must call the member named beside it: the compiler does not check that the string and the
// function agree.
std::vector<CallMember> CpuArchCalls() {
  const EFI_GUID g = EFI_CPU_ARCH_PROTOCOL_GUID;
  return {{"CpuArch", "FlushDataCache", g, FlushDataCache},
          {"CpuArch", "EnableInterrupt", g, EnableInterrupt},
          {"CpuArch", "DisableInterrupt", g, DisableInterrupt},
          {"CpuArch", "GetInterruptState", g, GetInterruptState},
          {"CpuArch", "Init", g, Init},
          {"CpuArch", "RegisterInterruptHandler", g, RegisterInterruptHandler},
          {"CpuArch", "GetTimerValue", g, GetTimerValue},
          {"CpuArch", "SetMemoryAttributes", g, SetMemoryAttributes}};
}

}  // namespace sim::scenario
