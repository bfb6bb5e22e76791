// The boot-cost section of the report and its text line.
#include "sim/report/boot_cost.h"

namespace sim::report {

namespace {

// Virtual time is kept in picoseconds and stalls in microseconds; dividing by this drops any
// fraction, so 1,999,999 ps reports as 1 us.
constexpr uint64_t kPsPerUs = 1'000'000;

}  // namespace

nlohmann::json BootCostSection(const run_record::RunRecord& run) {
  if (!run.entryStatus) return nullptr;
  const uint64_t entryUs = run.entryEndPs / kPsPerUs;
  uint64_t floorUs = 0;
  nlohmann::json stalls = nlohmann::json::array();
  // The map holds stall length against number of calls: three stalls of 100 us and two of 50 us
  // give a floor of 400 us.
  for (const auto& [us, count] : run.entryStallsByUs) {
    floorUs += us * count;
    stalls.push_back({{"us", us}, {"count", count}});
  }
  // The subtraction is unsigned and would wrap if the floor exceeded the rounded-down entry time,
  // so that case reports 0.
  return {{"entry_us", entryUs},
          {"floor_us", floorUs},
          {"excess_us", entryUs > floorUs ? entryUs - floorUs : 0},
          {"stalls", stalls}};
}

void BootCostText(std::ostream& o, const nlohmann::json& section) {
  if (section.is_null()) return;
  o << "boot cost: entry returned at " << section["entry_us"].get<uint64_t>() << " us, floor "
    << section["floor_us"].get<uint64_t>() << " us of stalls, excess " << section["excess_us"].get<uint64_t>()
    << " us\n";
}

}  // namespace sim::report
