// The call-table rows of the driver's protocols, one list per protocol;
// call_table.cpp joins them. Members that take a procedure to run have no
// row: a script cannot give one. An interrupt handler is one of the named
// test handlers (test_handlers.h).
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "sim/scenario/call_table.h"

namespace sim::scenario {

std::vector<CallMember> Legacy8259Calls();
std::vector<CallMember> CpuArchCalls();
std::vector<CallMember> MpServicesCalls();
std::vector<CallMember> CpuInfoCalls();

// An optional argument: true and its value when given.
bool OptionalArgument(const nlohmann::json& args, const char* name, uint64_t* value);

}  // namespace sim::scenario
