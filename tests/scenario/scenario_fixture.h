// Running scenarios in the test process: an inline scenario (JSON) over a
// shipped or inline board, with the standard modules, the probe's call rows
// and whatever test modules and call rows a test adds.
#pragma once

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "modules/probe/probe_protocol.h"
#include "sim/scenario/modules.h"
#include "sim/scenario/probe_calls.h"
#include "sim/scenario/runner.h"
#include "tools/scenario_report.h"

namespace bootcpu_test {

inline std::string SourcePath(const std::string& relative) {
  return std::string(BOOTCPU_SOURCE_DIR) + "/" + relative;
}

struct TestModules {
  std::map<std::string, EFI_IMAGE_ENTRY_POINT> modules;
  std::vector<sim::scenario::CallMember> calls;
};

inline bootcpu_sim::ReportedRun RunScenarioJson(const nlohmann::json& scenario,
                                                const TestModules& extra = {}) {
  sim::scenario::Scenario s = sim::scenario::LoadScenario(scenario, SourcePath("boards"));
  sim::scenario::RunOptions options;
  options.modules = sim::scenario::StandardModules(ProbeEntry);
  for (const auto& [name, entry] : extra.modules) options.modules[name] = entry;
  options.extraCalls = sim::scenario::ProbeCallTable();
  options.extraCalls.insert(options.extraCalls.end(), extra.calls.begin(), extra.calls.end());
  return bootcpu_sim::RunAndReport(s, options);
}

// The names of the shipped scenarios (scenarios/*.json), sorted; for test
// suites with one case per scenario.
inline std::vector<std::string> ShippedScenarioNames() {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("scenarios"))) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().stem().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A test-name suffix from a scenario's name.
inline std::string ScenarioTestName(std::string name) {
  for (char& c : name) c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

inline bootcpu_sim::ReportedRun RunShippedScenario(const std::string& name) {
  sim::scenario::Scenario s =
      sim::scenario::LoadScenarioFile(SourcePath("scenarios/" + name + ".json"), SourcePath("boards"));
  sim::scenario::RunOptions options;
  options.modules = sim::scenario::StandardModules(ProbeEntry);
  options.extraCalls = sim::scenario::ProbeCallTable();
  return bootcpu_sim::RunAndReport(s, options);
}

// The modules of the end-of-run tests: each ends its boot in one way.
EFI_STATUS EFIAPI FaultingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
EFI_STATUS EFIAPI HangingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
EFI_STATUS EFIAPI HaltingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
EFI_STATUS EFIAPI ResettingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
EFI_STATUS EFIAPI FatalStopModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
EFI_STATUS EFIAPI FailingModule(EFI_HANDLE, EFI_SYSTEM_TABLE*);
TestModules EndingModules();

// The MSR the faulting module reads (no board implements it) and the code
// the fatal-stop module shows.
inline constexpr uint32_t kUnimplementedMsr = 0xC0DE0001;
inline constexpr uint32_t kTestFatalCode = 0x00071234;

}  // namespace bootcpu_test
