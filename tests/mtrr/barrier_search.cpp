// The MTRR commit's seed search (see barrier_search.h).
#include "tests/mtrr/barrier_search.h"

#include <sstream>
#include <vector>

#include "platform/efi/memory.h"
#include "platform/efi/protocols/cpu_arch.h"
#include "platform/efi/status.h"
#include "sim/cpu/mtrr_mixing.h"
#include "tests/mp/mp_services_rig.h"

namespace mtrr_test {

namespace {

using mp_services_test::Booted;
using mp_services_test::BootedMachine;

// The requests alternate a UC window inside write-back memory with its
// return to WB, so that every one changes a pair and commits.
constexpr uint64_t kWindowBase = 0x40000000;    // 1 GB
// The base is a multiple of this length (0x40000000 / 0x10000000 = 4), so a single base and mask
// pair can describe the window.
constexpr uint64_t kWindowLength = 0x10000000;  // 256 MB

// What one seed's run broke, or empty when every check held.
std::string RunOneSeed(const BarrierSearch& search, uint64_t seed) {
  std::vector<uint8_t> apicIds;
  for (int i = 0; i < search.processors; ++i) apicIds.push_back(static_cast<uint8_t>(i));
  const nlohmann::json extra =
      search.holdUps ? mp_services_test::ExploringTimingJson() : nlohmann::json::object();
  BootedMachine m(mp_services_test::BoardJson(apicIds, 0, 0x17, extra), seed,
                  mp_services_test::RunMode{.trace = false});
  std::ostringstream broken;
  auto run = m.Boot([&](Booted& b) {
    // The status of LocateProtocol is dropped; a pointer still null afterwards is what ends the
    // run with a message.
    VOID* found = nullptr;
    b.st->BootServices->LocateProtocol(&EFI_CPU_ARCH_PROTOCOL_GUID, nullptr, &found);
    auto* arch = static_cast<EFI_CPU_ARCH_PROTOCOL*>(found);
    if (arch == nullptr) {
      broken << "no CPU architectural protocol after the entry";
      return;
    }
    const sim::Processor& bsp = m.machine().processor(0);
    // The first broken check ends the loop, so the text names the earliest failing request.
    for (int request = 0; request < search.requests && broken.str().empty(); ++request) {
      // With the default four requests the order is WB, UC, WB, UC.
      const uint64_t attributes = request % 2 == 0 ? EFI_MEMORY_WB : EFI_MEMORY_UC;
      // Only processor 0's commit log is counted, before and after the call; an unchanged size
      // means the request never reached a commit there.
      const size_t commitsBefore = bsp.mtrr.commits.size();
      const EFI_STATUS status = arch->SetMemoryAttributes(arch, kWindowBase, kWindowLength, attributes);
      // std::hex stays set on the stream, so std::dec must follow the status or later request
      // numbers and times would print in hex.
      if (search.requireSuccess && status != EFI_SUCCESS)
        broken << "request " << request << " answered 0x" << std::hex << status << std::dec;
      if (bsp.mtrr.commits.size() == commitsBefore) broken << "request " << request << " did not commit";
    }
  });
  if (run.end != sim::RunEnd::kCompleted && broken.str().empty())
    broken << "run ended: " << mp_services_test::Describe(run);
  // A run that broke a check returns here, before its events are replayed for mixed windows.
  if (!broken.str().empty()) return broken.str();
  std::vector<const sim::Processor*> all;
  for (int i = 0; i < m.machine().processor_count(); ++i) all.push_back(&m.machine().processor(i));
  const std::vector<sim::mtrr::MixedWindow> windows =
      sim::mtrr::MixedWindows(all, sim::mtrr::MixingRule::kCachedAgainstAll);
  if (windows.empty()) return "";
  const sim::mtrr::MixedWindow& w = windows.front();
  broken << windows.size() << " mixed window(s), the first from " << w.startPs << " ps to " << w.endPs
         << " ps with caches on in cpus";
  for (int p : w.processors) broken << " " << p;
  broken << " (windows with caches on in both: " << sim::mtrr::MixedWindows(all).size() << ")";
  return broken.str();
}

}  // namespace

// A finding is not always a mixed window: a missing protocol, a request without a commit or an
// unfinished run also ends the search at that seed.
std::optional<BarrierFinding> FirstMixedSeed(const BarrierSearch& search) {
  for (uint64_t seed = search.firstSeed; seed < search.firstSeed + search.seeds; ++seed) {
    std::string what = RunOneSeed(search, seed);
    // Cleared only after the seed has run in full, so the machine does the same work and just the
    // verdict is lost.
    if (search.acceptEverything) what.clear();
    if (!what.empty()) return BarrierFinding{seed, what};
  }
  return std::nullopt;
}

}  // namespace mtrr_test
