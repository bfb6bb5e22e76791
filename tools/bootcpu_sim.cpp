// bootcpu-sim: boots a module on a simulated board and reports what
// happened.
//   bootcpu-sim run SCENARIO [--json] [--seed N] [--hold-ups] [--threaded] [--trace KINDS] [--timeline FILE]
//                            [--all-msrs]
//   bootcpu-sim boards [--json]
// SCENARIO is a scenario file, or the name of one in the scenarios folder.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "modules/probe/probe_protocol.h"
#include "sim/board/json_values.h"
#include "sim/report/memory_map_section.h"
#include "sim/report/text.h"
#include "sim/report/timeline.h"
#include "sim/report/timeline_spans.h"
#include "sim/report/trace_lines.h"
#include "sim/scenario/modules.h"
#include "sim/scenario/probe_calls.h"
#include "sim/scenario/runner.h"
#include "tools/board_list.h"
#include "tools/scenario_report.h"

namespace {

// Turns the command line into a board listing or one scenario run, and the outcome into an exit
// code: 0 on success, 2 for bad arguments, 3 for a board error or a timeline that cannot be
// written. For a run, main fills a RunArgs and hands it to Run, which loads and runs the scenario,
// prints the report with the trace lines asked for, and then writes the timeline. Results go to
// stdout and messages to stderr, so JSON output can be piped.
constexpr int kUsageError = 2;
constexpr int kScenarioError = 3;

int Usage() {
  std::fprintf(
      stderr,
      "usage: bootcpu-sim run SCENARIO [--json] [--seed N] [--hold-ups] [--threaded] [--trace KINDS] "
      "[--timeline FILE] [--all-msrs]\n"
      "--hold-ups: the seeded hold-ups of the seed searches (a search's seed replays with it)\n"
      "       bootcpu-sim boards [--json]\n"
      "KINDS: comma-separated from msr, cpuid, port, mmio, memory, apic, firmware (or all)\n");
  return kUsageError;
}

std::string DataDir(const char* folder) {
  return std::string(BOOTCPU_SOURCE_DIR) + "/" + folder;
}

// An existing path wins over a scenario name: "foo" is ./foo if that exists, otherwise foo.json in
// the scenarios folder. The fallback is not checked here, so a mistyped name surfaces only on
// loading.
std::string ScenarioPath(const std::string& arg) {
  if (std::filesystem::exists(arg)) return arg;
  return DataDir("scenarios") + "/" + arg + ".json";
}

struct RunArgs {
  std::string scenario;
  bool json = false;
  bool threaded = false;
  bool holdUps = false;
  // Left unset without --seed, which keeps "no seed" distinct from seed 0.
  std::optional<uint64_t> seed;
  std::set<std::string> traceKinds;
  std::string timeline;
  bool allMsrs = false;  // the text report lists every MSR
};

// Adds to *kinds rather than clearing it, so repeated --trace options accumulate. For "msr,port",
// start goes from 0 to 4, and the second search finds no comma and ends the loop.
bool ParseKinds(const std::string& list, std::set<std::string>* kinds) {
  size_t start = 0;
  // With <=, the empty piece after a trailing comma is looked up like any other kind instead of
  // being skipped.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string kind = list.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (kind == "all") {
      *kinds = sim::report::TraceKinds();
    } else if (sim::report::TraceKinds().count(kind) != 0) {
      kinds->insert(kind);
    } else {
      std::fprintf(stderr, "bootcpu-sim: unknown trace kind \"%s\"\n", kind.c_str());
      return false;
    }
    // Needed before the increment: npos + 1 wraps to 0, which would parse the list from the start
    // again without end.
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return true;
}

