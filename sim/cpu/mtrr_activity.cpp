// The update discipline the processor manuals give for MTRRs, checked at
// every write: caches disabled (CR0.CD set), MTRRs disabled in the
// default-type register while range registers change, fixed-range routing
// bits changed only while SYSCFG exposes them, no reserved bits. A breach is
// recorded, not refused: the write takes effect as the hardware would let it.
#include "sim/cpu/mtrr_activity.h"

#include <algorithm>

#include "platform/control_registers.h"
#include "sim/cpu/mtrr_decode.h"
#include "sim/cpu/processor.h"

namespace sim::mtrr {

namespace {

constexpr uint64_t kDefTypeReserved = ~(kDefTypeMask | 1ULL << kDefFixedEnableBit | 1ULL << kDefEnableBit);
constexpr uint8_t kFixedReservedBits = 0xE0;

unsigned AddressWidth(const Processor& p) {
  return p.cpuid.Query(kLeafAddressSizes, 0).eax & kPhysicalWidthMask;
}

bool CachesDisabled(const Processor& p) {
  return cr::Cr0(p.system.cr0).cd();
}

bool HasReservedBits(const Processor& p, uint32_t msr, uint64_t value) {
  // With a width of 48 this leaves bits 48 to 63. The shift needs a width below 64; a table
  // without the address-size leaf gives 0, and then every bit counts as above the width.
  const uint64_t aboveWidth = ~((1ULL << AddressWidth(p)) - 1);
  if (msr == msr::MtrrDefType::kNumber)
    return (value & kDefTypeReserved) != 0 || !IsDefinedType(static_cast<uint8_t>(value & kDefTypeMask));
  if (IsVariableMsr(msr)) {
    // Base and mask registers alternate from the first base, so an even distance marks a base,
    // whose low bits also carry a type.
    const bool isBase = (msr - kVariableBaseFirst) % kVariableMsrsPerPair == 0;
    if (isBase)
      return (value & (aboveWidth | kBaseReservedLow)) != 0 ||
             !IsDefinedType(static_cast<uint8_t>(value & kPairTypeMask));
    return (value & (aboveWidth | kMaskReservedLow)) != 0;
  }
  for (unsigned k = 0; k < kBytesPerFixedMsr; ++k) {
    const uint8_t byte = static_cast<uint8_t>(value >> (k * kBitsPerByte));
    if ((byte & kFixedReservedBits) != 0 || !IsDefinedType(byte & kFixedTypeBits)) return true;
  }
  return false;
}

void Record(Processor& p, FaultKind kind, uint32_t msr, uint64_t value) {
  p.mtrr.faults.push_back({kind, msr, value, p.clock});
}

}  // namespace

const char* FaultKindName(FaultKind kind) {
  switch (kind) {
    case FaultKind::kCachesEnabled:
      return "mtrr_write_caches_enabled";
    case FaultKind::kMtrrsEnabled:
      return "mtrr_write_mtrrs_enabled";
    case FaultKind::kRoutingBitsHidden:
      return "fixed_routing_write_hidden";
    case FaultKind::kReservedBits:
      return "mtrr_reserved_bits";
  }
  return "?";
}

void NoteMsrWrite(Processor& p, uint32_t msr, uint64_t written, uint64_t before) {
  if (!IsMtrrMsr(msr)) return;
  MtrrActivity& a = p.mtrr;
  // The register has already changed here, so the snapshot taken at the first write would hold the
  // new value for `msr`; `before` puts the old one back. That entry also leaves the map non-empty,
  // which keeps the snapshot from being taken twice.
  if (a.initialMtrrs.empty()) {
    for (const auto& [number, value] : p.msrs.values()) {
      if (IsMtrrMsr(number)) a.initialMtrrs[number] = value;
    }
    a.initialMtrrs[msr] = before;
  }
  ++a.mtrrWrites;
  if (!CachesDisabled(p)) Record(p, FaultKind::kCachesEnabled, msr, written);
  // A write to the default-type register is exempt: it is the one that turns the MTRRs off and on.
  const uint64_t defType = p.msrs.Peek(msr::MtrrDefType::kNumber).value_or(0);
  if (msr != msr::MtrrDefType::kNumber && ((defType >> kDefEnableBit) & 1) != 0)
    Record(p, FaultKind::kMtrrsEnabled, msr, written);
  if (IsFixedMsr(msr)) {
    const uint64_t syscfg = p.msrs.Peek(msr::Syscfg::kNumber).value_or(0);
    // Compares what was written, not what was stored: MsrFile::Write keeps the hidden bits as they
    // were, so the stored value would show no change.
    if (!SyscfgBit(syscfg, kSyscfgFixDramModEnBit) &&
        ((written ^ before) & msr::kFixedRangeMtrrRdWrMemBits) != 0) {
      Record(p, FaultKind::kRoutingBitsHidden, msr, written);
    }
  }
  if (HasReservedBits(p, msr, written)) Record(p, FaultKind::kReservedBits, msr, written);

  a.events.push_back({MtrrEvent::Kind::kWrite, p.clock, msr, p.msrs.Peek(msr).value_or(0)});
  if (!a.spanOpen) {
    // The caches may be off with no known start, as after INIT; the window then starts at this
    // write.
    const bool off = CachesDisabled(p) && a.cachesOffSincePs.has_value();
    a.commits.push_back({off ? *a.cachesOffSincePs : p.clock, p.clock, 0, CachesDisabled(p), false});
    a.spanOpen = true;
  }
  CommitSpan& span = a.commits.back();
  ++span.writes;
  span.endPs = p.clock;
  span.cachesOff &= CachesDisabled(p);
}

void NoteCr0Write(Processor& p, uint64_t before, uint64_t after) {
  MtrrActivity& a = p.mtrr;
  const bool wasOff = cr::Cr0(before).cd(), off = cr::Cr0(after).cd();
  if (off) {
    // Setting CD again while it is set keeps the first time, unless none is known. An open window
    // already has its start, so nothing is noted then.
    if (!a.spanOpen && (!wasOff || !a.cachesOffSincePs)) a.cachesOffSincePs = p.clock;
    if (!wasOff) a.events.push_back({MtrrEvent::Kind::kCachesOff, p.clock});
    return;
  }
  a.cachesOffSincePs.reset();
  if (wasOff) a.events.push_back({MtrrEvent::Kind::kCachesOn, p.clock});
  // Reached by any CR0 write that leaves CD clear, so a window opened with caches on also closes
  // here even if CD never changed.
  if (a.spanOpen) {
    a.commits.back().endPs = p.clock;
    a.commits.back().closed = true;
    a.spanOpen = false;
  }
}

void NoteInit(Processor& p, uint64_t atPs) {
  MtrrActivity& a = p.mtrr;
  // The event is never dated before the processor's own clock, even when `atPs` lies behind it.
  const uint64_t at = std::max<uint64_t>(p.clock, atPs);
  if (!CachesDisabled(p)) a.events.push_back({MtrrEvent::Kind::kCachesOff, at});
  a.cachesOffSincePs.reset();
  a.spanOpen = false;
}

void NoteWbinvd(Processor& p) {
  ++p.mtrr.wbinvds;
}

void NoteTlbFlush(Processor& p) {
  ++p.mtrr.tlbFlushes;
}

}  // namespace sim::mtrr
