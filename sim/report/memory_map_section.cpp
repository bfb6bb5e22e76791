// Each processor's MTRRs decoded into a memory map, the processors compared
// with the one holding the BSP role, and the discipline faults in time order.
#include "sim/report/memory_map_section.h"

#include <algorithm>
#include <set>
#include <tuple>

#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_decode.h"
#include "sim/cpu/mtrr_mixing.h"
#include "sim/report/text_values.h"

namespace sim::report {

namespace {

using board::Hex;
using nlohmann::json;
using namespace sim::mtrr;

// Decodes each processor's MTRRs and SYSCFG into a JSON memory map and renders that JSON as text
// and as timeline spans. MemoryMapSection reads the registers of the whole set of processors
// first, because the maps share one upper limit, then compares each map with the BSP's.
// FaultsSection works independently of it. RenderMemoryMapText and AddMtrrCommitSpans use the
// report alone, so the sections must be in it before they are called. Times are picoseconds in the
// map, whole microseconds for faults and fractional microseconds in the timeline.
constexpr uint64_t kPsPerUs = 1'000'000;
// Trace timestamps are microseconds and may have fractions: 1,500,000 ps becomes 1.5 here, where
// the integer constant would give 1.
constexpr double kPsPerUsReal = 1e6;
// Keeps the low three bits of each of the eight type bytes in a fixed-range register. Bytes 0x1E
// and 0x06 differ by 0x18, which the mask clears, so they count as the same type.
constexpr uint64_t kFixedTypeMaskAll = 0x0707070707070707ULL;

const char* const kSyscfgNames[] = {"fixed_dram_enable", "fixed_dram_modify", "variable_dram_enable",
                                    "tom2_enable", "tom2_force_wb"};
// Runs parallel to kSyscfgNames: the index pairs a bit with its name, so both arrays must change
// together.
const unsigned kSyscfgBits[] = {kSyscfgFixDramEnBit, kSyscfgFixDramModEnBit, kSyscfgVarDramEnBit,
                                kSyscfgTom2EnBit, kSyscfgTom2ForceWbBit};
// Limits the SYSCFG comparison to the same five bits the report names. A difference in another bit
// is not a disagreement. A bit added to the arrays above belongs here too.
constexpr uint64_t kSyscfgMemoryBits = 1ULL << kSyscfgFixDramEnBit | 1ULL << kSyscfgFixDramModEnBit |
                                       1ULL << kSyscfgVarDramEnBit | 1ULL << kSyscfgTom2EnBit |
                                       1ULL << kSyscfgTom2ForceWbBit;

MtrrRegisters RegistersOf(const Processor& p) {
  // The physical address width comes from the processor's own CPUID and is decoded together with
  // the MSR values.
  return RegistersFrom(p.msrs.values(), p.cpuid.Query(kLeafAddressSizes, 0).eax & kPhysicalWidthMask);
}

json Runs(const EffectiveMap& map) {
  json runs = json::array();
  for (const TypeRun& r : map.runs)
    runs.push_back({{"base", Hex(r.base)}, {"end", Hex(r.end)}, {"type", TypeName(r.type)}});
  return runs;
}

// Builds the map of one processor from registers already read. limit is where the effective map
// ends and has to be the same for the whole set of processors, or equal settings would yield
// different run lists.
json ProcessorMap(const Processor& p, const MtrrRegisters& r, uint64_t limit) {
  json syscfg = json::object();
  for (size_t i = 0; i < std::size(kSyscfgBits); ++i)
    syscfg[kSyscfgNames[i]] = SyscfgBit(r.syscfg, kSyscfgBits[i]);
  json fixed = json::array();
  for (const FixedRange& f : FixedRanges(r)) {
    fixed.push_back({{"base", Hex(f.base)},
                     {"end", Hex(f.end)},
                     {"type", TypeName(f.type)},
                     {"read_memory", f.readMemory},
                     {"write_memory", f.writeMemory}});
  }
  json variable = json::array();
  for (const VariablePair& v : ValidPairs(r)) {
    variable.push_back({{"index", v.index},
                        {"base", Hex(v.base)},
                        {"size", Hex(v.size)},
                        {"end", Hex(v.base + v.size)},
                        {"type", TypeName(v.type)},
                        {"mask", Hex(v.mask)},
                        {"contiguous", v.contiguous},
                        {"aligned", v.aligned},
                        {"blocks", v.blocks}});
  }
  // Commits are copied as recorded, times in picoseconds. AddMtrrCommitSpans later draws them from
  // this array.
  json commits = json::array();
  for (const CommitSpan& c : p.mtrr.commits) {
    commits.push_back({{"start_ps", c.startPs},
                       {"end_ps", c.endPs},
                       {"writes", c.writes},
                       {"caches_off", c.cachesOff},
                       {"closed", c.closed}});
  }
  const EffectiveMap effective = Effective(r, limit);
  return {{"processor", p.index()},
          {"address_width", r.addressWidth},
          {"enabled", MtrrsEnabled(r)},
          {"fixed_enabled", FixedEnabled(r)},
          {"default_type", TypeName(static_cast<uint8_t>(r.defType & kDefTypeMask))},
          {"syscfg", syscfg},
          {"tom2", Hex(r.tom2 & kTom2AddressMask)},
          {"fixed", fixed},
          {"variable", variable},
          {"effective", Runs(effective)},
          {"effective_truncated", effective.truncated},
          {"wbinvd", p.mtrr.wbinvds},
          {"tlb_flushes", p.mtrr.tlbFlushes},
          {"mtrr_writes", p.mtrr.mtrrWrites},
          {"commits", commits}};
}

// What differs between two processors' memory typing.
json Differences(const MtrrRegisters& a, const MtrrRegisters& b, const json& mapA, const json& mapB) {
  // Fixed ranges, default type, SYSCFG and TOM2 are compared as register bits, but variable and
  // effective as decoded JSON. An empty result means agreement.
  json differs = json::array();
  bool types = false, routing = false;
  for (uint32_t i = 0; i < msr::kFixedRangeMtrrCount; ++i) {
    // XOR leaves a 1 where the two registers differ, and the masks split that into memory type
    // here and read/write routing in the next line. One differing register is enough to set a
    // flag.
    types |= ((a.fixed[i] ^ b.fixed[i]) & kFixedTypeMaskAll) != 0;
    routing |= ((a.fixed[i] ^ b.fixed[i]) & msr::kFixedRangeMtrrRdWrMemBits) != 0;
  }
  if (types) differs.push_back("fixed_types");
  if (routing) differs.push_back("fixed_routing");
  // The entries include the pair's index, so the same range held in another pair counts as a
  // difference here even if the effective maps are equal.
  if (mapA["variable"] != mapB["variable"]) differs.push_back("variable");
  // Compares the whole register, so a difference in the enable bits is also reported as
  // default_type.
  if (a.defType != b.defType) differs.push_back("default_type");
  if (((a.syscfg ^ b.syscfg) & kSyscfgMemoryBits) != 0) differs.push_back("syscfg");
  if (((a.tom2 ^ b.tom2) & kTom2AddressMask) != 0) differs.push_back("tom2");
  if (mapA["effective"] != mapB["effective"]) differs.push_back("effective");
  return differs;
}

// Each word brings its own leading space: both flags give " (memory: read write)", and neither
// gives an empty string.
std::string Bits(const json& f) {
  std::string s;
  if (f["read_memory"].get<bool>()) s += " read";
  if (f["write_memory"].get<bool>()) s += " write";
  return s.empty() ? "" : " (memory:" + s + ")";
}

}  // namespace

json MemoryMapSection(Machine& machine) {
  std::vector<MtrrRegisters> regs;
  // Starts at the end of the fixed ranges, so the map covers them even if no processor maps
  // anything higher. The loop only ever raises it.
  uint64_t limit = kFixedRangesEnd;
  for (int i = 0; i < machine.processor_count(); ++i) {
    regs.push_back(RegistersOf(machine.processor(i)));
    limit = std::max(limit, HighestMappedAddress(regs.back()));
  }
  // Needs a second loop, because limit is final only after the registers of the last processor
  // have been read.
  json processors = json::array();
  for (int i = 0; i < machine.processor_count(); ++i)
    processors.push_back(ProcessorMap(machine.processor(i), regs[i], limit));
  const int bsp = machine.bsp_index();
  json disagreements = json::array();
  for (int i = 0; i < machine.processor_count(); ++i) {
    if (i == bsp) continue;
    // regs and processors were both filled in processor order, so one index picks matching
    // registers and map.
    json differs = Differences(regs[bsp], regs[i], processors[bsp], processors[i]);
    if (!differs.empty()) disagreements.push_back({{"processor", i}, {"differs_in", differs}});
  }
  // Mixed windows depend on how processors overlap in time, so they are worked out from the whole
  // set at once, not pair by pair against the BSP.
  std::vector<const Processor*> all;
  for (int i = 0; i < machine.processor_count(); ++i) all.push_back(&machine.processor(i));
  json mixed = json::array();
  for (const MixedWindow& w : MixedWindows(all)) {
    mixed.push_back(
        {{"start_ps", w.startPs}, {"end_ps", w.endPs}, {"processors", w.processors}, {"closed", w.closed}});
  }
  return {{"highest_address", Hex(limit)}, {"mixed_windows", mixed},         {"agree", disagreements.empty()},
          {"compared_with", bsp},          {"disagreements", disagreements}, {"processors", processors}};
}

json FaultsSection(Machine& machine) {
  // Each entry holds time, processor and position in that processor's fault list. The default
  // tuple order then settles ties: of two faults at the same time the lower processor comes first,
  // and one processor's own faults keep their recorded order.
  std::vector<std::tuple<uint64_t, int, size_t>> order;
  for (int i = 0; i < machine.processor_count(); ++i) {
    const auto& faults = machine.processor(i).mtrr.faults;
    for (size_t k = 0; k < faults.size(); ++k) order.emplace_back(faults[k].timePs, i, k);
  }
  std::sort(order.begin(), order.end());
  json out = json::array();
  for (const auto& [time, cpu, k] : order) {
    // The sort used picoseconds, so the order survives the division below, which drops the
    // fraction: 2,999,999 ps is shown as 2 us.
    const DisciplineFault& f = machine.processor(cpu).mtrr.faults[k];
    out.push_back({{"processor", cpu},
                   {"msr", Hex(f.msr)},
                   {"kind", FaultKindName(f.kind)},
                   {"value", Hex(f.value)},
                   {"time_us", time / kPsPerUs}});
  }
  return out;
}

// Prints the faults first and on their own, so they appear even in a report without a memory map.
void RenderMemoryMapText(std::ostream& o, const json& r) {
  if (r.contains("faults") && !r["faults"].empty()) {
    o << "\nfaults:\n";
    for (const json& f : r["faults"]) {
      o << "  " << Str(f["time_us"]) << " us cpu" << Str(f["processor"]) << " " << Str(f["kind"]) << ": msr "
        << Str(f["msr"]) << " <- " << Str(f["value"]) << "\n";
    }
  }
  if (!r.contains("memory_map")) return;
  const json& m = r["memory_map"];
  o << "\nmemory map (to " << Str(m["highest_address"]) << "): ";
  if (m["agree"].get<bool>()) {
    o << "the processors agree\n";
  } else {
    o << "processors disagree with cpu" << Str(m["compared_with"]) << ":";
    for (const json& d : m["disagreements"]) {
      o << " cpu" << Str(d["processor"]) << " in";
      for (const json& what : d["differs_in"]) o << " " << Str(what);
      o << ";";
    }
    o << "\n";
  }
  for (const json& w : m["mixed_windows"]) {
    o << "  MTRRs differ between processors with caches on from " << Str(w["start_ps"]) << " ps to "
      << Str(w["end_ps"]) << " ps" << (w["closed"].get<bool>() ? "" : " (to the end of the run)") << ":";
    for (const json& cpu : w["processors"]) o << " cpu" << Str(cpu);
    o << "\n";
  }
  // Collects the processors that disagree with the reference, for the choice between full and
  // short form below.
  std::set<int> differing;
  for (const json& d : m["disagreements"]) differing.insert(d["processor"].get<int>());
  for (const json& p : m["processors"]) {
    const int cpu = p["processor"].get<int>();
    // Only the reference processor and those that differ from it get their ranges printed. With
    // cpu0 as reference and only cpu2 differing, cpu1 and cpu3 get one line ending in "map as
    // cpu0".
    const bool full = cpu == m["compared_with"].get<int>() || differing.count(cpu) != 0;
    o << "  cpu" << Str(p["processor"]) << ": MTRRs " << (p["enabled"].get<bool>() ? "on" : "off")
      << ", fixed " << (p["fixed_enabled"].get<bool>() ? "on" : "off") << ", default "
      << Str(p["default_type"]) << ", width " << Str(p["address_width"]) << ", TOM2 " << Str(p["tom2"])
      << ", SYSCFG";
    for (const auto& [name, on] : p["syscfg"].items()) {
      if (on.get<bool>()) o << " " << name;
    }
    // These counters are printed for the short form too, since they are not part of the comparison
    // and can differ between processors whose maps agree.
    o << "; wbinvd " << Str(p["wbinvd"]) << ", TLB flushes " << Str(p["tlb_flushes"]) << ", MTRR writes "
      << Str(p["mtrr_writes"]) << ", commits " << p["commits"].size()
      << (full ? "" : "; map as cpu" + Str(m["compared_with"])) << "\n";
    if (!full) continue;
    o << "    fixed:";
    for (const json& f : p["fixed"])
      o << " " << Str(f["base"]) << "-" << Str(f["end"]) << " " << Str(f["type"]) << Bits(f) << ";";
    o << "\n    variable:";
    if (p["variable"].empty()) o << " none";
    for (const json& v : p["variable"]) {
      o << " #" << Str(v["index"]) << " " << Str(v["base"]) << " size " << Str(v["size"]) << " "
        << Str(v["type"]);
      // With a mask that is not contiguous, base and size alone do not describe the covered
      // addresses, so the mask and block count are added.
      if (!v["contiguous"].get<bool>())
        o << " (mask " << Str(v["mask"]) << ", " << Str(v["blocks"]) << " blocks)";
      o << ";";
    }
    o << "\n    effective:";
    for (const json& e : p["effective"])
      o << " " << Str(e["base"]) << "-" << Str(e["end"]) << " " << Str(e["type"]) << ";";
    if (p["effective_truncated"].get<bool>()) o << " (truncated)";
    o << "\n";
  }
}

// Appends events to the timeline's traceEvents and leaves those already there in place. A report
// without a memory map adds nothing.
void AddMtrrCommitSpans(const json& report, json* timeline) {
  if (!report.contains("memory_map")) return;
  for (const json& w : report["memory_map"]["mixed_windows"]) {
    const uint64_t start = w["start_ps"].get<uint64_t>(), end = w["end_ps"].get<uint64_t>();
    // A window gets one event per processor involved, because tid ties an event to a single row of
    // the timeline.
    for (const json& cpu : w["processors"]) {
      (*timeline)["traceEvents"].push_back({{"ph", "X"},
                                            {"name", "MTRRs mixed with caches on"},
                                            {"cat", "mtrr"},
                                            {"pid", 0},
                                            {"tid", cpu},
                                            {"ts", static_cast<double>(start) / kPsPerUsReal},
                                            {"dur", static_cast<double>(end - start) / kPsPerUsReal}});
    }
  }
  // Commits are drawn on the row of the processor that made them. The name tells whether caches
  // were off, and args carries the write count and the closed flag.
  for (const json& p : report["memory_map"]["processors"]) {
    for (const json& c : p["commits"]) {
      const uint64_t start = c["start_ps"].get<uint64_t>(), end = c["end_ps"].get<uint64_t>();
      (*timeline)["traceEvents"].push_back(
          {{"ph", "X"},
           {"name", c["caches_off"].get<bool>() ? "MTRR commit (caches off)" : "MTRR commit with caches on"},
           {"cat", "mtrr"},
           {"pid", 0},
           {"tid", p["processor"]},
           {"ts", static_cast<double>(start) / kPsPerUsReal},
           {"dur", static_cast<double>(end - start) / kPsPerUsReal},
           {"args", {{"writes", c["writes"]}, {"closed", c["closed"]}}}});
    }
  }
}

}  // namespace sim::report
