// The report's msr_changes section: per processor, each MSR whose value at
// the end differs from the board's, by name, with both values.
#include "sim/board/json_values.h"
#include "sim/report/msr_names.h"
#include "sim/report/report.h"

namespace sim::report {

nlohmann::json MsrChangesSection(const ReportInputs& in) {
  nlohmann::json out = nlohmann::json::array();
  for (int i = 0; i < in.machine.processor_count(); ++i) {
    const size_t index = static_cast<size_t>(i);
    if (index >= in.run.initialMsrs.size()) break;
    const std::map<uint32_t, uint64_t>& before = in.run.initialMsrs[index];
    nlohmann::json changed = nlohmann::json::object();
    for (const auto& [number, value] : in.machine.processor(i).msrs.values()) {
      auto was = before.find(number);
      if (was != before.end() && was->second == value) continue;
      nlohmann::json e = {
          {"before", was == before.end() ? nlohmann::json(nullptr) : nlohmann::json(board::Hex(was->second))},
          {"after", board::Hex(value)}};
      const std::string name = MsrName(number);
      if (!name.empty()) e["name"] = name;
      changed[board::Hex(number)] = e;
    }
    out.push_back({{"index", i}, {"changed", changed}});
  }
  return out;
}

}  // namespace sim::report
