// Running a scenario and building its report.
#include "tools/scenario_report.h"

#include "sim/report/report.h"

namespace bootcpu_sim {

// Builds the report inside the callback passed to RunScenario, which supplies the machine and
// firmware by reference; the record is stored once RunScenario returns.
ReportedRun RunAndReport(const sim::scenario::Scenario& scenario, const sim::scenario::RunOptions& options) {
  ReportedRun out;
  out.record = sim::scenario::RunScenario(
      scenario, options,
      [&](const sim::run_record::RunRecord& record, sim::Machine& machine, sim::fw::Firmware& firmware) {
        out.report = sim::report::BuildReport({record, machine, firmware});
      });
  return out;
}

}  // namespace bootcpu_sim
