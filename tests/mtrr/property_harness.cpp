// One request sequence on a booted machine: the scenario runner boots the
// driver on the sequence's board, and a call row of this harness, running
// on the boot processor, makes every request through the CPU architectural
// protocol and judges each outcome from every processor's MSRs.
#include "tests/mtrr/property_harness.h"

#include "platform/efi/protocols/cpu_arch.h"
#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_mixing.h"
#include "sim/machine/machine.h"
#include "sim/scenario/modules.h"
#include "sim/scenario/runner.h"
#include "sim/scenario/scenario.h"

namespace mtrr_property {

namespace {

using mtrr_oracle::MachineState;
using nlohmann::json;
using sim::board::Hex;

// The sequence the call row runs. The row runs on the boot processor's
// context, so what it builds is owned here, not by that context's stack.
struct Active {
  const Sequence* sequence;
  Outcome* outcome;
};
Active* gActive = nullptr;

constexpr char kProtocol[] = "MtrrProperty";
constexpr char kMember[] = "Run";

void Note(Outcome& o, size_t index, const Request& r, const std::vector<std::string>& found) {
  for (const std::string& f : found)
    o.violations.push_back("request " + std::to_string(index) + " " + mtrr_oracle::Describe(r) + ": " + f);
}

EFI_STATUS RunRequests(void* interface, const json&, json*) {
  auto* cpuArch = static_cast<EFI_CPU_ARCH_PROTOCOL*>(interface);
  sim::Machine& machine = sim::Machine::Current();
  const Sequence& s = *gActive->sequence;
  Outcome& o = *gActive->outcome;
  const int bsp = machine.bsp_index();
  MachineState state = mtrr_oracle::Capture(machine);
  for (const std::string& f : mtrr_oracle::CheckLayout(state, bsp))
    o.violations.push_back("starting layout: " + f);
  IntendedMap intended(state[bsp]);
  for (size_t i = 0; o.violations.empty(); ++i) {
    const std::optional<Request> r = s.next(intended);
    if (!r) break;
    const EFI_STATUS status = cpuArch->SetMemoryAttributes(cpuArch, r->base, r->length, r->attributes);
    MachineState after = mtrr_oracle::Capture(machine);
    o.log.push_back(mtrr_oracle::Describe(*r) + " -> " + Hex(status));
    Note(o, i, *r, mtrr_oracle::CheckRequest(state, after, *r, status, bsp, &intended));
    ++(status == EFI_SUCCESS ? o.successes : o.failures);
    if (status == EFI_SUCCESS && s.repeatSuccesses && o.violations.empty()) {
      const EFI_STATUS again = cpuArch->SetMemoryAttributes(cpuArch, r->base, r->length, r->attributes);
      MachineState repeated = mtrr_oracle::Capture(machine);
      Note(o, i, *r, mtrr_oracle::CheckRepeat(after, repeated, *r, again));
      ++o.repeats;
      after = std::move(repeated);
    }
    state = std::move(after);
  }
  // Every commit so far in lockstep: no moment at which two processors with
  // caches on held different MTRRs.
  std::vector<const sim::Processor*> all;
  for (int i = 0; i < machine.processor_count(); ++i) all.push_back(&machine.processor(i));
  for (const sim::mtrr::MixedWindow& w : sim::mtrr::MixedWindows(all)) {
    o.violations.push_back("processors with caches on held different MTRRs from " +
                           std::to_string(w.startPs) + " ps to " + std::to_string(w.endPs) + " ps");
  }
  return EFI_SUCCESS;
}

}  // namespace

Outcome RunSequence(const Sequence& sequence) {
  Outcome outcome;
  Active active{&sequence, &outcome};
  gActive = &active;
  const json scenario = {
      {"name", "mtrr-property"},
      {"board", sequence.board},
      {"module", "driver"},
      {"seed", sequence.schedulerSeed},
      {"steps", {{{"call", std::string(kProtocol) + "." + kMember}, {"args", json::object()}}}}};
  sim::scenario::RunOptions options;
  options.modules = sim::scenario::StandardModules(nullptr);
  options.extraCalls = {{kProtocol, kMember, EFI_CPU_ARCH_PROTOCOL_GUID, RunRequests}};
  const sim::run_record::RunRecord run =
      sim::scenario::RunScenario(sim::scenario::LoadScenario(scenario, ""), options);
  gActive = nullptr;
  if (run.result.end != sim::RunEnd::kCompleted) {
    outcome.violations.push_back(std::string("the run ended ") + sim::RunEndName(run.result.end) + ": " +
                                 (run.result.fault ? run.result.fault->detail : run.result.waits));
  } else if (run.steps.empty() || run.steps[0].progress != sim::run_record::StepRecord::Progress::kReturned) {
    outcome.violations.push_back("the request sequence did not come back");
  }
  return outcome;
}

std::vector<std::string> RunRandomSequences(uint64_t firstSeed, int count, int requests, int processors,
                                            int* successes) {
  std::vector<std::string> found;
  for (uint64_t seed = firstSeed; seed < firstSeed + static_cast<uint64_t>(count); ++seed) {
    std::mt19937_64 random(seed);
    Sequence s;
    s.board = RandomBoard(random, processors);
    s.next = RandomRequests(random, requests);
    s.schedulerSeed = seed;
    const Outcome o = RunSequence(s);
    if (successes != nullptr) *successes += o.successes;
    for (const std::string& v : o.violations) found.push_back("seed " + std::to_string(seed) + ": " + v);
  }
  return found;
}

}  // namespace mtrr_property
