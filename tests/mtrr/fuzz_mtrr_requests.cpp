// libFuzzer target: request sequences through the driver's
// SetMemoryAttributes on a booted two-processor machine, judged by the same
// oracle as the property tests. The input's first 8 bytes choose the random
// starting layout; every further 10 bytes are one request (base and length
// in 4 KB pages, an attribute selector and a shape byte). Built in the asan
// preset; `make test` runs 120 inputs from the seeds in fuzz_corpus/. For as
// long as asked (new inputs kept in FOUND_DIR):
//   build/asan/fuzz_mtrr_requests -max_total_time=600 -max_len=168 FOUND_DIR tests/mtrr/fuzz_corpus
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/efi/memory.h"
#include "tests/mtrr/property_harness.h"

namespace {

constexpr size_t kSeedBytes = 8;
constexpr size_t kRequestBytes = 10;
constexpr size_t kMaxRequests = 16;
constexpr int kProcessors = 2;
constexpr uint64_t kPage = 0x1000;
constexpr uint64_t kHalfPage = 0x800;
constexpr uint64_t kUncachedExported = 0x10;
constexpr uint64_t kRuntime = 0x8000000000000000ULL;

// Attribute selector bits, each adding one attribute bit.
constexpr uint64_t kSelected[] = {EFI_MEMORY_UC, EFI_MEMORY_WC,     EFI_MEMORY_WT, EFI_MEMORY_WB,
                                  EFI_MEMORY_WP, kUncachedExported, kRuntime};
// Shape bits: an unaligned base, a zero length, a base below 1 MB (the
// page count taken modulo 256).
constexpr uint8_t kShapeUnaligned = 0x1;
constexpr uint8_t kShapeZeroLength = 0x2;
constexpr uint8_t kShapeLowMemory = 0x4;
constexpr uint64_t kLowMemoryPages = 256;

uint32_t Word(const uint8_t* bytes) {
  uint32_t w;
  std::memcpy(&w, bytes, sizeof w);
  return w;
}

mtrr_oracle::Request Decode(const uint8_t* b) {
  const uint8_t selector = b[8], shape = b[9];
  uint64_t base = uint64_t{Word(b)} * kPage;
  uint64_t length = uint64_t{Word(b + 4)} * kPage;
  if (shape & kShapeLowMemory) {
    base = (Word(b) % kLowMemoryPages) * kPage;
    length = (Word(b + 4) % (2 * kLowMemoryPages) + 1) * kPage;
  }
  if (shape & kShapeUnaligned) base += kHalfPage;
  if (shape & kShapeZeroLength) length = 0;
  uint64_t attributes = 0;
  for (size_t bit = 0; bit < std::size(kSelected); ++bit) {
    if (selector & (1u << bit)) attributes |= kSelected[bit];
  }
  return {base, length, attributes};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kSeedBytes) return 0;
  uint64_t seed;
  std::memcpy(&seed, data, sizeof seed);
  std::vector<mtrr_oracle::Request> requests;
  for (size_t at = kSeedBytes; at + kRequestBytes <= size && requests.size() < kMaxRequests;
       at += kRequestBytes)
    requests.push_back(Decode(data + at));
  std::mt19937_64 random(seed);
  mtrr_property::Sequence s;
  s.board = mtrr_property::RandomBoard(random, kProcessors);
  size_t next = 0;
  s.next = [&](const mtrr_oracle::IntendedMap&) -> std::optional<mtrr_oracle::Request> {
    if (next == requests.size()) return std::nullopt;
    return requests[next++];
  };
  const mtrr_property::Outcome o = mtrr_property::RunSequence(s);
  if (!o.violations.empty()) {
    std::fprintf(stderr, "layout seed %llu, board %s\n", static_cast<unsigned long long>(seed),
                 s.board.dump().c_str());
    for (const std::string& line : o.log) std::fprintf(stderr, "  %s\n", line.c_str());
    for (const std::string& v : o.violations) std::fprintf(stderr, "violation: %s\n", v.c_str());
    std::abort();
  }
  return 0;
}
