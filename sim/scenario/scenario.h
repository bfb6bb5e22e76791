// A scenario: a board, the module to boot on it, the seed and the script of
// steps run after the module's entry returns. Read from scenario JSON, with
// the board either inline or named (a file of the boards folder).
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "sim/board/board.h"

namespace sim::scenario {

// The module a scenario boots when it names none.
inline constexpr char kDefaultModule[] = "driver";

struct Scenario {
  std::string name;
  std::string description;
  std::string boardName;  // the board's file name, or its "name" when inline
  board::Board board;
  std::string module = kDefaultModule;
  uint64_t seed = 1;
  nlohmann::json steps = nlohmann::json::array();  // as given
};

// `boardsDir` is where named boards are found (<name>.json).
Scenario LoadScenario(const nlohmann::json& json, const std::string& boardsDir);
Scenario LoadScenarioFile(const std::string& path, const std::string& boardsDir);

}  // namespace sim::scenario
