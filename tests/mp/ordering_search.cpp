// The dispatch-engine seed search (see ordering_search.h).
#include "tests/mp/ordering_search.h"

#include <sstream>
#include <vector>

#include "mp/processor_table.h"
#include "platform/efi/status.h"
#include "tests/mp/mp_services_rig.h"

namespace mp_services_test {

namespace {

// What one seed's run broke, or empty when every check held.
std::string RunOneSeed(const OrderingSearch& search, uint64_t seed) {
  std::vector<uint8_t> apicIds;
  // APIC ids run 0 to processors - 1 with the BSP at 0, so the check loop below can index gApRuns
  // from 1 upwards and meet exactly the APs.
  for (int i = 0; i < search.processors; ++i) apicIds.push_back(static_cast<uint8_t>(i));
  const nlohmann::json extra = search.holdUps ? ExploringTimingJson() : nlohmann::json::object();
  BootedMachine m(BoardJson(apicIds, 0, 0x17, extra), seed, RunMode{.trace = false});
  std::ostringstream broken;
  auto run = m.Boot([&](Booted& b) {
    if (b.mp == nullptr) {
      broken << "no MP services after the entry";
      return;
    }
    // A non-empty message stops both loops, so the report names the earliest failure only.
    for (int request = 1; request <= search.requests && broken.str().empty(); ++request) {
      // A fresh argument per request, 0xA001 for the first, tells this request's run from a
      // leftover of the one before.
      const uint64_t argument = 0xA000 + static_cast<uint64_t>(request);
      const EFI_STATUS status = b.mp->StartupAllAPs(b.mp, &RecordRun, false, nullptr, 0,
                                                    reinterpret_cast<VOID*>(argument), nullptr);
      if (status != EFI_SUCCESS) broken << "request " << request << " answered 0x" << std::hex << status;
      for (int ap = 1; ap < search.processors && broken.str().empty(); ++ap) {
        const ApRun& r = gApRuns[ap];
        // Counts add up over the boot: after request 3 each AP must show 3 runs and 0xA003, while
        // one that missed it still shows 2 and 0xA002.
        if (r.count != static_cast<uint32_t>(request) || r.argument != argument)
          broken << "request " << request << ": APIC " << ap << " ran " << r.count << " times, argument 0x"
                 << std::hex << r.argument;
      }
    }
  });
  // A failure noted inside the boot is more specific, so it is kept over the run's end state.
  if (run.end != sim::RunEnd::kCompleted && broken.str().empty()) broken << "run ended: " << Describe(run);
  return broken.str();
}

}  // namespace

std::optional<OrderingFinding> FirstBreakingSeed(const OrderingSearch& search) {
  for (uint64_t seed = search.firstSeed; seed < search.firstSeed + search.seeds; ++seed) {
    std::string what = RunOneSeed(search, seed);
    // Cleared only after the run, so every seed is still booted.
    if (search.acceptEverything) what.clear();
    if (!what.empty()) return OrderingFinding{seed, what};
  }
  return std::nullopt;
}

}  // namespace mp_services_test