int Run(const RunArgs& a) {
  using namespace sim;
  try {
    scenario::Scenario s = scenario::LoadScenarioFile(ScenarioPath(a.scenario), DataDir("boards"));
    scenario::RunOptions options;
    options.seed = a.seed;
    options.threaded = a.threaded;
    options.holdUps = a.holdUps;
    options.modules = scenario::StandardModules(ProbeEntry);
    options.extraCalls = scenario::ProbeCallTable();
    const bootcpu_sim::ReportedRun out = bootcpu_sim::RunAndReport(s, options);
    std::string text = a.json ? out.report.dump(2) + "\n" : report::RenderText(out.report, {a.allMsrs});
    if (!a.traceKinds.empty()) {
      // Set up before filtering, so a trace that matches nothing still shows its heading, or an
      // empty array in JSON.
      std::string traced = a.json ? "" : "\ntrace:\n";
      nlohmann::json lines = nlohmann::json::array();
      for (const std::string& line : out.record.trace) {
        auto t = report::ParseTraceLine(line);
        if (!t) continue;
        bool wanted = false;
        // A line may have several kinds, and one match is enough to keep it, once.
        for (const std::string& k : report::KindsOf(*t)) wanted = wanted || a.traceKinds.count(k) != 0;
        if (!wanted) continue;
        if (a.json) {
          lines.push_back(
              {{"time_ps", t->timePs}, {"processor", t->processor}, {"access", t->verb + " " + t->operands}});
        } else {
          traced += "  " + line + "\n";
        }
      }
      if (a.json) {
        // out is const, so the trace goes into a copy, whose dump replaces the text rendered
        // earlier.
        nlohmann::json r = out.report;
        r["trace"] = lines;
        text = r.dump(2) + "\n";
      } else {
        text += traced;
      }
    }
    std::fwrite(text.data(), 1, text.size(), stdout);
    if (!a.timeline.empty()) {
      std::ofstream f(a.timeline);
      // Uses the whole recorded trace; the --trace filter does not narrow the timeline.
      nlohmann::json timeline = report::BuildTimeline(out.record.trace, out.record.processors);
      report::AddRunSpans(out.record, &timeline);
      report::AddMtrrCommitSpans(out.report, &timeline);
      f << timeline.dump() << "\n";
      // A failed open leaves the stream failed through the write, so this check catches it too.
      // The report is already printed by then.
      if (!f) {
        std::fprintf(stderr, "bootcpu-sim: cannot write %s\n", a.timeline.c_str());
        return kScenarioError;
      }
    }
    // Means the run completed; nothing in the report changes the exit code.
    return 0;
  } catch (const board::BoardError& e) {
    std::fprintf(stderr, "bootcpu-sim: %s\n", e.what());
    return kScenarioError;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  if (command == "boards") {
    bool json = argc > 2 && std::strcmp(argv[2], "--json") == 0;
    // Allows three arguments with --json and two without, so "boards x" and "boards --json x" both
    // end in the usage text.
    if (argc > 2 + (json ? 1 : 0)) return Usage();
    try {
      std::string out = bootcpu_sim::ListBoards(DataDir("boards"), json);
      std::fwrite(out.data(), 1, out.size(), stdout);
      return 0;
    } catch (const sim::board::BoardError& e) {
      std::fprintf(stderr, "bootcpu-sim: %s\n", e.what());
      return kScenarioError;
    }
  }
  if (command != "run" || argc < 3) return Usage();
  RunArgs a;
  a.scenario = argv[2];
  for (int i = 3; i < argc; ++i) {
    const std::string arg = argv[i];
    // An option missing its value, as in "run s --seed", matches no branch below and falls through
    // to Usage.
    const bool hasValue = i + 1 < argc;
    if (arg == "--json") {
      a.json = true;
    } else if (arg == "--all-msrs") {
      a.allMsrs = true;
    } else if (arg == "--threaded") {
      a.threaded = true;
    } else if (arg == "--hold-ups") {
      a.holdUps = true;
    } else if (arg == "--seed" && hasValue) {
      try {
        // Wrapping the argument as a JSON string lets ToU64 parse it; its BoardError is caught
        // here to give the usage code rather than the scenario one.
        a.seed = sim::board::ToU64(nlohmann::json(std::string(argv[++i])), "--seed");
      } catch (const sim::board::BoardError& e) {
        std::fprintf(stderr, "bootcpu-sim: %s\n", e.what());
        return kUsageError;
      }
    } else if (arg == "--trace" && hasValue) {
      if (!ParseKinds(argv[++i], &a.traceKinds)) return kUsageError;
    } else if (arg == "--timeline" && hasValue) {
      a.timeline = argv[++i];
    } else {
      return Usage();
    }
  }
  return Run(a);
}
