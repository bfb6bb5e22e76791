// A machine for the MTRR request and commit tests: processors started by the
// driver's own start-up, each with the MTRR MSRs, SYSCFG and the default-type
// register of a family-17h board, the address-size leaf reporting a chosen
// width, and helpers that read the MSR and CR0 history of a run back.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "lib/library_tables.h"
#include "mp/dispatch.h"
#include "mp/startup.h"
#include "mtrr/memory_attributes.h"
#include "mtrr/mtrr_registers.h"
#include "sim/board/default_msrs.h"
#include "sim/firmware/platform/platform_protocols.h"
#include "tests/mp/engine_platform.h"

namespace mtrr_test {

inline constexpr uint8_t kFamily17h = 0x17;
inline constexpr uint32_t kTom2Msr = mtrr::TopOfMemory2::kNumber;

// Every MSR the request path may touch.
inline bool IsMtrrPathMsr(uint32_t msr) {
  if (msr >= mtrr::kVariableMtrrFirstBase &&
      msr < mtrr::kVariableMtrrFirstBase + 2 * mtrr::kVariableMtrrPairCount)
    return true;
  for (uint32_t fixed : msr::kFixedRangeMtrrs) {
    if (msr == fixed) return true;
  }
  return msr == mtrr::MtrrDefType::kNumber || msr == mtrr::Syscfg::kNumber || msr == kTom2Msr;
}

inline sim::fw::FirmwareConfig WithDebugProtocol() {
  sim::fw::FirmwareConfig config;
  config.protocols.debugPrint = true;
  return config;
}

// One MSR or CR0 write of the trace.
struct TracedWrite {
  uint64_t clock;
  int processor;
  bool cr0;  // else an MSR write
  uint32_t msr;
  uint64_t value;
};

inline std::vector<TracedWrite> TracedWrites(const std::vector<std::string>& trace) {
  std::vector<TracedWrite> writes;
  for (const std::string& line : trace) {
    unsigned long long clock = 0;
    int processor = 0;
    unsigned msr = 0;
    unsigned long long value = 0;
    if (std::sscanf(line.c_str(), "%llu cpu%d wrmsr 0x%x <- 0x%llx", &clock, &processor, &msr, &value) == 4) {
      writes.push_back({clock, processor, false, msr, value});
    } else if (std::sscanf(line.c_str(), "%llu cpu%d cr0 <- 0x%llx", &clock, &processor, &value) == 3) {
      writes.push_back({clock, processor, true, 0, value});
    }
  }
  return writes;
}

struct RigOptions {
  std::vector<uint8_t> apicIds{0, 1, 2, 3};
  uint8_t addressBits = 48;  // CPUID 80000008h EAX bits 7:0; 0: the leaf is absent
  bool trace = false;
};

class CommitRig {
 public:
  explicit CommitRig(const RigOptions& o = {})
      : board_(MakeBoard(o)),
        platform_(board_, WithDebugProtocol()),
        addressBits_(o.addressBits != 0 ? o.addressBits : mtrr::kDefaultPhysicalAddressBits) {
    sim::Machine& m = platform_.machine();
    for (size_t i = 0; i < o.apicIds.size(); ++i) {
      sim::Processor& p = m.processor(static_cast<int>(i));
      for (const auto& [msr, value] : sim::board::DefaultMsrs(kFamily17h, p.apic_id() == 0)) {
        if (IsMtrrPathMsr(msr)) p.msrs.Define(msr, value);
      }
      if (o.addressBits != 0) {
        p.cpuid.Set(mtrr::kCpuidHighestExtendedLeaf, {mp::kCpuidAddressSizes, 0, 0, 0});
        const uint32_t counted = static_cast<uint32_t>(o.apicIds.size() - 1);
        p.cpuid.Set(mp::kCpuidAddressSizes, {o.addressBits, 0, counted, 0});
      }
    }
  }

