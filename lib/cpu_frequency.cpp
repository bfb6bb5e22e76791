// GetCpuFrequencyHz: the clock the fatal-stop display times itself with,
// read afresh from the P-state registers at every call.
#include "lib/diagnostics.h"
#include "lib/pstate_clock.h"
#include "platform/boost_state_count.h"
#include "platform/msr.h"
#include "platform/processor_family.h"

namespace {

constexpr uint64_t kHzPerMhz = 1000000;
// No enabled family-17h P-state: the routine answers 256 itself (in Hz).
constexpr uint64_t kNoEnabledPstateHz = 256;

// The current P-state counts from the first non-boosted one, so its
// register is the boosted count further on. A sum past the last definition
// register (a status or count the processor should not report) reads the
// last one: this runs inside a fatal stop, where a read of a register the
// processor does not implement would fault.
uint32_t Family15hMhz() {
  const uint32_t boosted = ReadBoostStateCount();
  const uint32_t current = static_cast<uint32_t>(msr::PstateStatus::Read().current_pstate());
  const uint32_t index = current + boosted < msr::kPstateCount ? current + boosted : msr::kPstateCount - 1;
  const msr::PstateDefinition15h definition = msr::PstateDefinition15h::Read(index);
  return pstate::Family15hMhz(static_cast<uint32_t>(definition.cpu_fid()),
                              static_cast<uint32_t>(definition.cpu_did()));
}

// No debug line and no stop here: an undefined divisor is taken at 1.
uint32_t Family17hMhz(const msr::PstateDefinition17h& definition) {
  return pstate::Family17hMhz(static_cast<uint32_t>(definition.cpu_fid()),
                              static_cast<uint32_t>(definition.cpu_did()))
      .mhz;
}

}  // namespace

uint64_t GetCpuFrequencyHz() {
  if (IsFamily15hModel6x()) return static_cast<uint64_t>(Family15hMhz()) * kHzPerMhz;
  for (uint32_t n = 0; n < msr::kPstateCount; ++n) {
    const msr::PstateDefinition17h definition = msr::PstateDefinition17h::Read(n);
    if (definition.pstate_enabled()) return static_cast<uint64_t>(Family17hMhz(definition)) * kHzPerMhz;
  }
  return kNoEnabledPstateHz;
}
