// Probe.Add and Probe.GetCounts: arguments and outputs by their parameter
// names, the member called through its published pointer type.
#include "sim/scenario/probe_calls.h"

#include "modules/probe/probe_protocol.h"

namespace sim::scenario {

namespace {

using nlohmann::json;

EFI_STATUS InvokeAdd(void* interface, const json& args, json* out) {
  const UINT32 a = static_cast<UINT32>(Argument(args, "A"));
  const UINT32 b = static_cast<UINT32>(Argument(args, "B"));
  UINT32 sum = 0;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->Add(a, b, &sum);
  (*out)["Sum"] = sum;
  return s;
}

EFI_STATUS InvokeGetCounts(void* interface, const json& /*args*/, json* out) {
  UINT32 ticks = 0, installs = 0, signals = 0;
  EFI_STATUS s = static_cast<PROBE_PROTOCOL*>(interface)->GetCounts(&ticks, &installs, &signals);
  (*out)["TimerTicks"] = ticks;
  (*out)["WatchedInstalls"] = installs;
  (*out)["GroupSignals"] = signals;
  return s;
}

}  // namespace

const std::vector<CallMember>& ProbeCallTable() {
  static const std::vector<CallMember> rows = {
      {"Probe", "Add", PROBE_PROTOCOL_GUID, InvokeAdd},
      {"Probe", "GetCounts", PROBE_PROTOCOL_GUID, InvokeGetCounts},
  };
  return rows;
}

}  // namespace sim::scenario