  // Every processor of the machine, the BSP first.
  void DefineOnAll(uint32_t msr, uint64_t value) {
    for (int i = 0; i < ProcessorCount(); ++i) Define(i, msr, value);
  }
  void Define(int processor, uint32_t msr, uint64_t value) {
    platform_.machine().processor(processor).msrs.Define(msr, value);
  }
  uint64_t Msr(int processor, uint32_t msr) {
    return *platform_.machine().processor(processor).msrs.Peek(msr);
  }
  // The MTRR-path MSRs of a processor.
  std::map<uint32_t, uint64_t> MtrrState(int processor) {
    std::map<uint32_t, uint64_t> state;
    for (const auto& [msr, value] : platform_.machine().processor(processor).msrs.values()) {
      if (IsMtrrPathMsr(msr)) state[msr] = value;
    }
    return state;
  }
  // The memory type processor `p` gives `address` by its MSRs, as the
  // hardware decodes them: nothing but UC with MTRRs off; the fixed byte
  // below 1 MB with fixed ranges on; the pairs that match over the address
  // width, UC over every other type and WT over WB; else WB inside the
  // window up to TOM2 that SYSCFG bits 21-22 make write-back, else the
  // default type.
  uint8_t EffectiveType(int p, uint64_t address) {
    const mtrr::MtrrDefType def(Msr(p, mtrr::MtrrDefType::kNumber));
    if (!def.enable()) return mtrr::kTypeUncached;
    if (address < mtrr::kFixedRangeEnd && def.fixed_enable()) return FixedByteType(p, address);
    const uint64_t widthMask = mtrr::PhysicalAddressMask(addressBits_);
    bool any = false, uc = false, wt = false;
    uint8_t matched = 0;
    for (uint32_t i = 0; i < mtrr::kVariableMtrrPairCount; ++i) {
      const uint64_t base = Msr(p, mtrr::kVariableMtrrFirstBase + 2 * i);
      const uint64_t mask = Msr(p, mtrr::kVariableMtrrFirstBase + 2 * i + 1);
      if (!mtrr::VariableMtrrMask(mask).valid()) continue;
      if ((address & mask & widthMask) != (base & mask & widthMask)) continue;
      const uint8_t type = static_cast<uint8_t>(mtrr::VariableMtrrBase(base).type());
      any = true;
      uc = uc || type == mtrr::kTypeUncached;
      wt = wt || type == mtrr::kTypeWriteThrough;
      matched = type;
    }
    if (uc) return mtrr::kTypeUncached;
    if (wt) return mtrr::kTypeWriteThrough;
    if (any) return matched;
    const mtrr::Syscfg syscfg(Msr(p, mtrr::Syscfg::kNumber));
    if (syscfg.tom2_enable() && syscfg.tom2_default_write_back() && address >= mtrr::kFourGb &&
        address < (Msr(p, kTom2Msr) & widthMask)) {
      return mtrr::kTypeWriteBack;
    }
    return static_cast<uint8_t>(def.type());
  }
  uint8_t FixedByteType(int p, uint64_t address) {
    uint32_t row = 0;
    while (row + 1 < mtrr::kFixedMtrrRowCount && kFixedRowBase[row + 1] <= address) ++row;
    const uint64_t byte = (address - kFixedRowBase[row]) / kFixedRowGranule[row];
    return static_cast<uint8_t>((Msr(p, msr::kFixedRangeMtrrs[row]) >> (byte * mtrr::kBitsPerByte)) &
                                mtrr::kFixedByteTypeMask);
  }

  int ProcessorCount() { return static_cast<int>(board_.apicIds.size()); }

  // Runs `body` on the BSP after the start-up has built the table and parked
  // the APs; the run must complete.
  void OnBsp(const std::function<void()>& body) {
    platform_.OnBsp([&] {
      RecordTables();
      BuildProcessorTable();
      ParkAllAps();
      body();
    });
  }
  // One request on the BSP after the start-up, through the driver's
  // member as a caller reaches it.
  EFI_STATUS Request(uint64_t base, uint64_t length, uint64_t attributes) {
    EFI_STATUS status = EFI_NOT_STARTED;
    OnBsp([&] { status = SetMemoryAttributes(nullptr, base, length, attributes); });
    return status;
  }
  // The MTRR writes (SYSCFG aside) of the run so far; needs the trace.
  std::vector<TracedWrite> MtrrWrites() {
    std::vector<TracedWrite> writes;
    for (const TracedWrite& w : TracedWrites(platform_.machine().trace())) {
      if (!w.cr0 && IsMtrrPathMsr(w.msr) && w.msr != mtrr::Syscfg::kNumber) writes.push_back(w);
    }
    return writes;
  }

