// The rows of the `call` step's table for the driver's protocols. The
// driver's protocols are not installed yet: the table has no rows, and the
// mechanism is exercised by the tests' own protocol rows.
#include "sim/scenario/call_table.h"

#include "sim/board/json_values.h"

namespace sim::scenario {

const std::vector<CallMember>& DriverCallTable() {
  static const std::vector<CallMember> rows;
  return rows;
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
