// The `call` step's table for the driver's protocols, joined from the
// per-protocol row lists, and the argument readers the rows share.
#include "sim/scenario/call_table.h"

#include "sim/board/json_values.h"
#include "sim/scenario/driver_calls.h"

namespace sim::scenario {

const std::vector<CallMember>& DriverCallTable() {
  static const std::vector<CallMember> rows = [] {
    std::vector<CallMember> all;
    for (auto list : {CpuArchCalls, MpServicesCalls, Legacy8259Calls, CpuInfoCalls}) {
      for (CallMember& row : list()) all.push_back(std::move(row));
    }
    return all;
  }();
  return rows;
}

bool OptionalArgument(const nlohmann::json& args, const char* name, uint64_t* value) {
  if (!args.is_object() || !args.contains(name)) return false;
  *value = Argument(args, name);
  return true;
}

uint64_t Argument(const nlohmann::json& args, const char* name) {
  if (!args.is_object() || !args.contains(name)) {
    throw board::BoardError(std::string("call: argument \"") + name + "\" is missing");
  }
  const nlohmann::json& v = args[name];
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return board::ToU64(v, std::string("call argument ") + name);
}

}  // namespace sim::scenario
