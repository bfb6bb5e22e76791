// Random starting layouts and firmware-like request streams for the
// property runs. Layouts are board JSON (the board's `mtrrs` key); requests
// are made from the intended map as it stands, so UC windows land inside
// write-back memory and re-adds cover earlier windows.
#include <memory>

#include "platform/efi/memory.h"
#include "sim/board/json_values.h"
#include "sim/cpu/mtrr_registers.h"
#include "tests/mtrr/property_harness.h"

namespace mtrr_property {

namespace {

using namespace sim::mtrr;
using nlohmann::json;
using sim::board::Hex;

// Draws boards and requests from a random engine owned by the caller, so a given engine state
// reproduces the same run as long as the order of draws stays the same. RandomBoard picks one of
// four variable-pair layouts, adds fixed ranges and per-processor settings, and returns the JSON.
// RandomRequests returns a source that is called with the current intended map and yields one
// request at a time through Next, remembering earlier UC windows so that later requests can cover
// them again. The engine is held by reference or pointer and must outlive the source.
constexpr uint64_t kMb = 1ULL << 20;
constexpr uint64_t kGb = 1ULL << 30;
constexpr uint64_t kRequestLimit = 1ULL << 40;
constexpr uint64_t kQuarterGb = kGb / 4;
constexpr uint64_t kHalfGb = kGb / 2;
constexpr unsigned kMaxWindowShift = 30;
constexpr uint64_t kRuntimeAttribute = 0x8000000000000000ULL;
constexpr uint64_t kExecuteProtect = 0x4000;
constexpr uint64_t kUncachedExported = 0x10;
constexpr int kSetupSize = 406;
constexpr uint64_t kLegacyRegionProtectOffset = 0x176;
constexpr int kLegacyRegionProtectOn = 2;

struct Pair {
  uint64_t base, size;
  const char* type;
};

class Random {
 public:
  explicit Random(std::mt19937_64& r) : r_(r) {}
  // Both bounds are inclusive and lo must not exceed hi, which is why callers pass size - 1 for an
  // index.
  uint64_t In(uint64_t lo, uint64_t hi) { return std::uniform_int_distribution<uint64_t>(lo, hi)(r_); }
  bool Chance(unsigned percent) { return In(0, 99) < percent; }

