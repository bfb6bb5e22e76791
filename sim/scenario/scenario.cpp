// Scenario JSON: the board reference, module, seed and steps.
#include "sim/scenario/scenario.h"

#include "sim/board/board_sections.h"
#include "sim/board/json_file.h"
#include "sim/board/json_values.h"
#include "sim/scenario/steps.h"

namespace sim::scenario {

using board::BoardError;
using nlohmann::json;

Scenario LoadScenario(const json& j, const std::string& boardsDir) {
  board::CheckKeys(j, {"name", "description", "board", "module", "seed", "steps"}, "scenario");
  Scenario s;
  s.name = j.value("name", "");
  s.description = j.value("description", "");
  if (!j.contains("board"))
    throw BoardError("scenario: \"board\" (a board name or an inline board) is required");
  const json& b = j["board"];
  // A name such as "small" loads small.json from boardsDir, and boardName keeps that file name
  // even if the board has a name of its own. An inline board supplies its own name instead.
  if (b.is_string()) {
    s.boardName = b.get<std::string>();
    s.board = board::LoadBoardFile(boardsDir + "/" + s.boardName + ".json");
  } else {
    s.board = board::LoadBoard(b);
    s.boardName = s.board.name;
  }
  if (j.contains("module")) s.module = j["module"].get<std::string>();
  if (j.contains("seed")) s.seed = board::ToU64(j["seed"], "scenario.seed");
  if (j.contains("steps")) {
    if (!j["steps"].is_array()) throw BoardError("scenario.steps: expected a list of steps");
    s.steps = j["steps"];
    // Every step is checked while loading, so a faulty script is refused before a machine is
    // built. The steps stay as JSON for the runner, and a scenario without the key keeps an empty
    // list.
    for (size_t i = 0; i < s.steps.size(); ++i) CheckStep(s.steps[i], i);
  }
  return s;
}

Scenario LoadScenarioFile(const std::string& path, const std::string& boardsDir) {
  // Files take the same path as JSON built in memory, so both get the same checks and defaults.
  return LoadScenario(board::ReadJsonFile(path, "scenario"), boardsDir);
}

}  // namespace sim::scenario
