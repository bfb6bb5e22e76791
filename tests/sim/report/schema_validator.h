// A validator for the part of JSON Schema (draft 7) the report's schema
// uses: type (one or a list), required, properties, additionalProperties
// (false or a schema), items, enum, pattern, minimum and local $ref.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace bootcpu_test {

// Every violation, as "<JSON pointer>: <what>"; empty when `value` is valid.
std::vector<std::string> ValidateAgainstSchema(const nlohmann::json& schema, const nlohmann::json& value);

}  // namespace bootcpu_test
