// Host time of one whole SetMemoryAttributes request on a booted machine of
// 4 and 16 processors, the commit on every processor included: the timed
// loop runs on the boot processor and alternates a UC window and the
// write-back re-add over it, so every request changes the pairs and commits.
#include <benchmark/benchmark.h>

#include "platform/efi/memory.h"
#include "platform/efi/status.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "tests/mp/mp_services_rig.h"

namespace {

using mp_services_test::Booted;
using mp_services_test::BootedMachine;

constexpr uint64_t kWindowBase = 0xBF000000;
constexpr uint64_t kWindowLength = 0x1000000;

nlohmann::json Board(int processors) {
  std::vector<uint8_t> apicIds;
  for (int i = 0; i < processors; ++i) apicIds.push_back(static_cast<uint8_t>(i));
  const nlohmann::json layout = {{"variable",
                                  {{{"base", "0x0"}, {"size", "0x80000000"}, {"type", "WB"}},
                                   {{"base", "0x80000000"}, {"size", "0x40000000"}, {"type", "WB"}},
                                   {{"base", "0x100000000"}, {"size", "0x100000000"}, {"type", "WB"}}}}};
  return mp_services_test::BoardJson(apicIds, 0, 0x17, {{"mtrrs", layout}});
}

void WholeRequest(benchmark::State& state) {
  BootedMachine m(Board(static_cast<int>(state.range(0))), 1, {.trace = false, .threaded = false});
  EFI_STATUS status = EFI_SUCCESS;
  const sim::RunResult run = m.Boot([&](Booted& b) {
    EFI_GUID guid = EFI_CPU_ARCH_PROTOCOL_GUID;
    void* interface = nullptr;
    status = b.st->BootServices->LocateProtocol(&guid, nullptr, &interface);
    if (status != EFI_SUCCESS) return;
    auto* cpuArch = static_cast<EFI_CPU_ARCH_PROTOCOL*>(interface);
    bool uncached = true;
    for (auto _ : state) {
      status = cpuArch->SetMemoryAttributes(cpuArch, kWindowBase, kWindowLength,
                                            uncached ? EFI_MEMORY_UC : EFI_MEMORY_WB);
      if (status != EFI_SUCCESS) break;
      uncached = !uncached;
    }
  });
  if (run.end != sim::RunEnd::kCompleted || status != EFI_SUCCESS)
    state.SkipWithError(("run ended " + mp_services_test::Describe(run)).c_str());
}
BENCHMARK(WholeRequest)->ArgName("processors")->Arg(4)->Arg(16)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
