// Board and scenario files as JSON.
#include "sim/board/json_file.h"

#include <fstream>

#include "sim/board/json_values.h"

namespace sim::board {

// Opens the path and parses the stream, turning an unopenable file and the JSON library's own
// exceptions into BoardError, so callers handle one type.
nlohmann::json ReadJsonFile(const std::string& path, const std::string& kind) {
  std::ifstream in(path);
  if (!in) throw BoardError("cannot read " + kind + " file " + path);
  try {
    return nlohmann::json::parse(in);
  } catch (const nlohmann::json::exception& e) {
    throw BoardError(path + ": " + e.what());
  }
}

}  // namespace sim::board
