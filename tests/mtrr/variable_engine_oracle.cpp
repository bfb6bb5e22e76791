// The test-side decoder of variable-range pairs and the checks built on it.
#include "tests/mtrr/variable_engine_oracle.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include "mtrr/mtrr_image.h"

namespace mtrr_test {
namespace {

constexpr uint64_t kFourGb = 4 * kGb;
constexpr uint64_t kPage = 0x1000;

std::string Hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "%#llx", static_cast<unsigned long long>(v));
  return text;
}

const char* TypeName(uint8_t type) {
  return type == kWb ? "WB" : type == kUc ? "UC" : "??";
}

}  // namespace

// Matches by mask, as the processor does, not by interval. The scan has no early exit because an
// uncached match anywhere in the list overrides write-back.
uint8_t EffectiveType(const Layout& pairs, uint64_t address, const Facts& facts) {
  // The shift needs a width below 64.
  const uint64_t widthMask = ((uint64_t{1} << facts.width) - 1) & ~(kPage - 1);
  bool uc = false;
  bool wb = false;
  for (const Pair& p : pairs) {
    // For [2 GB, 3 GB) the mask clears the low 30 bits, so 0xA0000000 reduces to 0x80000000 and
    // matches. This works for power-of-two sizes only.
    const uint64_t mask = ~(p.end - p.base - 1) & widthMask;
    if ((address & mask) != (p.base & mask)) continue;
    if (p.type == kUc) uc = true;
    if (p.type == kWb) wb = true;
  }
  if (uc) return kUc;
  if (wb) return kWb;
  // The window is a default, consulted after the pairs, so an uncached pair above 4 GB still wins.
  if (facts.windowEnd > kFourGb && address >= kFourGb && address < facts.windowEnd) return kWb;
  return kUc;
}

// Returns an empty string on agreement, otherwise the lowest mismatching boundary, since the set
// iterates in ascending order.
std::string CheckIntendedMap(const Layout& before, uint64_t start, uint64_t end, uint8_t type,
                             const Layout& after, const Facts& facts) {
  const uint64_t limit = uint64_t{1} << facts.width;
  // Types are constant between these boundaries, so one probe per piece
  // decides it.
  std::set<uint64_t> cuts = {0, start, end, kFourGb, facts.windowEnd};
  for (const Layout* l : {&before, &after}) {
    for (const Pair& p : *l) {
      cuts.insert(p.base);
      cuts.insert(p.end);
    }
  }
  for (uint64_t cut : cuts) {
    if (cut >= limit) continue;
    // Outside the request the starting pairs define the intent, so an enclosing block that lacks
    // its hole shows up here.
    const uint8_t intended = (cut >= start && cut < end) ? type : EffectiveType(before, cut, facts);
    const uint8_t got = EffectiveType(after, cut, facts);
    if (intended != got) {
      return "at " + Hex(cut) + " intended " + TypeName(intended) + ", layout gives " + TypeName(got);
    }
  }
  return "";
}

std::string CheckPairShapes(const Layout& pairs, const Facts& facts) {
  if (pairs.size() > 8) return std::to_string(pairs.size()) + " pairs";
  const uint64_t limit = uint64_t{1} << facts.width;
  for (const Pair& p : pairs) {
    const uint64_t size = p.end - p.base;
    const std::string name = "[" + Hex(p.base) + ", " + Hex(p.end) + ")";
    // Rejecting an end at or below the base first keeps a zero or wrapped size out of the modulo
    // below.
    if (p.end <= p.base || size < kPage || (size & (size - 1)) != 0) return name + " is not a power of two";
    if (p.base % size != 0) return name + " is not naturally aligned";
    if (p.end > limit) return name + " reaches past the address width";
    if (p.type != kUc && p.type != kWb) return name + " has type " + std::to_string(p.type);
  }
  return "";
}

// Slots past the given pairs are zeroed; pairs beyond the slot count are dropped without an error.
void LoadImage(const Layout& pairs, const Facts& facts) {
  mPhysicalAddressBits = facts.width;
  mPhysicalAddressMask = mtrr::PhysicalAddressMask(facts.width);
  mTom2WriteBack = facts.windowEnd != 0 ? 1 : 0;
  mTopOfMemory2 = facts.windowEnd;
  for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
    mVariableMtrrs[i] = VARIABLE_MTRR_DESCRIPTOR{};
    if (i < pairs.size()) mVariableMtrrs[i] = {pairs[i].base, pairs[i].end, pairs[i].type, 1};
  }
  mMtrrsChanged = 0;
}

// Keeps slot order but skips invalid slots, so a gap between valid descriptors does not show in
// the result.
Layout ImagePairs() {
  Layout out;
  for (const VARIABLE_MTRR_DESCRIPTOR& d : mVariableMtrrs) {
    if (d.Valid != 0) out.push_back({d.Base, d.End, d.Type});
  }
  return out;
}

std::string Describe(const Layout& pairs) {
  std::string s;
  for (const Pair& p : pairs) s += "[" + Hex(p.base) + ", " + Hex(p.end) + ") " + TypeName(p.type) + "; ";
  return s.empty() ? "(none)" : s;
}

}  // namespace mtrr_test
