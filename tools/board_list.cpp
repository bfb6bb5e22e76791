// Listing of the boards folder: every board file loaded, so a broken board
// shows as an error rather than a line.
#include "tools/board_list.h"

#include <algorithm>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <vector>

#include "sim/board/board.h"
#include "sim/board/json_values.h"

namespace bootcpu_sim {

// Collects the .json files directly inside the folder, loads them one after another, and builds
// the JSON array and the text listing side by side, returning the one asJson picks. Nothing is
// caught here, so the first board that fails to load ends the call and no partial list comes back.
// A folder without .json files gives an empty array or an empty string.
std::string ListBoards(const std::string& boardsDir, bool asJson) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(boardsDir)) {
    if (entry.path().extension() == ".json") files.push_back(entry.path());
  }
  // directory_iterator promises no order; sorting keeps the listing the same from run to run.
  std::sort(files.begin(), files.end());
  nlohmann::json list = nlohmann::json::array();
  std::ostringstream text;
  for (const auto& path : files) {
    sim::board::Board b = sim::board::LoadBoardFile(path.string());
    std::vector<int> apicIds;
    // Stays -1 when no processor is flagged as BSP; if several are, the last one wins.
    int bsp = -1;
    for (const auto& p : b.machine.processors) {
      apicIds.push_back(p.apicId);
      if (p.bsp) bsp = p.apicId;
    }
    const std::string name = path.stem().string();
    const bool setup = std::any_of(b.firmware.variables.begin(), b.firmware.variables.end(),
                                   [](const auto& v) { return v.name == sim::board::kSetupName; });
    list.push_back({{"name", name},
                    {"family", sim::board::Hex(b.model.family)},
                    {"model", sim::board::Hex(b.model.model)},
                    {"package_type", b.model.packageType},
                    {"processors", apicIds.size()},
                    {"apic_ids", apicIds},
                    {"bsp_apic_id", bsp},
                    {"setup", setup},
                    {"description", b.description}});
    text << name << ": family " << sim::board::Hex(b.model.family) << " model "
         << sim::board::Hex(b.model.model) << ", package type " << int{b.model.packageType} << ", "
         << apicIds.size() << " processors (BSP APIC " << bsp << ")" << (setup ? "" : ", no Setup") << " - "
         << b.description << "\n";
  }
  return asJson ? list.dump(2) + "\n" : text.str();
}

}  // namespace bootcpu_sim
