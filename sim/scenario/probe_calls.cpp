// The Probe rows (Add, GetCounts and the allocation members): arguments and outputs by their parameter
// names, the member called through its published pointer type.
#include "sim/scenario/probe_calls.h"

#include "modules/probe/probe_protocol.h"
#include "sim/board/json_values.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

// Unpacks script arguments, calls one member of the probe's protocol and returns its status, with
// the values the member wrote placed in the output object. The members take no interface
// parameter, so the pointer serves only to find the function. Enumerated arguments may be given as
// text or as a number, and addresses are reported as hex text. ProbeCallTable lists the handlers
// under the names scripts call them by.
EFI_STATUS InvokeAdd(void* interface, const json& args, json* out) {
  const UINT32 a = static_cast<UINT32>(Argument(args, "A"));
  const UINT32 b = static_cast<UINT32>(Argument(args, "B"));
  UINT32 sum = 0;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->Add(a, b, &sum);
  (*out)["Sum"] = sum;
  return s;
}

EFI_STATUS InvokeGetCounts(void* interface, const json& /*args*/, json* out) {
  // Starting from zero keeps the reported counts defined even if the member fails without writing
  // them.
  UINT32 ticks = 0, installs = 0, signals = 0;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->GetCounts(&ticks, &installs, &signals);
  (*out)["TimerTicks"] = ticks;
  (*out)["WatchedInstalls"] = installs;
  (*out)["GroupSignals"] = signals;
  return s;
}

// A memory type by its published name or number.
EFI_MEMORY_TYPE MemoryType(const json& args, const char* name) {
  if (args.is_object() && args.contains(name) && args[name].is_string()) {
    // Text that is not a known type name is not refused here; it falls through to Argument, just
    // as a number does.
    if (auto type = board::MemoryTypeByName(args[name].get<std::string>())) return *type;
  }
  return static_cast<EFI_MEMORY_TYPE>(Argument(args, name));
}

EFI_ALLOCATE_TYPE AllocateType(const json& args) {
  if (args.is_object() && args.contains("Type") && args["Type"].is_string()) {
    const std::string t = args["Type"].get<std::string>();
    if (t == "AllocateAnyPages") return AllocateAnyPages;
    if (t == "AllocateMaxAddress") return AllocateMaxAddress;
    if (t == "AllocateAddress") return AllocateAddress;
  }
  return static_cast<EFI_ALLOCATE_TYPE>(Argument(args, "Type"));
}

EFI_STATUS InvokeAllocatePool(void* interface, const json& args, json* out) {
  const EFI_MEMORY_TYPE type = MemoryType(args, "PoolType");
  const UINTN size = Argument(args, "Size");
  // A failed allocation that leaves the pointer alone is reported as address zero.
  VOID* buffer = nullptr;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->AllocatePool(type, size, &buffer);
  (*out)["Buffer"] = board::Hex(reinterpret_cast<uint64_t>(buffer));
  return s;
}

EFI_STATUS InvokeFreePool(void* interface, const json& args, json* /*out*/) {
  // The number is used as the address itself, so a script passes the Buffer value that
  // AllocatePool reported.
  VOID* buffer = reinterpret_cast<VOID*>(Argument(args, "Buffer"));
  return static_cast<PROBE_PROTOCOL*>(interface)->FreePool(buffer);
}

EFI_STATUS InvokeAllocatePages(void* interface, const json& args, json* out) {
  const EFI_ALLOCATE_TYPE type = AllocateType(args);
  const EFI_MEMORY_TYPE memoryType = MemoryType(args, "MemoryType");
  const UINTN pages = Argument(args, "Pages");
  // Memory works in both directions: AllocateAddress reads the wanted address from it and
  // AllocateMaxAddress the upper limit. AllocateAnyPages ignores the input, which is why the key
  // may be left out.
  EFI_PHYSICAL_ADDRESS memory = args.is_object() && args.contains("Memory") ? Argument(args, "Memory") : 0;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->AllocatePages(type, memoryType, pages, &memory);
  (*out)["Memory"] = board::Hex(memory);
  return s;
}

}  // namespace

const std::vector<CallMember>& ProbeCallTable() {
  // Built once, on the first call, so the returned reference stays valid for callers that keep it.
  static const std::vector<CallMember> rows = {
      {"Probe", "Add", PROBE_PROTOCOL_GUID, InvokeAdd},
      {"Probe", "GetCounts", PROBE_PROTOCOL_GUID, InvokeGetCounts},
      {"Probe", "AllocatePool", PROBE_PROTOCOL_GUID, InvokeAllocatePool},
      {"Probe", "FreePool", PROBE_PROTOCOL_GUID, InvokeFreePool},
      {"Probe", "AllocatePages", PROBE_PROTOCOL_GUID, InvokeAllocatePages},
  };
  return rows;
}

}  // namespace sim::scenario
