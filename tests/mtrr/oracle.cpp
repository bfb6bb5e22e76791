// The oracle's judgement of request outcomes, from decoded MSR values.
#include "tests/mtrr/oracle.h"

#include <algorithm>
#include <cstdio>

#include "platform/efi/memory.h"
#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_registers.h"
#include "sim/machine/machine.h"

namespace mtrr_oracle {

namespace {

using namespace sim::mtrr;
using sim::board::Hex;

// Turns snapshots of the processors' MSRs into lists of violations, where an empty list means the
// outcome is acceptable. Snapshots come from Capture, one before and one after a request.
// CheckRequest compares them, takes the permitted status from ExpectedStatus and, after a success,
// applies the request to the caller's IntendedMap and holds the decoded registers against it. The
// map carries state from one request to the next, so requests must be checked in the order they
// were issued. CheckLayout needs a single snapshot and CheckRepeat needs no map.
constexpr uint64_t kRequestLimit = 1ULL << 40;
constexpr uint64_t kFixedTypeBitsAll = 0x0707070707070707ULL;

MtrrRegisters Registers(const ProcessorState& p) {
  return RegistersFrom(p.msrs, p.addressWidth);
}

// A register absent from the snapshot reads as zero, so absent and stored zero compare equal
// wherever a check goes through here.
uint64_t Value(const ProcessorState& p, uint32_t msr) {
  auto it = p.msrs.find(msr);
  return it == p.msrs.end() ? 0 : it->second;
}

std::string Cpu(size_t i) {
  return "cpu" + std::to_string(i) + ": ";
}

std::string RunsText(const std::vector<TypeRun>& runs) {
  std::string s;
  for (const TypeRun& r : runs) s += " [" + Hex(r.base) + ", " + Hex(r.end) + ") " + TypeName(r.type) + ";";
  return s;
}

// The first address range where two maps over the same space differ.
std::string FirstDifference(const std::vector<TypeRun>& want, const std::vector<TypeRun>& got) {
  for (const TypeRun& w : want) {
    for (const TypeRun& g : got) {
      // The overlap of two runs is empty when lo >= hi. Intended WB [24G, 32G) against decoded UC
      // [23G, 32G) gives lo = 24G and hi = 32G, reported as [0x600000000, 0x800000000).
      const uint64_t lo = std::max(w.base, g.base), hi = std::min(w.end, g.end);
      if (lo < hi && w.type != g.type) {
        return "[" + Hex(lo) + ", " + Hex(hi) + ") is " + TypeName(g.type) + ", intended " + TypeName(w.type);
      }
    }
  }
  return "the maps cover different ranges";
}

bool FixedRowOk(uint64_t address, bool isEnd) {
  // An end is exclusive, so the byte before it picks the row whose granule applies. End 0x80000 is
  // probed as 0x7FFFF and held to the 64 KB granule of the row below; end 0x82000 is probed as
  // 0x81FFF and fails, as 0x82000 % 0x4000 is 0x2000. The first row that ends above the probe
  // wins, so the rows must ascend.
  const uint64_t probe = isEnd ? address - 1 : address;
  for (const FixedMsrLayout& row : kFixedLayout) {
    if (probe < row.base + row.granule * kBytesPerFixedMsr) return address % row.granule == 0;
  }
  return true;
}

}  // namespace

MachineState Capture(sim::Machine& machine) {
  MachineState s;
  for (int i = 0; i < machine.processor_count(); ++i) {
    sim::Processor& p = machine.processor(i);
    s.push_back({p.msrs.values(), p.cpuid.Query(kLeafAddressSizes, 0).eax & kPhysicalWidthMask,
                 p.mtrr.mtrrWrites, p.mtrr.faults.size()});
  }
  return s;
}

IntendedMap::IntendedMap(const ProcessorState& start) {
  // With a width of zero the map stays empty, and Set cannot fill it, because Set only cuts up
  // runs that exist.
  if (start.addressWidth == 0) return;
  const MtrrRegisters r = Registers(start);
  runs_ = Effective(r, AddressLimit(r)).runs;
}

void IntendedMap::Set(uint64_t base, uint64_t end, uint8_t type) {
  std::vector<TypeRun> out;
  // Each old run yields what lies left of base and what lies right of end; a run wholly inside the
  // request yields nothing. The new run goes in once, at the old run that contains base, which
  // keeps the list ascending. WB [0, 4G) with UC set on [2G, 3G) becomes WB [0, 2G), UC [2G, 3G),
  // WB [3G, 4G).
  for (const TypeRun& r : runs_) {
    if (r.base < base) out.push_back({r.base, std::min(r.end, base), r.type});
    if (r.base < end && r.end > base && base >= r.base) out.push_back({base, end, type});
    if (r.end > end) out.push_back({std::max(r.base, end), r.end, r.type});
  }
  // CheckRequest compares run lists for exact equality, so touching runs of one type have to be
  // joined; otherwise setting a range back to its neighbours' type would leave splits that look
  // like a difference.
  std::vector<TypeRun> merged;
  for (const TypeRun& r : out) {
    if (!merged.empty() && merged.back().end == r.base && merged.back().type == r.type) {
      merged.back().end = r.end;
    } else {
      merged.push_back(r);
    }
  }
  runs_ = merged;
}

std::optional<uint8_t> IntendedMap::UniformType(uint64_t base, uint64_t end) const {
  std::optional<uint8_t> type;
  for (const TypeRun& r : runs_) {
    // Runs that merely touch the range don't count. The result is empty both for mixed types and
    // when no run overlaps the range.
    if (r.end <= base || r.base >= end) continue;
    if (type && *type != r.type) return std::nullopt;
    type = r.type;
  }
  return type;
}

std::string Describe(const Request& r) {
  return "SetMemoryAttributes(" + Hex(r.base) + ", " + Hex(r.length) + ", " + Hex(r.attributes) + ")";
}

std::optional<uint8_t> TypeOf(uint64_t attributes) {
  if (attributes & EFI_MEMORY_UC) return kUncached;
  if (attributes & EFI_MEMORY_WC) return kWriteCombining;
  if (attributes & EFI_MEMORY_WT) return kWriteThrough;
  if (attributes & EFI_MEMORY_WB) return kWriteBack;
  if (attributes & EFI_MEMORY_WP) return kWriteProtected;
  return std::nullopt;
}

EFI_STATUS ExpectedStatus(const Request& r) {
  const uint64_t end = r.base + r.length;
  // OR-ing base and length tests both alignments at once. The last comparison catches wraparound:
  // 0xFFFFFFFFFFFFF000 + 0x2000 gives end 0x1000, which is under the limit but below base.
  if (r.length == 0 || ((r.base | r.length) & (kPageSize - 1)) != 0 || end > kRequestLimit || end <= r.base)
    return EFI_UNSUPPORTED;
  const std::optional<uint8_t> type = TypeOf(r.attributes);
  if (!type) return EFI_UNSUPPORTED;
  if (end > kFixedRangesEnd && *type != kUncached && *type != kWriteBack) return EFI_UNSUPPORTED;
  // Only the part below 1 MB has to meet fixed-byte boundaries, so the end is clamped first. This
  // comes after the type checks: a request wrong in both ways is expected to be unsupported, not
  // denied.
  if (r.base < kFixedRangesEnd &&
      (!FixedRowOk(r.base, false) || !FixedRowOk(std::min(end, kFixedRangesEnd), true)))
    return EFI_ACCESS_DENIED;
  return EFI_SUCCESS;
}

std::vector<std::string> CheckLayout(const MachineState& state, int bsp) {
  std::vector<std::string> v;
  for (size_t i = 0; i < state.size(); ++i) {
    for (const VariablePair& p : ValidPairs(Registers(state[i]))) {
      if (!p.contiguous || !p.aligned || (p.type != kUncached && p.type != kWriteBack)) {
        v.push_back(Cpu(i) + "pair " + std::to_string(p.index) + " (base " + Hex(p.base) + ", mask " +
                    Hex(p.mask) + ", " + TypeName(p.type) +
                    ") is not a naturally aligned power-of-two UC or WB block");
      }
    }
    const ProcessorState& b = state[bsp];
    // Raw values are compared, so the same pairs in a different order count as a violation even
    // though the effective map is identical.
    for (uint32_t n = kVariableBaseFirst; n <= kVariableMsrLast; ++n) {
      if (Value(state[i], n) != Value(b, n))
        v.push_back(Cpu(i) + "MSR " + Hex(n) + " is " + Hex(Value(state[i], n)) + ", the BSP's " +
                    Hex(Value(b, n)));
    }
    for (const FixedMsrLayout& row : kFixedLayout) {
      // The mask keeps the low three bits of each byte, the memory type. Routing bits may differ
      // between processors and are left out here.
      if (((Value(state[i], row.msr) ^ Value(b, row.msr)) & kFixedTypeBitsAll) != 0)
        v.push_back(Cpu(i) + "fixed MSR " + Hex(row.msr) + " types differ from the BSP's");
    }
    if (Value(state[i], msr::MtrrDefType::kNumber) != Value(b, msr::MtrrDefType::kNumber))
      v.push_back(Cpu(i) + "default-type register differs from the BSP's");
  }
  return v;
}

std::vector<std::string> CheckRequest(const MachineState& before, const MachineState& after, const Request& r,
                                      EFI_STATUS status, int bsp, IntendedMap* intended) {
  std::vector<std::string> v;
  const EFI_STATUS expected = ExpectedStatus(r);
  // Running out of pairs can't be foreseen from the arguments, so that status is accepted wherever
  // success is expected, and nowhere else.
  const bool allowed =
      expected == EFI_SUCCESS ? status == EFI_SUCCESS || status == EFI_OUT_OF_RESOURCES : status == expected;
  char text[96];
  std::snprintf(text, sizeof text, "status 0x%llx where the arguments call for 0x%llx",
                static_cast<unsigned long long>(status), static_cast<unsigned long long>(expected));
  if (!allowed) v.push_back(text);

  for (size_t i = 0; i < after.size(); ++i) {
    if (after[i].disciplineFaults != before[i].disciplineFaults)
      v.push_back(Cpu(i) + "an MTRR write broke the update discipline (see the report's faults)");
  }
  // A failed request returns before the intended map is touched, so the next request is judged
  // against the old map. The write counter is checked as well as the values, since rewriting a
  // register with its old value would not show in the MSRs.
  if (status != EFI_SUCCESS) {
    for (size_t i = 0; i < after.size(); ++i) {
      if (after[i].mtrrWrites != before[i].mtrrWrites)
        v.push_back(Cpu(i) + "MTRRs written by a request that failed");
      if (after[i].msrs != before[i].msrs) v.push_back(Cpu(i) + "MSRs changed by a request that failed");
    }
    return v;
  }

  intended->Set(r.base, r.base + r.length, *TypeOf(r.attributes));
  for (size_t i = 0; i < after.size(); ++i) {
    const MtrrRegisters regs = Registers(after[i]);
    const std::vector<TypeRun> got = Effective(regs, AddressLimit(regs)).runs;
    if (got != intended->runs())
      v.push_back(Cpu(i) + "effective map differs: " + FirstDifference(intended->runs(), got) + "; it is" +
                  RunsText(got));
    // Variable pairs may change freely because the map comparison above judges their effect. For
    // fixed MSRs that comparison covers the types, leaving the routing bits to check; other
    // registers must keep their exact value.
    for (const auto& [number, value] : after[i].msrs) {
      const uint64_t was = Value(before[i], number);
      if (IsVariableMsr(number)) continue;
      if (IsFixedMsr(number)) {
        if (((value ^ was) & msr::kFixedRangeMtrrRdWrMemBits) != 0)
          v.push_back(Cpu(i) + "routing bits of fixed MSR " + Hex(number) + " changed: " + Hex(was) + " -> " +
                      Hex(value));
        continue;
      }
      if (value != was)
        v.push_back(Cpu(i) + "MSR " + Hex(number) + " changed: " + Hex(was) + " -> " + Hex(value));
    }
  }
  for (const std::string& s : CheckLayout(after, bsp)) v.push_back(s);
  return v;
}

std::vector<std::string> CheckRepeat(const MachineState& first, const MachineState& again, const Request& r,
                                     EFI_STATUS status) {
  std::vector<std::string> v;
  if (status != EFI_SUCCESS) v.push_back("the repeat of a success failed: " + Describe(r));
  for (size_t i = 0; i < again.size(); ++i) {
    // Write counters are not compared, so a repeat that rewrites identical values passes.
    if (again[i].msrs != first[i].msrs) v.push_back(Cpu(i) + "the repeat of a success changed MSRs");
  }
  return v;
}

}  // namespace mtrr_oracle
