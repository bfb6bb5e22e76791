// bootcpu-sim as a program: byte-identical reports in separate processes,
// `boards` listing the shipped boards, --trace selecting seam accesses by
// kind, --timeline writing trace events, and refusals.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "tests/scenario/scenario_fixture.h"

namespace bootcpu_test {
namespace {

using nlohmann::json;

// Runs the built tool through a shell, as a user would, and judges it by exit status and captured
// output. Tool() starts one process per call and waits for its end, so the tests share no state
// with it except through files. Scenario files are written to paths from TempFile, handed over by
// path and removed at the end of the tests that keep the path. JSON reports are parsed from the
// captured text, where standard error is mixed in, so a --json run has to print nothing besides
// the report.
struct ToolResult {
  int status;
  std::string out;
};

ToolResult Tool(const std::string& arguments) {
  const std::string command = std::string(BOOTCPU_SIM_TOOL) + " " + arguments + " 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  // The status -1 matches no exit code expected below, so a tool that could not be started fails
  // the test.
  if (pipe == nullptr) return {-1, ""};
  std::string out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  // Called after the output has been read to its end: waiting earlier could leave the child
  // blocked on a full pipe. It returns a wait status, not the exit code.
  const int status = pclose(pipe);
  // On Linux an exit code of 3 arrives as 0x300, which WEXITSTATUS turns back into 3. An end by
  // signal has no exit code and becomes -1.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

// The process ID keeps test processes that run at the same time from overwriting each other's
// files.
std::string TempFile(const std::string& name) {
  return testing::TempDir() + "/bootcpu_tool_test_" + std::to_string(getpid()) + "_" + name;
}

// A scenario file booting the driver, which reaches the seam (MSRs, CPUID,
// memory) where the probe does not.
std::string DriverScenario() {
  const std::string path = TempFile("driver.json");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the tool opens it.
  std::ofstream(path) << json{{"name", "driver"}, {"board", "f17h-4p"}, {"module", "driver"}}.dump();
  return path;
}

TEST(Tool, ReportsAreByteIdenticalAcrossProcesses) {
  const std::string driver = DriverScenario();
  for (const std::string& args :
       {std::string("run default --json"), std::string("run f17h-16p --json --seed 7"),
        std::string("run default"), "run " + driver + " --json"}) {
    const ToolResult first = Tool(args);
    const ToolResult second = Tool(args);
    ASSERT_EQ(first.status, 0) << first.out;
    // Two outputs that are equal but almost empty would pass the comparison below, so a report of
    // real size is asked for first.
    EXPECT_GT(first.out.size(), 1000u);
    EXPECT_EQ(first.out, second.out) << args;
  }
  // The seed given is the one reported.
  EXPECT_EQ(json::parse(Tool("run probe --json --seed 7").out)["seed"], 7);
  std::filesystem::remove(driver);
}

TEST(Tool, InProcessRunsMatchTheTool) {
  const json inProcess = RunShippedScenario("probe").report;
  // A second run in the same process shows that state left behind by the first does not reach the
  // report.
  EXPECT_EQ(inProcess, RunShippedScenario("probe").report);
  EXPECT_EQ(inProcess, json::parse(Tool("run probe --json").out));
}

// The text lists the MSRs a run changed by name; --all-msrs every MSR by
// number, as the JSON has them.
TEST(Tool, AllMsrsListsEveryMsrElseOnlyTheChangedOnes) {
  const std::string changed = Tool("run default").out;
  const std::string all = Tool("run default --all-msrs").out;
  // The same entry is looked for in both texts, absent here and present with --all-msrs, so the
  // option alone makes the difference.
  EXPECT_EQ(changed.find("0xfe=0x508"), std::string::npos);
  EXPECT_NE(all.find("0xfe=0x508"), std::string::npos);
  const json report = json::parse(Tool("run default --json").out);
  for (const auto& [number, e] : report["msr_changes"][0]["changed"].items()) {
    // A named MSR is shown as its name with the number in parentheses, an unnamed one as the bare
    // number; the colon searched for below ends either form.
    const std::string shown =
        e.contains("name") ? e["name"].get<std::string>() + " (" + number + ")" : number;
    EXPECT_NE(changed.find(shown + ": "), std::string::npos) << shown;
  }
}

TEST(Tool, BoardsListsEveryShippedBoard) {
  const ToolResult text = Tool("boards");
  const ToolResult listed = Tool("boards --json");
  ASSERT_EQ(listed.status, 0) << listed.out;
  const json boards = json::parse(listed.out);
  std::set<std::string> names;
  for (const json& b : boards) names.insert(b["name"].get<std::string>());
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(SourcePath("boards"))) {
    if (entry.path().extension() != ".json") continue;
    files.insert(entry.path().stem().string());
  }
  // Comparing sets in both directions catches a board file the tool does not list as well as a
  // listed board without a file. It also requires each file's stem to be the name inside the
  // board.
  EXPECT_EQ(names, files);
  for (const json& b : boards) {
    EXPECT_NE(text.out.find(b["name"].get<std::string>() + ": family " + b["family"].get<std::string>()),
              std::string::npos);
    EXPECT_EQ(b["apic_ids"].size(), b["processors"].get<size_t>());
  }
}

TEST(Tool, TraceSelectsSeamAccessesByKind) {
  const std::string scenario = DriverScenario();
  const json msr = json::parse(Tool("run " + scenario + " --json --trace msr").out);
  ASSERT_TRUE(msr.contains("trace"));
  ASSERT_FALSE(msr["trace"].empty());
  for (const json& t : msr["trace"]) {
    const std::string access = t["access"].get<std::string>();
    // rfind with position 0 can match only at the start, so this is a prefix test and "rdmsr"
    // later in the line would not count.
    EXPECT_TRUE(access.rfind("rdmsr", 0) == 0 || access.rfind("wrmsr", 0) == 0) << access;
  }
  const json both = json::parse(Tool("run " + scenario + " --json --trace msr,cpuid").out);
  bool sawCpuid = false;
  for (const json& t : both["trace"])
    sawCpuid = sawCpuid || t["access"].get<std::string>().rfind("cpuid", 0) == 0;
  EXPECT_TRUE(sawCpuid);
  // Adding a kind must widen the selection: the cpuid lines come on top of the msr lines and do
  // not replace them.
  EXPECT_GT(both["trace"].size(), msr["trace"].size());
  // Without --trace the report has no trace.
  EXPECT_FALSE(json::parse(Tool("run " + scenario + " --json").out).contains("trace"));
  std::filesystem::remove(scenario);
}

TEST(Tool, TimelineIsATraceEventFileWithATrackPerProcessor) {
  const std::string scenario = DriverScenario();
  const std::string timeline = TempFile("timeline.json");
  ASSERT_EQ(Tool("run " + scenario + " --timeline " + timeline).status, 0);
  std::ifstream in(timeline);
  const json t = json::parse(in);
  ASSERT_TRUE(t["traceEvents"].is_array());
  std::set<int> tracks;
  int spans = 0;
  for (const json& e : t["traceEvents"]) {
    ASSERT_TRUE(e.contains("ph") && e.contains("pid") && e.contains("tid") && e.contains("name")) << e.dump();
    // In the trace event format "M" marks metadata, such as a track's name, and "X" a complete
    // span with its start in ts and its length in dur.
    if (e["ph"] == "M") tracks.insert(e["tid"].get<int>());
    if (e["ph"] == "X") {
      ++spans;
      EXPECT_GE(e["dur"].get<double>(), 0.0);
      EXPECT_TRUE(e["ts"].is_number());
    }
  }
  // The four-processor board must give exactly the tracks 0 to 3, with no extra track and none
  // left out.
  EXPECT_EQ(tracks, (std::set<int>{0, 1, 2, 3}));
  EXPECT_GT(spans, 0);
  // The same run gives the same file.
  const std::string again = TempFile("timeline2.json");
  ASSERT_EQ(Tool("run " + scenario + " --timeline " + again).status, 0);
  std::ifstream a(timeline), b(again);
  // Stream-buffer iterators read the raw characters, whitespace included, so this compares the
  // files byte for byte.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(a), {}),
            std::string(std::istreambuf_iterator<char>(b), {}));
  std::filesystem::remove(scenario);
  std::filesystem::remove(timeline);
  std::filesystem::remove(again);
}

TEST(Tool, RefusesUnknownScenariosKindsAndOptions) {
  // Status 3 answers a scenario that cannot be found or names an unknown module; status 2 answers
  // a faulty command line: a bad trace kind, an unknown option or no arguments.
  EXPECT_EQ(Tool("run no-such-scenario").status, 3);
  EXPECT_EQ(Tool("run probe --trace registers").status, 2);
  EXPECT_EQ(Tool("run probe --fast").status, 2);
  EXPECT_EQ(Tool("").status, 2);
  const ToolResult unknownModule = Tool("run " + [] {
    const std::string path = TempFile("module.json");
    std::ofstream(path) << json{{"board", "f17h-1p"}, {"module", "nothing"}}.dump();
    return path;
  }());
  EXPECT_EQ(unknownModule.status, 3);
  EXPECT_NE(unknownModule.out.find("module \"nothing\""), std::string::npos) << unknownModule.out;
}

}  // namespace
}  // namespace bootcpu_test
