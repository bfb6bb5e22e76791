// The driver's boot and MP-services calls in the threaded mode: the shipped
// SMI scenarios of both families, on their own boards (4 processors, one of
// the family 17h board's answering late, one of the family 15h board's
// faulting in every procedure) and on the same boards grown to 16, with a
// role exchange and back and dispatches after each. Every step ends as in
// the deterministic mode, which runs the same table; under ThreadSanitizer
// the suite fails on any report, so these boots carry zero findings.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "sim/exec/sanitizer.h"
#include "sim/report/status_names.h"
#include "sim/scenario/modules.h"
#include "sim/scenario/runner.h"

namespace {

using nlohmann::json;

std::string SourcePath(const std::string& relative) {
  return std::string(BOOTCPU_SOURCE_DIR) + "/" + relative;
}

json ReadJson(const std::string& relative) {
  std::ifstream in(SourcePath(relative));
  return json::parse(in);
}

json AllAps(const char* procedure, bool single) {
  return {{"call", "MpServices.StartupAllAPs"},
          {"args", {{"Procedure", procedure}, {"SingleThread", single}, {"TimeoutInMicroSeconds", 2000}}}};
}

json SwitchTo(int processor) {
  return {{"call", "MpServices.SwitchBSP"},
          {"args", {{"ProcessorNumber", processor}, {"EnableOldBSP", true}}}};
}

// The shipped scenario on its board with `processors` processors (the
// board's own, then more at the next APIC IDs), its steps followed, before
// ExitBootServices, by a role exchange to processor 1, WhoAmI, a dispatch to
// every AP (the former BSP's processor restarts as an AP), the exchange back
// and a single-threaded dispatch.
json Scenario(const std::string& name, int processors) {
  json s = ReadJson("scenarios/" + name + ".json");
  json board = ReadJson("boards/" + s["board"].get<std::string>() + ".json");
  json& list = board["processors"];
  for (int id = static_cast<int>(list.size()); id < processors; ++id) list.push_back({{"apic_id", id}});
  board["name"] = name + "-" + std::to_string(processors);
  s["board"] = board;
  json steps = s["steps"];
  const json exit = steps.back();
  steps.erase(steps.end() - 1);
  for (const json& step : {SwitchTo(1), json{{"call", "MpServices.WhoAmI"}}, AllAps("record_identity", false),
                           SwitchTo(0), AllAps("record_identity", true)})
    steps.push_back(step);
  steps.push_back(exit);
  s["steps"] = steps;
  return s;
}

struct BootCase {
  const char* name;
  const char* scenario;
  int processors;
  bool threaded;
  // Each step's status, as the deterministic mode ends it.
  std::vector<const char*> statuses;
};

void PrintTo(const BootCase& c, std::ostream* os) {
  *os << c.name;
}

class ThreadedBoot : public ::testing::TestWithParam<BootCase> {};

#ifdef BOOTCPU_TSAN
constexpr bool kUnderThreadSanitizer = true;
#else
constexpr bool kUnderThreadSanitizer = false;
#endif

TEST_P(ThreadedBoot, EveryStepEndsAsInTheDeterministicMode) {
  const BootCase& c = GetParam();
  if (kUnderThreadSanitizer && !c.threaded) GTEST_SKIP() << "the deterministic mode's fibers";
  sim::scenario::Scenario s =
      sim::scenario::LoadScenario(Scenario(c.scenario, c.processors), SourcePath("boards"));
  sim::scenario::RunOptions options;
  options.modules = sim::scenario::StandardModules(nullptr);
  options.threaded = c.threaded;
  const sim::run_record::RunRecord r = sim::scenario::RunScenario(s, options);
  ASSERT_EQ(r.result.end, sim::RunEnd::kCompleted) << r.result.waits;
  ASSERT_TRUE(r.entryStatus.has_value());
  EXPECT_EQ(sim::report::StatusName(*r.entryStatus), "EFI_SUCCESS");
  ASSERT_EQ(r.steps.size(), c.statuses.size());
  for (size_t i = 0; i < r.steps.size(); ++i) {
    EXPECT_EQ(r.steps[i].progress, sim::run_record::StepRecord::Progress::kReturned) << "step " << i;
    EXPECT_EQ(sim::report::StatusName(r.steps[i].status), c.statuses[i])
        << "step " << i << ": " << r.givenSteps[i].dump() << " out " << r.steps[i].out.dump();
  }
  // Every processor was found and counted at the boot.
  EXPECT_EQ(r.steps[1].out["NumberOfProcessors"], c.processors) << r.steps[1].out.dump();
  // Every identity recorded is its own processor's, at most once per step.
  std::set<std::pair<size_t, int>> ran;
  for (const auto& run : r.procedures) {
    if (run.procedure != "record_identity" || !run.returned) continue;
    EXPECT_TRUE(ran.insert({run.step, run.processor}).second)
        << "step " << run.step << " cpu" << run.processor;
    EXPECT_EQ(run.out["WhoAmI"], run.processor) << "step " << run.step;
  }
}

// Steps: advance, GetNumberOfProcessors, StartupAllAPs, StartupThisAP,
// non-blocking StartupAllAPs, its WaitEvent, SwitchBSP 1, WhoAmI,
// StartupAllAPs, SwitchBSP 0, single-threaded StartupAllAPs, ExitBootServices.
const std::vector<const char*> kAllSucceed(12, "EFI_SUCCESS");
// One AP faults in every procedure: the first dispatch times out with it
// busy for good, and every later request is refused while it is.
const std::vector<const char*> kOneApFaults = {
    "EFI_SUCCESS",   "EFI_SUCCESS", "EFI_TIMEOUT",   "EFI_TIMEOUT",           "EFI_NOT_READY", "EFI_TIMEOUT",
    "EFI_NOT_READY", "EFI_SUCCESS", "EFI_NOT_READY", "EFI_INVALID_PARAMETER", "EFI_NOT_READY", "EFI_SUCCESS"};

std::vector<BootCase> Cases() {
  std::vector<BootCase> cases;
  for (bool threaded : {true, false}) {
    for (int processors : {4, 16}) {
      const std::string suffix = std::to_string(processors) + (threaded ? "p_threaded" : "p_deterministic");
      static std::set<std::string> names;  // the cases' names outlive the table
      const char* f17 = names.insert("f17h_smi_" + suffix).first->c_str();
      const char* f15 = names.insert("f15h_smi_" + suffix).first->c_str();
      cases.push_back({f17, "f17h-4p-smi", processors, threaded, kAllSucceed});
      cases.push_back({f15, "f15h-4p-pkg2-smi", processors, threaded, kOneApFaults});
    }
  }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(SmiScenarios, ThreadedBoot, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
