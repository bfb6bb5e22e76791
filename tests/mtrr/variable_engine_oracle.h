// A test-side model of what the variable-range pairs mean, independent of
// the engine: decodes pairs as the processor does (masks over the address
// width, UC over WB, the default type, the default write-back window) and
// checks a layout against the map a request intends. Also loads pairs into
// the image and reads them back.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mtrr_test {

inline constexpr uint64_t kKb = 0x400;
inline constexpr uint64_t kMb = 0x100000;
inline constexpr uint64_t kGb = 0x40000000;
inline constexpr uint8_t kUc = 0;
inline constexpr uint8_t kWb = 6;

struct Pair {
  uint64_t base;
  uint64_t end;
  uint8_t type;
  bool operator==(const Pair&) const = default;
};
using Layout = std::vector<Pair>;

// The processor facts the layout depends on.
struct Facts {
  uint8_t width = 48;
  uint64_t windowEnd = 0;  // TOM2 with SYSCFG bits 21-22 set; 0: no window
};

// Effective type of Address under Pairs, decoded as the hardware does.
uint8_t EffectiveType(const Layout& pairs, uint64_t address, const Facts& facts);

// Empty when `after` gives every address below 2^width the type `before`
// gave it, except [start, end), which must have `type`; otherwise the first
// address that differs, described.
std::string CheckIntendedMap(const Layout& before, uint64_t start, uint64_t end, uint8_t type,
                             const Layout& after, const Facts& facts);

// Empty when every pair is a naturally aligned power-of-two block of at
// least 4 KB, of type UC or WB, inside the address width (so its mask is
// contiguous), and there are at most eight; otherwise what is wrong.
std::string CheckPairShapes(const Layout& pairs, const Facts& facts);

// Writes the facts and pairs (descriptors from index 0, the rest invalid)
// into the image, as ReadMtrrState would leave them.
void LoadImage(const Layout& pairs, const Facts& facts);
// The valid descriptors of the image in index order.
Layout ImagePairs();

std::string Describe(const Layout& pairs);

}  // namespace mtrr_test