  // Runs `body` on the BSP without the start-up: no processor table.
  void OnBspAlone(const std::function<void()>& body) {
    platform_.OnBsp([&] {
      RecordTables();
      body();
    });
  }

  const std::vector<sim::fw::PlatformProtocols::DebugLine>& DebugLines() {
    return platform_.firmware().Get<sim::fw::PlatformProtocols>().debug_lines();
  }
  engine_test::EnginePlatform& platform() { return platform_; }

 private:
  // The library tables the diagnostics use, as the constructor chain records them.
  void RecordTables() {
    RecordLibraryTables(platform_.firmware().image_handle(), platform_.firmware().system_table());
  }
  static engine_test::Board MakeBoard(const RigOptions& o) {
    engine_test::Board b(o.apicIds);
    b.trace = o.trace;
    return b;
  }

  static constexpr uint64_t kFixedRowBase[] = {0x00000, 0x80000, 0xA0000, 0xC0000, 0xC8000, 0xD0000,
                                               0xD8000, 0xE0000, 0xE8000, 0xF0000, 0xF8000};
  static constexpr uint64_t kFixedRowGranule[] = {0x10000, 0x4000, 0x4000, 0x1000, 0x1000, 0x1000,
                                                  0x1000,  0x1000, 0x1000, 0x1000, 0x1000};

  engine_test::Board board_;
  engine_test::EnginePlatform platform_;
  uint8_t addressBits_;
};

// The lockstep property over a trace: every MTRR write of any processor
// comes after every processor that writes MTRRs has turned its caches off,
// and before any of them turns its caches back on. Empty when it holds,
// else what broke it.
inline std::string LockstepBreach(const std::vector<std::string>& trace) {
  struct Span {
    uint64_t cachesOff = 0, firstWrite = UINT64_MAX, lastWrite = 0, cachesOn = UINT64_MAX;
    bool wrote = false;
  };
  std::map<int, Span> spans;
  for (const TracedWrite& w : TracedWrites(trace)) {
    Span& s = spans[w.processor];
    if (w.cr0) {
      const bool off = (w.value & mtrr::kCr0CachesOff) == mtrr::kCr0CachesOff;
      if (off && !s.wrote) s.cachesOff = w.clock;
      if (!off && s.wrote && s.cachesOn == UINT64_MAX) s.cachesOn = w.clock;
    } else if (IsMtrrPathMsr(w.msr) && w.msr != mtrr::Syscfg::kNumber) {
      s.wrote = true;
      if (w.clock < s.firstWrite) s.firstWrite = w.clock;
      s.lastWrite = w.clock;
    }
  }
  uint64_t latestOff = 0, earliestWrite = UINT64_MAX, latestWrite = 0, earliestOn = UINT64_MAX;
  int writers = 0;
  for (const auto& [processor, s] : spans) {
    if (!s.wrote) continue;
    ++writers;
    latestOff = std::max(latestOff, s.cachesOff);
    earliestWrite = std::min(earliestWrite, s.firstWrite);
    latestWrite = std::max(latestWrite, s.lastWrite);
    earliestOn = std::min(earliestOn, s.cachesOn);
  }
  if (writers == 0) return "no processor wrote an MTRR";
  char text[160];
  if (latestOff > earliestWrite) {
    std::snprintf(text, sizeof text, "an MTRR write at %llu ps while a processor had caches on until %llu ps",
                  static_cast<unsigned long long>(earliestWrite), static_cast<unsigned long long>(latestOff));
    return text;
  }
  if (earliestOn < latestWrite) {
    std::snprintf(text, sizeof text, "caches on at %llu ps before the last MTRR write at %llu ps",
                  static_cast<unsigned long long>(earliestOn), static_cast<unsigned long long>(latestWrite));
    return text;
  }
  return "";
}

}  // namespace mtrr_test
