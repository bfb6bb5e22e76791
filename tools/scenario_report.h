// A scenario run together with its report: the scenario runner's record,
// and the report built from it while the run's machine and firmware still
// exist. What bootcpu-sim prints, and what the scenario tests read.
#pragma once

#include <nlohmann/json.hpp>

#include "sim/run_record/run_record.h"
#include "sim/scenario/runner.h"
#include "sim/scenario/scenario.h"

namespace bootcpu_sim {

struct ReportedRun {
  sim::run_record::RunRecord record;
  nlohmann::json report;
};

// Throws board::BoardError as the runner does.
ReportedRun RunAndReport(const sim::scenario::Scenario& scenario, const sim::scenario::RunOptions& options);

}  // namespace bootcpu_sim
