// Reading a board or scenario file as JSON: a file that cannot be read or
// parsed is a BoardError naming it.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace sim::board {

// `kind` names the file in the error: "cannot read <kind> file <path>".
nlohmann::json ReadJsonFile(const std::string& path, const std::string& kind);

}  // namespace sim::board
