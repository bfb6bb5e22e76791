// Decoding memory typing from raw register values, on the intervals between
// the boundaries the registers create.
#include "sim/cpu/mtrr_decode.h"

#include <algorithm>
#include <set>

namespace sim::mtrr {

namespace {

constexpr uint64_t kMaxBlockCountShift = 63;

// The bits that take part in matching: from the page size up to the address width, so bits 12 to
// 47 for 4 KB pages and a width of 48.
uint64_t AddressBits(const MtrrRegisters& r) {
  return (AddressLimit(r) - 1) & ~(kPageSize - 1);
}

uint8_t FixedByte(const MtrrRegisters& r, uint64_t address) {
  for (uint32_t i = 0; i < msr::kFixedRangeMtrrCount; ++i) {
    const FixedMsrLayout& row = kFixedLayout[i];
    const uint64_t end = row.base + row.granule * kBytesPerFixedMsr;
    if (address >= row.base && address < end) {
      // For a row at base 0 with granule 0x10000, address 0x2ABCD gives byte 2, which sits 16 bits
      // up in the register.
      const uint64_t byte = (address - row.base) / row.granule;
      return static_cast<uint8_t>(r.fixed[i] >> (byte * kBitsPerByte));
    }
  }
  return 0;
}

// The blocks a pair matches, in address order, from `from` on and below
// `limit`, at most kMaxBlocksPerPair; calls `each(start)`. Returns false
// when it stopped at the cap with matches left below the limit.
template <typename Each>
bool ForEachBlock(const MtrrRegisters& r, const VariablePair& p, uint64_t limit, Each each) {
  // The address bits above the block size that the mask leaves open; each combination of them
  // gives one matching block. A mask of 0 has the whole address space as its size, so none remain.
  const uint64_t free = AddressBits(r) & ~p.mask & ~(p.size - 1);
  const uint64_t fixedPart = p.base & p.mask;
  uint64_t subset = 0;
  for (uint64_t placed = 0;; ++placed) {
    const uint64_t start = fixedPart | subset;
    // Starts only grow, so the first one at or past the limit ends the walk. This test precedes
    // the cap, so a pair with exactly kMaxBlocksPerPair blocks below the limit is not reported as
    // cut short.
    if (start >= limit) return true;
    if (placed == kMaxBlocksPerPair) return false;
    each(start);
    if (subset == free) return true;
    // The subtraction carries through the bits outside `free`, and the mask then drops them: for
    // free = 1010 binary the subsets run 0000, 0010, 1000, 1010, and the test above stops there.
    subset = (subset - free) & free;  // the next subset of `free` in increasing order
  }
}

}  // namespace

bool IsDefinedType(uint8_t code) {
  return code == kUncached || code == kWriteCombining || code == kWriteThrough || code == kWriteProtected ||
         code == kWriteBack;
}

const char* TypeName(uint8_t code) {
  static const char* const kReserved[] = {"reserved-0", "reserved-1", "reserved-2", "reserved-3",
                                          "reserved-4", "reserved-5", "reserved-6", "reserved-7"};
  switch (code) {
    case kUncached:
      return "UC";
    case kWriteCombining:
      return "WC";
    case kWriteThrough:
      return "WT";
    case kWriteProtected:
      return "WP";
    case kWriteBack:
      return "WB";
    case kUndefinedType:
      return "undefined";
    default:
      return code < std::size(kReserved) ? kReserved[code] : "reserved";
  }
}

bool IsFixedMsr(uint32_t msr) {
  return std::any_of(std::begin(kFixedLayout), std::end(kFixedLayout),
                     [msr](const FixedMsrLayout& row) { return row.msr == msr; });
}

bool IsVariableMsr(uint32_t msr) {
  return msr >= kVariableBaseFirst && msr <= kVariableMsrLast;
}

bool IsMtrrMsr(uint32_t msr) {
  return IsFixedMsr(msr) || IsVariableMsr(msr) || msr == msr::MtrrDefType::kNumber;
}

MtrrRegisters RegistersFrom(const std::map<uint32_t, uint64_t>& msrs, unsigned addressWidth) {
  auto value = [&](uint32_t number) {
    auto it = msrs.find(number);
    return it == msrs.end() ? 0 : it->second;
  };
  MtrrRegisters r;
  for (uint32_t i = 0; i < msr::kFixedRangeMtrrCount; ++i) r.fixed[i] = value(kFixedLayout[i].msr);
  for (uint32_t i = 0; i < kVariablePairCount; ++i) {
    r.base[i] = value(VariableBaseMsr(i));
    r.mask[i] = value(VariableMaskMsr(i));
  }
  r.defType = value(msr::MtrrDefType::kNumber);
  r.syscfg = value(msr::Syscfg::kNumber);
  r.tom2 = value(kTopOfMemory2);
  r.addressWidth = addressWidth;
  return r;
}

std::vector<FixedRange> FixedRanges(const MtrrRegisters& r) {
  std::vector<FixedRange> out;
  for (uint32_t i = 0; i < msr::kFixedRangeMtrrCount; ++i) {
    const FixedMsrLayout& row = kFixedLayout[i];
    for (unsigned k = 0; k < kBytesPerFixedMsr; ++k) {
      const uint8_t byte = static_cast<uint8_t>(r.fixed[i] >> (k * kBitsPerByte));
      const uint64_t base = row.base + k * row.granule;
      const FixedRange range{base, base + row.granule, static_cast<uint8_t>(byte & kFixedTypeBits),
                             (byte & kFixedReadMemory) != 0, (byte & kFixedWriteMemory) != 0};
      // Bytes merge only when they touch and agree in type and both routing bits; this also joins
      // ranges across neighbouring registers with different granules.
      if (!out.empty() && out.back().end == base && out.back().type == range.type &&
          out.back().readMemory == range.readMemory && out.back().writeMemory == range.writeMemory) {
        out.back().end = range.end;
      } else {
        out.push_back(range);
      }
    }
  }
  return out;
}

std::vector<VariablePair> ValidPairs(const MtrrRegisters& r) {
  std::vector<VariablePair> out;
  const uint64_t bits = AddressBits(r);
  for (uint32_t i = 0; i < kVariablePairCount; ++i) {
    if ((r.mask[i] & kMaskValid) == 0) continue;
    VariablePair p{};
    p.index = i;
    p.mask = r.mask[i] & bits;
    p.base = r.base[i] & bits;
    p.type = static_cast<uint8_t>(r.base[i] & kPairTypeMask);
    // The lowest set bit: mask 0xFFFFC0000000 gives 0x40000000, 1 GB. A mask of 0 compares
    // nothing, so one block covers the whole address space.
    p.size = p.mask == 0 ? AddressLimit(r) : p.mask & (~p.mask + 1);
    // Clearing bit 31 of such a mask gives 0xFFFF40000000: the size stays 1 GB, `free` is
    // 0x80000000 at a width of 48, and the pair matches 2 blocks whose starts are 2 GB apart, so
    // it is not contiguous.
    const uint64_t free = bits & ~p.mask & ~(p.size - 1);
    p.contiguous = free == 0;
    p.aligned = (p.base & (p.size - 1)) == 0;
    const int holes = __builtin_popcountll(free);
    p.blocks = static_cast<uint64_t>(holes) >= kMaxBlockCountShift ? ~0ULL : 1ULL << holes;
    out.push_back(p);
  }
  return out;
}

bool MtrrsEnabled(const MtrrRegisters& r) {
  return ((r.defType >> kDefEnableBit) & 1) != 0;
}

bool FixedEnabled(const MtrrRegisters& r) {
  return MtrrsEnabled(r) && ((r.defType >> kDefFixedEnableBit) & 1) != 0;
}

bool Tom2WriteBack(const MtrrRegisters& r) {
  return SyscfgBit(r.syscfg, kSyscfgTom2EnBit) && SyscfgBit(r.syscfg, kSyscfgTom2ForceWbBit) &&
         (r.tom2 & kTom2AddressMask) > kFourGb;
}

uint64_t AddressLimit(const MtrrRegisters& r) {
  return 1ULL << r.addressWidth;
}

// Sources are tried in order of precedence: MTRRs off means uncached, then come the fixed ranges
// below their end, then the variable pairs, and last the TOM2 rule or the default type.
uint8_t TypeAt(const MtrrRegisters& r, uint64_t address) {
  if (!MtrrsEnabled(r)) return kUncached;
  if (address < kFixedRangesEnd && FixedEnabled(r)) return FixedByte(r, address) & kFixedTypeBits;
  bool matched = false, uc = false, wt = false, wb = false, other = false;
  uint8_t first = 0;
  for (const VariablePair& p : ValidPairs(r)) {
    if ((address & p.mask) != (p.base & p.mask)) continue;
    if (!matched) first = p.type;
    matched = true;
    uc |= p.type == kUncached;
    wt |= p.type == kWriteThrough;
    wb |= p.type == kWriteBack;
    // `first` is set before this comparison, so the first match never counts as a differing type.
    other |= p.type != first;
  }
  if (!matched) {
    if (Tom2WriteBack(r) && address >= kFourGb && address < (r.tom2 & kTom2AddressMask)) return kWriteBack;
    return static_cast<uint8_t>(r.defType & kDefTypeMask);
  }
  if (uc) return kUncached;
  if (!other) return first;
  // Uncached has already returned, so a third type here is none of UC, WT and WB; `other` alone
  // cannot tell it from a plain WT and WB mix, hence the second pass.
  if (wt && wb) {
    // WT with WB is WT; any third type leaves it undefined.
    bool onlyWtWb = true;
    for (const VariablePair& p : ValidPairs(r)) {
      if ((address & p.mask) == (p.base & p.mask) && p.type != kWriteThrough && p.type != kWriteBack)
        onlyWtWb = false;
    }
    if (onlyWtWb) return kWriteThrough;
  }
  return kUndefinedType;
}

EffectiveMap Effective(const MtrrRegisters& r, uint64_t limit) {
  EffectiveMap map;
  // Each address where the type can change becomes an edge, so one sample at the start of an
  // interval holds for all of it, unless the block cap cut a pair short. A limit of 0 leaves a
  // single edge and no runs.
  std::set<uint64_t> edges = {0, limit};
  auto edge = [&](uint64_t at) {
    if (at < limit) edges.insert(at);
  };
  edge(kFixedRangesEnd);
  if (FixedEnabled(r)) {
    for (const FixedMsrLayout& row : kFixedLayout) {
      for (unsigned k = 0; k < kBytesPerFixedMsr; ++k) edge(row.base + k * row.granule);
    }
  }
  if (MtrrsEnabled(r)) {
    for (const VariablePair& p : ValidPairs(r)) {
      const bool complete = ForEachBlock(r, p, limit, [&](uint64_t start) {
        edge(start);
        edge(start + p.size);
      });
      map.truncated |= !complete;
    }
    if (Tom2WriteBack(r)) {
      edge(kFourGb);
      edge(r.tom2 & kTom2AddressMask);
    }
  }
  for (auto it = edges.begin(); std::next(it) != edges.end(); ++it) {
    const uint64_t base = *it, end = *std::next(it);
    const uint8_t type = TypeAt(r, base);
    if (!map.runs.empty() && map.runs.back().type == type) {
      map.runs.back().end = end;
    } else {
      map.runs.push_back({base, end, type});
    }
  }
  return map;
}

uint64_t HighestMappedAddress(const MtrrRegisters& r) {
  uint64_t highest = kFixedRangesEnd;
  if (!MtrrsEnabled(r)) return highest;
  const uint64_t bits = AddressBits(r);
  for (const VariablePair& p : ValidPairs(r)) {
    const uint64_t free = bits & ~p.mask & ~(p.size - 1);
    // Setting all open bits gives the highest matching block without walking the others: base 0
    // with mask 0xFFFF40000000 at a width of 48 starts last at 0x80000000 and ends at 0xC0000000.
    const uint64_t lastStart = (p.base & p.mask) | free;
    highest = std::max(highest, std::min(lastStart + p.size, AddressLimit(r)));
  }
  if (Tom2WriteBack(r)) highest = std::max(highest, r.tom2 & kTom2AddressMask);
  return highest;
}

}  // namespace sim::mtrr
