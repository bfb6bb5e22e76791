// Host time of one variable-path decision (building the write-back and
// uncached lists and emitting the pairs) on layouts as firmware leaves
// them, run natively on the driver's engine: each iteration restores the
// loaded descriptors (eight stores) and lays out one request.
#include <benchmark/benchmark.h>

#include <cstring>

#include "mtrr/mtrr_image.h"
#include "mtrr/variable_mtrr_engine.h"

namespace {

constexpr uint64_t kGb = 1ULL << 30;
constexpr uint64_t kMb = 1ULL << 20;
constexpr uint8_t kAddressBits = 48;

struct Block {
  uint64_t base, size;
  uint8_t type;
};

struct LayoutCase {
  const char* name;
  Block loaded[mtrr::kVariableMtrrPairCount];
  uint32_t count;
  uint64_t start, end;
  uint8_t type;
};

const LayoutCase kCases[] = {
    // Straight pairs below and above 4 GB; a reserved window below TOM.
    {"straight_uc_window",
     {{0, 2 * kGb, mtrr::kTypeWriteBack},
      {2 * kGb, kGb, mtrr::kTypeWriteBack},
      {4 * kGb, 4 * kGb, mtrr::kTypeWriteBack},
      {8 * kGb, kGb, mtrr::kTypeWriteBack}},
     4,
     3 * kGb - 16 * kMb,
     3 * kGb,
     mtrr::kTypeUncached},
    // One enclosing block with the PCI hole punched out; a window below it.
    {"enclosing_uc_window",
     {{0, 16 * kGb, mtrr::kTypeWriteBack}, {3 * kGb, kGb, mtrr::kTypeUncached}},
     2,
     2 * kGb,
     2 * kGb + 16 * kMb,
     mtrr::kTypeUncached},
    // Write-back re-added over an earlier UC window.
    {"writeback_readd",
     {{0, 16 * kGb, mtrr::kTypeWriteBack},
      {3 * kGb, kGb, mtrr::kTypeUncached},
      {9 * kGb - 16 * kMb, 16 * kMb, mtrr::kTypeUncached}},
     3,
     9 * kGb - 16 * kMb,
     9 * kGb,
     mtrr::kTypeWriteBack},
    // A request from 1 MB up: the low-memory layout.
    {"from_one_megabyte",
     {{0, 2 * kGb, mtrr::kTypeWriteBack}, {2 * kGb, kGb, mtrr::kTypeWriteBack}},
     2,
     0,
     0xE0000000,
     mtrr::kTypeWriteBack},
    // Eight small windows: the layout needs a ninth pair and is refused.
    {"exhausted",
     {{0, 4 * kGb, mtrr::kTypeWriteBack},
      {kGb + 0x1000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0x3000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0x5000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0x7000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0x9000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0xB000, 0x1000, mtrr::kTypeUncached},
      {kGb + 0xD000, 0x1000, mtrr::kTypeUncached}},
     8,
     kGb + 0xF000,
     kGb + 0x10000,
     mtrr::kTypeUncached},
};

void VariableLayout(benchmark::State& state) {
  const LayoutCase& c = kCases[state.range(0)];
  state.SetLabel(c.name);
  VARIABLE_MTRR_DESCRIPTOR loaded[mtrr::kVariableMtrrPairCount] = {};
  for (uint32_t i = 0; i < c.count; ++i)
    loaded[i] = {c.loaded[i].base, c.loaded[i].base + c.loaded[i].size, c.loaded[i].type, 1};
  mPhysicalAddressBits = kAddressBits;
  mPhysicalAddressMask = mtrr::PhysicalAddressMask(kAddressBits);
  mTom2WriteBack = 0;
  EFI_STATUS status = EFI_SUCCESS;
  for (auto _ : state) {
    std::memcpy(mVariableMtrrs, loaded, sizeof loaded);
    status = LayOutVariableMtrrs(c.start, c.end, c.type);
    benchmark::DoNotOptimize(status);
    benchmark::DoNotOptimize(mVariableMtrrs);
  }
  state.counters["refused"] = status == EFI_SUCCESS ? 0 : 1;
}
BENCHMARK(VariableLayout)
    ->ArgName("layout")
    ->DenseRange(0, std::size(kCases) - 1)
    ->Unit(benchmark::kNanosecond);

}  // namespace
