// Memory typing decoded from raw register values as the processor applies
// them: MTRRs and fixed ranges enabled or not (E, FE), the fixed byte below
// 1 MB, variable pairs matched over the physical address width (UC over
// anything, WT over WB), the default type, and write-back from 4 GB to TOM2
// with SYSCFG bits 21-22. The report and the tests' oracle share it.
#pragma once

#include <cstdint>
#include <map>
#include <vector>

#include "sim/cpu/mtrr_registers.h"

namespace sim::mtrr {

// The registers memory typing depends on, for one processor.
struct MtrrRegisters {
  uint64_t fixed[msr::kFixedRangeMtrrCount] = {};
  uint64_t base[kVariablePairCount] = {};
  uint64_t mask[kVariablePairCount] = {};
  uint64_t defType = 0;
  uint64_t syscfg = 0;
  uint64_t tom2 = 0;
  unsigned addressWidth = 0;
};

// From an MSR file's values (absent MSRs read 0) and the address width.
MtrrRegisters RegistersFrom(const std::map<uint32_t, uint64_t>& msrs, unsigned addressWidth);

// One fixed byte's range, or several consecutive bytes with the same value.
struct FixedRange {
  uint64_t base, end;
  uint8_t type;  // bits 2:0
  bool readMemory, writeMemory;
};
// The 88 fixed bytes, runs of equal bytes merged.
std::vector<FixedRange> FixedRanges(const MtrrRegisters& r);

// A valid variable pair. The mask is contiguous when every bit from its
// lowest set bit up to the address width is set: it then matches the one
// naturally aligned block [base, base + size).
struct VariablePair {
  uint32_t index;
  uint64_t base;  // the base MSR's address bits
  uint64_t mask;  // the mask MSR's address bits within the width
  uint8_t type;
  bool contiguous;
  bool aligned;     // the base has no address bit below the mask's lowest
  uint64_t size;    // the block each match covers: 2^(lowest mask bit)
  uint64_t blocks;  // matching blocks within the width (1 when contiguous); saturates
};
std::vector<VariablePair> ValidPairs(const MtrrRegisters& r);

bool MtrrsEnabled(const MtrrRegisters& r);
bool FixedEnabled(const MtrrRegisters& r);
// Memory from 4 GB to TOM2 is write-back where no pair matches.
bool Tom2WriteBack(const MtrrRegisters& r);
uint64_t AddressLimit(const MtrrRegisters& r);  // 2^width

// The effective type of one address.
uint8_t TypeAt(const MtrrRegisters& r, uint64_t address);

struct TypeRun {
  uint64_t base, end;
  uint8_t type;
  bool operator==(const TypeRun&) const = default;
};
// The effective type of [0, limit) as runs, equal neighbours merged. Only
// the first kMaxBlocksPerPair matches of a pair are placed (a mask with
// many holes matches more blocks than a map can list): `truncated` tells.
inline constexpr uint64_t kMaxBlocksPerPair = 4096;
struct EffectiveMap {
  std::vector<TypeRun> runs;
  bool truncated = false;
};
EffectiveMap Effective(const MtrrRegisters& r, uint64_t limit);
// The end of the last range something other than the default type governs:
// 1 MB, the end of each pair's last match, TOM2 when it governs.
uint64_t HighestMappedAddress(const MtrrRegisters& r);

}  // namespace sim::mtrr