 private:
  std::mt19937_64& r_;
};

uint64_t LargestBlock(uint64_t base, uint64_t length) {
  // Starts from the largest power of two that fits the length, then halves it until base is a
  // multiple of it. Length must not be zero, as counting its leading zeros would be undefined.
  uint64_t size = 1ULL << (63 - __builtin_clzll(length));
  while (base % size != 0) size >>= 1;
  return size;
}

// Splits a range greedily into naturally aligned blocks. [0, 2.75G) becomes blocks of 2G, 512M and
// 256M; [2.75G, 4G) becomes 256M and then 1G, because the start limits the first block. An empty
// range adds nothing.
void Straight(uint64_t base, uint64_t end, const char* type, std::vector<Pair>* pairs) {
  while (base < end) {
    const uint64_t size = LargestBlock(base, end - base);
    pairs->push_back({base, size, type});
    base += size;
  }
}

json PairsJson(const std::vector<Pair>& pairs) {
  json out = json::array();
  for (size_t i = 0; i < pairs.size() && i < kVariablePairCount; ++i)
    out.push_back({{"base", Hex(pairs[i].base)}, {"size", Hex(pairs[i].size)}, {"type", pairs[i].type}});
  return out;
}

const char* const kTypeNames[] = {"UC", "WC", "WT", "WP", "WB"};
// The order matters: index 0 is UC, the last is WB, and 1 to 3 are the types refused above 1 MB.
// FixedRequest and Malformed pick by these positions.
const uint64_t kTypeAttributes[] = {EFI_MEMORY_UC, EFI_MEMORY_WC, EFI_MEMORY_WT, EFI_MEMORY_WP,
                                    EFI_MEMORY_WB};

// The starts of the 88 fixed bytes, and 1 MB.
std::vector<uint64_t> FixedByteEdges() {
  // FixedRequest takes a later entry as the end of a range, so the edges must ascend.
  std::vector<uint64_t> edges;
  for (const FixedMsrLayout& row : kFixedLayout) {
    for (unsigned k = 0; k < kBytesPerFixedMsr; ++k) edges.push_back(row.base + k * row.granule);
  }
  edges.push_back(kFixedRangesEnd);
  return edges;
}

struct RequestState {
  std::mt19937_64* random;
  int left;
  std::vector<Request> windows;  // UC windows asked so far
};

Request UncachedWindow(Random& rnd, const IntendedMap& m, RequestState& st) {
  std::vector<TypeRun> wb;
  for (const TypeRun& r : m.runs()) {
    // Clamping can leave base above end for a run wholly below 1 MB or beyond the limit. The test
    // below adds to base instead of subtracting, so such a run is dropped without underflow.
    const uint64_t base = std::max(r.base, kFixedRangesEnd), end = std::min(r.end, kRequestLimit);
    if (r.type == kWriteBack && base + kPageSize <= end) wb.push_back({base, end, r.type});
  }
  if (wb.empty()) return {rnd.In(1, 1024) * kMb, rnd.In(1, 16) * kPageSize, EFI_MEMORY_UC};
  const TypeRun& run = wb[rnd.In(0, wb.size() - 1)];
  const uint64_t length = run.end - run.base;
  // Caps the window at 1 GB and at the largest power of two within the run.
  const unsigned maxShift = std::min<unsigned>(kMaxWindowShift, 63 - __builtin_clzll(length));
  const uint64_t size = 1ULL << rnd.In(kPageShift, maxShift);
  // A quarter of the windows are aligned only to a page, so they may need several pairs to
  // describe; the others are naturally aligned.
  const uint64_t align = rnd.Chance(25) ? kPageSize : size;
  // Rounds the run's start up to the alignment. For run [1M, 1G) and a 512 MB window, first is
  // 512M and the draw below has a single position. If the rounded window overshoots the run, one
  // page at its start is asked for instead and is not recorded in windows.
  const uint64_t first = (run.base + align - 1) / align * align;
  if (first + size > run.end) return {run.base, kPageSize, EFI_MEMORY_UC};
  const Request r{first + rnd.In(0, (run.end - size - first) / align) * align, size, EFI_MEMORY_UC};
  st.windows.push_back(r);
  return r;
}

Request FixedRequest(Random& rnd) {
  static const std::vector<uint64_t> edges = FixedByteEdges();
  // Stopping at the second-to-last edge leaves at least one later edge for the end.
  const size_t from = rnd.In(0, edges.size() - 2);
  const uint64_t base = edges[from];
  uint64_t end = edges[rnd.In(from + 1, edges.size() - 1)];
  size_t type = rnd.In(0, std::size(kTypeAttributes) - 1);
  if (rnd.Chance(30)) {
    end = kFixedRangesEnd + rnd.In(0, 256) * kPageSize;  // across 1 MB: UC or WB only
    type = rnd.Chance(50) ? 0 : std::size(kTypeAttributes) - 1;
  }
  return {base, end - base, kTypeAttributes[type]};
}

Request Malformed(Random& rnd) {
  switch (rnd.In(0, 6)) {
    case 0:
      return {rnd.In(1, 4096) * kMb, 0, EFI_MEMORY_UC};
    case 1:
      return {rnd.In(1, 4096) * kMb + 0x800, kPageSize, EFI_MEMORY_WB};
    case 2:
      // The base is the limit or one page below it, so two pages always end beyond it, by 8 KB or
      // 4 KB.
      return {kRequestLimit - kPageSize * rnd.In(0, 1), 2 * kPageSize, EFI_MEMORY_UC};
    case 3:
      // The base is the last page of the 64-bit space, 0xFFFFFFFFFFFFF000, and two pages wrap the
      // end round to 0x1000.
      return {~0ULL - kPageSize + 1, 2 * kPageSize, EFI_MEMORY_WB};
    case 4:
      return {rnd.In(1, 4096) * kMb, kPageSize, rnd.Chance(50) ? kUncachedExported : 0};
    case 5:
      return {0xFF000, 2 * kPageSize, kTypeAttributes[rnd.In(1, 3)]};
    default:
      // Random attribute bits may also form a valid request, so this case isn't certain to be
      // refused.
      return {rnd.In(0, 4096) * kMb, rnd.In(1, 64) * kPageSize, rnd.In(0, 0x1FFF)};
  }
}

Request Next(Random& rnd, const IntendedMap& m, RequestState& st) {
  const uint64_t k = rnd.In(0, 99);
  if (k < 35) return UncachedWindow(rnd, m, st);
  // Until a window has been recorded, this share falls through to the large write-back request
  // below.
  if (k < 55 && !st.windows.empty()) {
    Request r = st.windows[rnd.In(0, st.windows.size() - 1)];
    // Doubling the length makes the re-add run past its window into whatever follows it.
    if (rnd.Chance(30)) r.length *= 2;
    r.attributes = EFI_MEMORY_WB;
    return r;
  }
  if (k < 62) {
    const uint64_t base = rnd.Chance(50) ? 0 : 4 * kGb;
    return {base, rnd.In(1, 64) * kHalfGb, EFI_MEMORY_WB};
  }
  if (k < 77) return FixedRequest(rnd);
  if (k < 87)
    return {rnd.In(kFixedRangesEnd / kPageSize, 64 * kGb / kPageSize) * kPageSize, rnd.In(1, 3) * kPageSize,
            EFI_MEMORY_UC};
  return Malformed(rnd);
}

}  // namespace

json RandomBoard(std::mt19937_64& random, int processors) {
  Random rnd(random);
  const bool f15 = rnd.Chance(50);
  json board = {{"cpu", {{"family", f15 ? "0x15" : "0x17"}, {"model", f15 ? "0x60" : "0x31"}}}};
  std::vector<Pair> pairs;
  json layout = json::object();
  // Ranges from 1 GB to 4 GB in 256 MB steps. At 4 GB the hole below 4 GB is empty and Straight
  // adds no UC pair.
  const uint64_t tom = rnd.In(4, 16) * kQuarterGb;
  switch (rnd.In(0, 3)) {
    case 0:  // straight blocks below TOM and above 4 GB
      Straight(0, tom, "WB", &pairs);
      if (rnd.Chance(60)) Straight(4 * kGb, 4 * kGb + rnd.In(1, 12) * kGb, "WB", &pairs);
      break;
    case 1:  // an enclosing 4 GB block with the hole above TOM uncached
      pairs.push_back({0, 4 * kGb, "WB"});
      Straight(tom, 4 * kGb, "UC", &pairs);
      if (rnd.Chance(50)) pairs.push_back({4 * kGb, 4 * kGb, "WB"});
      break;
    case 2: {  // memory above 4 GB write-back up to TOM2
      Straight(0, tom, "WB", &pairs);
      const uint64_t tom2 = 4 * kGb + rnd.In(1, 28) * kGb;
      layout["syscfg"] = {{"tom2_enable", true}, {"tom2_force_wb", true}};
      layout["tom2"] = Hex(tom2);
      // Picks a whole gigabyte inside [4G, tom2). With tom2 at 5G the upper bound is 0 and the
      // hole is [4G, 5G).
      if (rnd.Chance(50)) pairs.push_back({4 * kGb + rnd.In(0, (tom2 - 4 * kGb) / kGb - 1) * kGb, kGb, "UC"});
      break;
    }
    default: {  // one large block with the PCI hole punched out
      pairs.push_back({0, 1ULL << rnd.In(33, 36), "WB"});
      Straight(tom, 4 * kGb, "UC", &pairs);
      break;
    }
  }
  if (pairs.size() > kVariablePairCount) pairs.resize(kVariablePairCount);
  layout["variable"] = PairsJson(pairs);
  json fixed = json::array();
  if (rnd.Chance(50)) {
    // The highest base is 0xFC000, and four pages from there end exactly at 1 MB, so the range
    // stays within the fixed area.
    const uint64_t base = 0xC0000 + rnd.In(0, 60) * kPageSize;
    fixed.push_back({{"base", Hex(base)},
                     {"end", Hex(base + rnd.In(1, 4) * kPageSize)},
                     {"type", kTypeNames[rnd.In(0, std::size(kTypeNames) - 1)]}});
  }
  layout["fixed"] = fixed;
  board["mtrrs"] = layout;
  // Each processor with its own routing bits in one 64 KB byte of write-back memory.
  json list = json::array();
  const uint64_t bsp = rnd.In(0, processors - 1);
  for (int i = 0; i < processors; ++i) {
    json own = fixed;
    // The result runs from 0 to 0x70000, below the shared range that starts at 0xC0000 or higher,
    // so the two entries never overlap.
    const uint64_t base = static_cast<uint64_t>(i % kBytesPerFixedMsr) * 0x10000;
    own.push_back({{"base", Hex(base)},
                   {"end", Hex(base + 0x10000)},
                   {"type", "WB"},
                   {"read_memory", i % 2 == 0},
                   {"write_memory", i % 3 == 0}});
    list.push_back({{"apic_id", i}, {"bsp", static_cast<uint64_t>(i) == bsp}, {"mtrrs", {{"fixed", own}}}});
  }
  board["processors"] = list;
  // Now and then the Setup option that makes the legacy BIOS area a
  // write-protected shadow at start (routing bits on the BSP alone).
  if (rnd.Chance(30))
    board["setup"] = {
        {"size", kSetupSize},
        {"bytes", {{"0x50", 1}, {"0x51", 1}, {Hex(kLegacyRegionProtectOffset), kLegacyRegionProtectOn}}}};
  return board;
}

RequestSource RandomRequests(std::mt19937_64& random, int count) {
  // The state is shared, so copies of the returned source draw on the same remaining count and
  // window list.
  auto state = std::make_shared<RequestState>(RequestState{&random, count, {}});
  return [state](const IntendedMap& m) -> std::optional<Request> {
    if (state->left-- <= 0) return std::nullopt;
    Random rnd(*state->random);
    Request r = Next(rnd, m, *state);
    if (rnd.Chance(20)) {
      // An added type bit matters only through the precedence in TypeOf. WB on a UC request leaves
      // it UC, and WP on a WB request leaves it WB, but WB on a WP request turns it into WB.
      const uint64_t extra[] = {kRuntimeAttribute, kExecuteProtect, kUncachedExported,
                                r.attributes == EFI_MEMORY_WB ? EFI_MEMORY_WP : EFI_MEMORY_WB};
      r.attributes |= extra[rnd.In(0, std::size(extra) - 1)];
    }
    return r;
  };
}

}  // namespace mtrr_property
