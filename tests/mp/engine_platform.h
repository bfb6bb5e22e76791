// A board for the start-up and dispatch-engine tests: processors by APIC
// ID with the BSP's core count, the simulated firmware behind the driver's
// tables, the driver's GDT loaded on the BSP, low memory preloaded with a
// pattern, and the driver's native code registered with the machine.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "interrupts/gdt.h"
#include "mp/ap_mailbox.h"
#include "mp/core_count.h"
#include "mp/x64/ap_layout.h"
#include "platform/firmware_tables.h"
#include "platform/processor_family.h"
#include "sim/devices/board_devices.h"
#include "sim/firmware/firmware.h"
#include "sim/machine/machine.h"
#include "sim/memory/arena.h"
#include "sim/memory/image_reload.h"
#include "sim/scenario/driver_interrupts.h"
#include "tests/mp/ap_startup_rig.h"
#include "tests/sim/machine/machine_fixtures.h"

namespace engine_test {

inline constexpr uint32_t kFamily17hSignature = 0x00800F11;
inline constexpr uint32_t kSmiLocatingIndex = 0x13B102E0;  // reads 0: no semaphore block
inline constexpr uint64_t kTopOfMemory = 0x80000000;
inline constexpr uint64_t kPsPerUs = 1'000'000;

struct Board {
  Board(std::vector<uint8_t> ids, int bspProcessor = 0, int coreCount = -1)
      : apicIds(std::move(ids)), bsp(bspProcessor), counted(coreCount) {}
  Board& Silent(int processor) {
    silent.push_back(processor);
    return *this;
  }
  Board& Late(int processor, uint64_t us) {
    late.emplace_back(processor, us);
    return *this;
  }
  Board& Seed(uint64_t s) {
    seed = s;
    return *this;
  }
  Board& Trace() {
    trace = true;
    return *this;
  }
  Board& SmiByte(uint8_t initial) {
    smiByte = initial;
    return *this;
  }

  std::vector<uint8_t> apicIds;  // by machine processor index
  int bsp = 0;
  int counted = -1;                            // the BSP's core count; -1: the number of processors
  std::vector<int> silent;                     // processors that never answer
  std::vector<std::pair<int, uint64_t>> late;  // processor, start-up delay in us
  uint64_t seed = 1;
  uint8_t smiByte = 0;  // the SMI-disable byte at reset
  bool trace = false;   // the machine records every seam access
};

// The low-memory pattern every wake must leave behind.
inline uint8_t PatternAt(uint64_t address) {
  return static_cast<uint8_t>(0x5A ^ (address * 7));
}

class EnginePlatform {
 public:
  explicit EnginePlatform(const Board& b, sim::fw::FirmwareConfig fw = {}) : machine_(Config(b)) {
    sim::RestoreDriverData();
    sim::Processor& bsp = machine_.bsp();
    const int counted = b.counted >= 0 ? b.counted : static_cast<int>(b.apicIds.size());
    bsp.cpuid.Set(family::kCpuidExtendedSignature, {kFamily17hSignature, 0, 0, 0});
    bsp.cpuid.Set(mp::kCpuidAddressSizes, {0, 0, static_cast<uint32_t>(counted - 1), 0});
    bsp.msrs.Define(msr::TopOfMemory::kNumber, kTopOfMemory);
    machine_.devices().internal.Set(kSmiLocatingIndex, 0);
    for (uint64_t a = 0; a < AP_MAILBOX_SIZE; ++a) machine_.low_memory().Write<uint8_t>(a, PatternAt(a));
    for (uint64_t a = AP_TRAMPOLINE_BASE; a < AP_TRAMPOLINE_BASE + AP_TRAMPOLINE_LENGTH; ++a)
      machine_.low_memory().Write<uint8_t>(a, PatternAt(a));
    sim::scenario::RegisterDriverInterruptHandlers(machine_);
    firmware_ = std::make_unique<sim::fw::Firmware>(machine_, std::move(fw));
    EFI_SYSTEM_TABLE* st = firmware_->system_table();
    mDriverTables = {firmware_->image_handle(), st, st->BootServices, st->RuntimeServices};
    auto* gdt = static_cast<uint64_t*>(sim::Arena::Get().AllocatePool(gdt::kTemplateSize));
    std::memcpy(gdt, GdtTemplate, gdt::kTemplateSize);
    gdtr_ = {gdt::kLimit, reinterpret_cast<uint64_t>(gdt)};
  }
  ~EnginePlatform() { firmware_.reset(); }

  // Runs `body` on the BSP as the firmware runs a driver: the driver's GDT
  // loaded, interrupts on.
  sim::RunResult Run(const std::function<void()>& body) {
    machine_.bsp().system.interruptFlag = true;
    return machine_.Run([&] {
      cpu::LoadGdtr(&gdtr_);
      body();
    });
  }
  // The run must complete.
  void OnBsp(const std::function<void()>& body) {
    const sim::RunResult r = Run(body);
    ASSERT_EQ(r.end, sim::RunEnd::kCompleted) << (r.fault ? r.fault->detail : "") << r.waits;
  }

  // Whether low memory holds the pattern again.
  bool LowMemoryRestored() {
    for (uint64_t a = 0; a < AP_MAILBOX_SIZE; ++a) {
      if (machine_.low_memory().Read<uint8_t>(a) != PatternAt(a)) return false;
    }
    for (uint64_t a = AP_TRAMPOLINE_BASE; a < AP_TRAMPOLINE_BASE + AP_TRAMPOLINE_LENGTH; ++a) {
      if (machine_.low_memory().Read<uint8_t>(a) != PatternAt(a)) return false;
    }
    return true;
  }

  sim::Machine& machine() { return machine_; }
  sim::fw::Firmware& firmware() { return *firmware_; }
  EFI_BOOT_SERVICES* bs() { return firmware_->system_table()->BootServices; }

 private:
  static sim::MachineConfig Config(const Board& b) {
    sim::MachineConfig config = testing_support::Processors(b.apicIds, b.bsp);
    config.seed = b.seed;
    config.devices.smi.initialByte = b.smiByte;
    config.trace = b.trace;
    for (int i : b.silent) config.processors[i].answers = false;
    for (const auto& [i, us] : b.late) config.processors[i].sipiDelayPs = us * kPsPerUs;
    return config;
  }

  sim::Machine machine_;
  std::unique_ptr<sim::fw::Firmware> firmware_;
  cpu::DescriptorTablePointer gdtr_{};
};

// Clears the records of mp_test::RecordRun.
inline void ClearRuns() {
  for (auto& run : mp_test::gRuns) run = mp_test::ProcedureRun{};
}

// The machine processor index whose APIC ID is `apicId`.
inline int ProcessorWithApicId(const Board& b, uint8_t apicId) {
  for (size_t i = 0; i < b.apicIds.size(); ++i) {
    if (b.apicIds[i] == apicId) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace engine_test
