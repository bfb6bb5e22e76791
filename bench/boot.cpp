// Host time of the simulated platform's main paths: a whole boot (machine,
// firmware and DriverEntry) on 1, 4, 8 and 16 processors in both modes, one
// restart of a parked processor (StartupThisAP of an empty procedure) and
// one blocking StartupAllAPs, without tracing.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "platform/efi/status.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using mp_services_test::BoardJson;
using mp_services_test::Booted;
using mp_services_test::BootedMachine;
using mp_services_test::RunMode;

constexpr int64_t kDeterministic = 0;
constexpr int64_t kThreaded = 1;

nlohmann::json Board(int processors) {
  std::vector<uint8_t> apicIds;
  for (int i = 0; i < processors; ++i) apicIds.push_back(static_cast<uint8_t>(i));
  return BoardJson(apicIds);
}

RunMode Mode(int64_t threaded) {
  return RunMode{.trace = false, .threaded = threaded == kThreaded};
}

EFIAPI void Nothing(VOID*) {}

// A failed run ends the benchmark with an error rather than a figure.
void CheckRun(benchmark::State& state, const sim::RunResult& run, EFI_STATUS status) {
  if (run.end != sim::RunEnd::kCompleted || status != EFI_SUCCESS)
    state.SkipWithError(
        ("run ended " + std::string(sim::RunEndName(run.end)) + ": " + mp_services_test::Describe(run))
            .c_str());
}

void WholeBoot(benchmark::State& state) {
  const nlohmann::json board = Board(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    BootedMachine m(board, 1, Mode(state.range(1)));
    EFI_STATUS status = 1;
    auto run = m.Boot([&](Booted& b) { status = b.entryStatus; });
    CheckRun(state, run, status);
    if (run.end != sim::RunEnd::kCompleted) break;
  }
}
BENCHMARK(WholeBoot)
    ->ArgNames({"processors", "threaded"})
    ->ArgsProduct({{1, 4, 8, 16}, {kDeterministic, kThreaded}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The timed loop runs on the boot processor inside one booted run; each
// iteration is one call, so the figure is the call's host time alone.
template <typename Call>
void InsideABoot(benchmark::State& state, int processors, const Call& call) {
  BootedMachine m(Board(processors), 1, Mode(state.range(0)));
  EFI_STATUS status = EFI_SUCCESS;
  auto run = m.Boot([&](Booted& b) {
    for (auto _ : state) {
      status = call(b);
      if (status != EFI_SUCCESS) break;
    }
  });
  CheckRun(state, run, status);
}

void OneRestart(benchmark::State& state) {
  InsideABoot(state, 2,
              [](Booted& b) { return b.mp->StartupThisAP(b.mp, &Nothing, 1, nullptr, 0, nullptr, nullptr); });
}
BENCHMARK(OneRestart)
    ->ArgName("threaded")
    ->Arg(kDeterministic)
    ->Arg(kThreaded)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

void StartupAllAps16(benchmark::State& state) {
  InsideABoot(state, 16, [](Booted& b) {
    return b.mp->StartupAllAPs(b.mp, &Nothing, false, nullptr, 0, nullptr, nullptr);
  });
}
BENCHMARK(StartupAllAps16)
    ->ArgName("threaded")
    ->Arg(kDeterministic)
    ->Arg(kThreaded)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

}  // namespace
