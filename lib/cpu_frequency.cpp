// GetCpuFrequencyHz: the clock the fatal-stop display times itself with,
// read afresh from the P-state registers at every call.
#include "lib/diagnostics.h"
#include "platform/boost_state_count.h"
#include "platform/msr.h"
#include "platform/processor_family.h"

namespace {

constexpr uint64_t kHzPerMhz = 1000000;
// No enabled family-17h P-state: the routine answers 256 itself (in Hz).
constexpr uint64_t kNoEnabledPstateHz = 256;

// Family 15h models 60h-6Fh: ((FID + 16) x 100) / 2^DID MHz.
constexpr uint32_t kFamily15hFidOffset = 16;
constexpr uint32_t kFamily15hMhzPerStep = 100;

// Family 17h: FID x 200 / DID MHz for DID 8..60; FID x 25 outside; 0 for DID 0.
constexpr uint32_t kFamily17hFidScale = 200;
constexpr uint32_t kFamily17hFidStepMhz = 25;
constexpr uint32_t kFamily17hDidMin = 8;
constexpr uint32_t kFamily17hDidMax = 60;

uint32_t Family15hMhz() {
  const uint32_t boosted = ReadBoostStateCount();
  const uint32_t current = static_cast<uint32_t>(msr::PstateStatus::Read().current_pstate());
  const msr::PstateDefinition15h definition = msr::PstateDefinition15h::Read(current + boosted);
  const uint8_t divisor = static_cast<uint8_t>(1u << definition.cpu_did());
  return (static_cast<uint32_t>(definition.cpu_fid()) + kFamily15hFidOffset) * kFamily15hMhzPerStep / divisor;
}

uint32_t Family17hMhz(const msr::PstateDefinition17h& definition) {
  const uint32_t did = static_cast<uint32_t>(definition.cpu_did());
  const uint32_t fid = static_cast<uint32_t>(definition.cpu_fid());
  if (did == 0) return 0;
  if (did < kFamily17hDidMin || did > kFamily17hDidMax) return fid * kFamily17hFidStepMhz;
  return fid * kFamily17hFidScale / did;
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
