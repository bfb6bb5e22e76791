// Reading the board's starting MTRR layout into a processor's MSR values,
// with the checks that keep it a layout the hardware accepts.
#include "sim/board/mtrr_layout.h"

#include "sim/board/board_sections.h"
#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_registers.h"

namespace sim::board {

namespace {

using nlohmann::json;
using namespace sim::mtrr;

// Merges the board's and the processor's "mtrrs" objects and writes the result into an MSR map
// that already holds the starting values. ApplyMtrrLayout hands each section to its own reader,
// which validates it, updates the map and records the register numbers it wrote in `sets`. Those
// numbers are compared with the MSRs the board gives directly only after the readers have run. A
// throw can therefore leave the map partly updated.
constexpr std::initializer_list<const char*> kLayoutKeys = {
    "default_type", "enabled", "fixed_enabled", "fixed", "variable", "syscfg", "tom2"};
constexpr uint64_t kTom2Granule = 0x800000;

struct SyscfgKey {
  const char* name;
  unsigned bit;
};
// Each name must also stand in the CheckKeys list of ReadSyscfg, which refuses unlisted keys
// before this table is used.
constexpr SyscfgKey kSyscfgKeys[] = {{"fixed_dram_enable", kSyscfgFixDramEnBit},
                                     {"fixed_dram_modify", kSyscfgFixDramModEnBit},
                                     {"variable_dram_enable", kSyscfgVarDramEnBit},
                                     {"tom2_enable", kSyscfgTom2EnBit},
                                     {"tom2_force_wb", kSyscfgTom2ForceWbBit}};

uint64_t SetBit(uint64_t value, unsigned bit, bool on) {
  return on ? value | 1ULL << bit : value & ~(1ULL << bit);
}

// The fixed register whose bytes govern `address` (below 1 MB).
const FixedMsrLayout& RowOf(uint64_t address) {
  // The first row that ends above the address wins, so this relies on kFixedLayout being sorted by
  // base. 0x7FFFF falls in the 64 KB row, 0x80000 in the first 16 KB row.
  for (const FixedMsrLayout& row : kFixedLayout) {
    if (address < row.base + row.granule * kBytesPerFixedMsr) return row;
  }
  return kFixedLayout[msr::kFixedRangeMtrrCount - 1];
}

void ReadDefaultType(const json& j, const std::string& where, std::map<uint32_t, uint64_t>* msrs,
                     std::set<uint32_t>* sets) {
  // Starts from the current value, so a key that is absent keeps its bits. The whole register
  // still counts as set by the layout, even when a single key is given.
  uint64_t value = (*msrs)[msr::MtrrDefType::kNumber];
  if (j.contains("default_type"))
    value = (value & ~kDefTypeMask) | MtrrTypeByName(j["default_type"], where + ".default_type");
  if (j.contains("enabled")) value = SetBit(value, kDefEnableBit, ToBool(j["enabled"], where + ".enabled"));
  if (j.contains("fixed_enabled"))
    value = SetBit(value, kDefFixedEnableBit, ToBool(j["fixed_enabled"], where + ".fixed_enabled"));
  (*msrs)[msr::MtrrDefType::kNumber] = value;
  sets->insert(msr::MtrrDefType::kNumber);
}

void ReadFixed(const json& list, const std::string& where, std::map<uint32_t, uint64_t>* msrs,
               std::set<uint32_t>* sets) {
  if (!list.is_array()) throw BoardError(where + ": expected a list of {\"base\", \"end\", \"type\", ...}");
  for (size_t i = 0; i < list.size(); ++i) {
    const json& e = list[i];
    const std::string at = where + "[" + std::to_string(i) + "]";
    CheckKeys(e, {"base", "end", "type", "read_memory", "write_memory"}, at);
    const uint64_t base = ToU64(e.at("base"), at + ".base");
    const uint64_t end = ToU64(e.at("end"), at + ".end");
    // Must come before the granule check: base < end keeps end - 1 from wrapping, and the upper
    // limit keeps both RowOf lookups inside the fixed ranges.
    if (base >= end || end > kFixedRangesEnd)
      throw BoardError(at + ": needs base < end <= 0x100000, got " + Hex(base) + "-" + Hex(end));
    // `end` is exclusive, so the row of its last byte supplies the granule. For end 0x7C000 that
    // byte is 0x7BFFF, in the 64 KB row, and the remainder 0xC000 refuses the range.
    if (base % RowOf(base).granule != 0 || end % RowOf(end - 1).granule != 0) {
      throw BoardError(
          at + ": " + Hex(base) + "-" + Hex(end) +
          " does not start and end on fixed-range byte boundaries (64 KB below 0x80000, 16 KB to "
          "0xC0000, 4 KB above)");
    }
    // The byte is built from scratch and replaces the old one whole, so an absent or false
    // read_memory or write_memory clears that bit even where the starting value had it set.
    uint8_t byte = MtrrTypeByName(e.at("type"), at + ".type");
    if (e.contains("read_memory") && ToBool(e["read_memory"], at + ".read_memory")) byte |= kFixedReadMemory;
    if (e.contains("write_memory") && ToBool(e["write_memory"], at + ".write_memory"))
      byte |= kFixedWriteMemory;
    // The step is looked up again for each address, so a range may cross rows. 0x70000-0x84000
    // writes the byte at shift 56 of the first row (0x70000 / 0x10000 = 7), then the byte at shift
    // 0 of the row starting at 0x80000. Where list entries overlap, the later one wins.
    for (uint64_t a = base; a < end; a += RowOf(a).granule) {
      const FixedMsrLayout& row = RowOf(a);
      const unsigned shift = static_cast<unsigned>((a - row.base) / row.granule) * kBitsPerByte;
      uint64_t& value = (*msrs)[row.msr];
      value = (value & ~(0xFFULL << shift)) | uint64_t{byte} << shift;
      sets->insert(row.msr);
    }
  }
}

void ReadVariable(const json& list, const std::string& where, unsigned width,
                  std::map<uint32_t, uint64_t>* msrs, std::set<uint32_t>* sets) {
  if (!list.is_array() || list.size() > kVariablePairCount)
    throw BoardError(where + ": expected a list of at most 8 {\"base\", \"size\", \"type\"}");
  const uint64_t limit = 1ULL << width;
  // The address bits a mask register may hold: from bit 12 up to width - 1, which is
  // 0xFFFFFFFFF000 for a width of 48.
  const uint64_t addressBits = (limit - 1) & ~(kPageSize - 1);
  // Runs over all pairs, not just the listed ones: the rest get base 0 and mask 0, which leaves
  // them invalid. A short or empty list thus also removes pairs the starting values had enabled.
  for (uint32_t i = 0; i < kVariablePairCount; ++i) {
    uint64_t base = 0, mask = 0;
    if (i < list.size()) {
      const json& e = list[i];
      const std::string at = where + "[" + std::to_string(i) + "]";
      CheckKeys(e, {"base", "size", "type"}, at);
      const uint64_t b = ToU64(e.at("base"), at + ".base");
      const uint64_t size = ToU64(e.at("size"), at + ".size");
      // The lower bound also refuses size 0, which would pass the power-of-two test and then
      // divide by zero in b % size.
      if (size < kPageSize || (size & (size - 1)) != 0 || size > limit)
        throw BoardError(at + ".size: " + Hex(size) + " is not a power of two from 4 KB to 2^" +
                         std::to_string(width));
      // Written as limit - size because b + size could wrap for a huge base. The size check above
      // ensures that the subtraction does not.
      if (b % size != 0 || b > limit - size)
        throw BoardError(at + ": base " + Hex(b) + " is not a multiple of its size " + Hex(size) +
                         " inside the " + std::to_string(width) + "-bit address space");
      base = b | MtrrTypeByName(e.at("type"), at + ".type");
      // For 256 MB at width 48, the inverted size - 1 cut to the address bits is 0xFFFFF0000000,
      // and the valid bit is added to that. A size equal to the limit leaves no address bits, so
      // the pair matches every address.
      mask = (~(size - 1) & addressBits) | kMaskValid;
    }
    (*msrs)[VariableBaseMsr(i)] = base;
    (*msrs)[VariableMaskMsr(i)] = mask;
    sets->insert(VariableBaseMsr(i));
    sets->insert(VariableMaskMsr(i));
  }
}

void ReadSyscfg(const json& j, const std::string& where, std::map<uint32_t, uint64_t>* msrs,
                std::set<uint32_t>* sets) {
  CheckKeys(
      j, {"fixed_dram_enable", "fixed_dram_modify", "variable_dram_enable", "tom2_enable", "tom2_force_wb"},
      where);
  // A reference into the map: SYSCFG bits without a key in the layout keep their current value.
  uint64_t& value = (*msrs)[msr::Syscfg::kNumber];
  for (const SyscfgKey& k : kSyscfgKeys) {
    if (j.contains(k.name)) value = SetBit(value, k.bit, ToBool(j[k.name], where + "." + k.name));
  }
  sets->insert(msr::Syscfg::kNumber);
}

void ReadTom2(const json& j, const std::string& where, unsigned width, std::map<uint32_t, uint64_t>* msrs,
              std::set<uint32_t>* sets) {
  const uint64_t tom2 = ToU64(j, where);
  // TOM2 is an exclusive top, so it may equal the end of the address space, but exactly 4 GB is
  // refused. The same test refuses 0, so this key cannot be used to clear the register.
  if (tom2 % kTom2Granule != 0 || tom2 <= kFourGb || tom2 > (1ULL << width))
    throw BoardError(where + ": " + Hex(tom2) + " is not a multiple of 8 MB above 4 GB inside the " +
                     std::to_string(width) + "-bit address space");
  (*msrs)[kTopOfMemory2] = tom2;
  sets->insert(kTopOfMemory2);
}

}  // namespace

uint8_t MtrrTypeByName(const json& value, const std::string& where) {
  static const std::pair<const char*, uint8_t> kTypes[] = {{"UC", kUncached},
                                                           {"WC", kWriteCombining},
                                                           {"WT", kWriteThrough},
                                                           {"WP", kWriteProtected},
                                                           {"WB", kWriteBack}};
  if (value.is_string()) {
    for (const auto& [name, code] : kTypes) {
      // The match is exact and case-sensitive: "wb" is refused.
      if (value.get<std::string>() == name) return code;
    }
  }
  throw BoardError(where + ": expected \"UC\", \"WC\", \"WT\", \"WP\" or \"WB\", got " + value.dump());
}

void ApplyMtrrLayout(const json& common, const json& own, const std::string& where,
                     const std::set<uint32_t>& givenMsrs, unsigned addressWidth,
                     std::map<uint32_t, uint64_t>* msrs) {
  json layout = json::object();
  for (const auto& [source, name] : {std::pair{&common, std::string("mtrrs")}, {&own, where + ".mtrrs"}}) {
    // Only null counts as absent; any other value that is not an object is refused.
    if (source->is_null()) continue;
    if (!source->is_object()) throw BoardError(name + ": expected an object");
    CheckKeys(*source, kLayoutKeys, name);
    // The processor's object comes second, so its keys win. A key is replaced whole: a processor's
    // "fixed" list takes the place of the board's list and is not merged with it.
    for (const auto& [key, value] : source->items()) layout[key] = value;
  }
  if (layout.empty()) return;
  // After the merge the source of a value is no longer known, so errors from the readers name the
  // processor's path even for a value from the common object.
  const std::string at = where + ".mtrrs";
  std::set<uint32_t> sets;
  if (layout.contains("default_type") || layout.contains("enabled") || layout.contains("fixed_enabled"))
    ReadDefaultType(layout, at, msrs, &sets);
  if (layout.contains("fixed")) ReadFixed(layout["fixed"], at + ".fixed", msrs, &sets);
  if (layout.contains("variable"))
    ReadVariable(layout["variable"], at + ".variable", addressWidth, msrs, &sets);
  if (layout.contains("syscfg")) ReadSyscfg(layout["syscfg"], at + ".syscfg", msrs, &sets);
  if (layout.contains("tom2")) ReadTom2(layout["tom2"], at + ".tom2", addressWidth, msrs, &sets);
  // A conflict is judged by register, not by value, so giving the same value twice is refused too.
  // Since "variable" writes every pair, it conflicts with any variable-range MSR in "msrs", even
  // one beyond the end of its list.
  for (uint32_t number : sets) {
    if (givenMsrs.count(number) != 0)
      throw BoardError(where + ": MSR " + Hex(number) + " is given by both \"mtrrs\" and \"msrs\"");
  }
}

}  // namespace sim::board
