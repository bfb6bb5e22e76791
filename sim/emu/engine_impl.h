// The engine's private state, shared by its parts: the Unicorn instance and
// its mappings (engine.cpp), the run loop (run.cpp), the callbacks that watch
// execution (hooks.cpp), the mode entries (modes.cpp) and interrupt delivery
// (delivery.cpp).
#pragma once

#include <unicorn/unicorn.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/emu/engine.h"

namespace sim::emu {

inline Stop MakeStop(StopKind kind, uint64_t rip = 0, std::string detail = {}) {
  Stop stop;
  stop.kind = kind;
  stop.rip = rip;
  stop.detail = std::move(detail);
  return stop;
}

// An exception raised while Unicorn ran, delivered or reported once it has
// returned.
struct PendingException {
  uint8_t vector;
  std::optional<uint32_t> errorCode;
  bool errorCodeUnknown = false;  // raised by the emulator, which does not say
  std::string cause;
};

// An MSR instruction seen before it executed; served once Unicorn has
// returned, then skipped.
struct PendingMsr {
  bool write;
  uint64_t address;
};

// What the callbacks learn during one Run.
struct RunRecord {
  uint64_t budget = 0;
  uint64_t until = 0;
  uint64_t revisit = 0;
  uint64_t stopAddress = 0;  // the next instruction's linear address at a callback's stop
  Footprint footprint;
  uint64_t executed = 0;
  uint64_t lastAddress = 0;  // linear address of the last instruction started
  bool lastWasHalt = false;
  std::optional<Stop> stop;  // a stop a callback decided
  std::optional<PendingException> exception;
  std::optional<PendingMsr> msr;
  std::string memoryFault;  // the last invalid memory access Unicorn reported
};

// One memory-mapped window; Unicorn passes it back to the callbacks.
struct MmioWindow {
  struct Engine::Impl* engine;
  uint64_t base;
};

struct Engine::Impl {
  Impl(EngineHost& h, std::span<const Region> regions, std::span<const MmioRange> ranges);
  ~Impl();

  // --- registers (engine.cpp) ---
  uint64_t Read(uc_x86_reg reg) const;
  void Write(uc_x86_reg reg, uint64_t value);
  uint16_t ReadSelector(uc_x86_reg reg) const;
  void WriteSelector(uc_x86_reg reg, uint16_t value);
  cpu::DescriptorTablePointer ReadTable(uc_x86_reg reg) const;
  void WriteTable(uc_x86_reg reg, const cpu::DescriptorTablePointer& table);
  uint64_t ReadEmulatorMsr(uint32_t msr) const;
  void WriteEmulatorMsr(uint32_t msr, uint64_t value);
  // EFER as software reads it: the kept bits with the emulator's LMA.
  uint64_t CurrentEfer() const;
  bool LongModeActive() const;
  bool ReadMemory(uint64_t address, void* bytes, size_t length) const;
  bool WriteMemory(uint64_t address, const void* bytes, size_t length);
  // Instruction bytes at a linear address, from the host backing when a
  // region covers them.
  bool ReadCode(uint64_t address, uint8_t* bytes, size_t length) const;
  void SetFloatingPointDefaults();
  void InvalidateCode(uint64_t address, uint64_t size);

  // --- callbacks (hooks.cpp) ---
  void InstallHooks();
  void MapMmio(const MmioRange& range, MmioWindow& window);
  // Ends the current uc_emu_start before the instruction at `address` executes.
  void StopHere(StopKind kind, uint64_t address);
  // The footprint's notes of a data read or write (hooks.cpp).
  void NoteRead(uint64_t address, int size);
  void NoteWrite(uint64_t address, int size, int64_t value);
  // Something the footprint cannot account for happened.
  void Unquiet() { run.footprint.quiet = false; }
  // The host bytes behind [address, address + length) of a region, or null.
  const uint8_t* HostBytes(uint64_t address, size_t length) const;
  // The same for a writable region only (a store the guest may make there).
  uint8_t* WritableHostBytes(uint64_t address, size_t length) const;

  // --- running (run.cpp) ---
  Stop Finish(Stop stop);
  Stop ExceptionStop(const PendingException& exception);
  // Serves the pending MSR access; false when it raised #GP instead.
  bool ServeMsr(const PendingMsr& access);
  bool TryDeliver(const PendingException& exception);

  // --- modes (modes.cpp) ---
  uc_context* RealModeContext(uint8_t vector);
  void ApplyArchRegisters(const ArchRegisters& state);

  // --- delivery (delivery.cpp) ---
  bool Deliver(uint8_t vector, std::optional<uint32_t> errorCode);

  EngineHost& host;
  uc_engine* uc = nullptr;
  std::vector<Region> memory;
  std::vector<MmioWindow> mmio;  // sized once: Unicorn holds pointers into it
  std::vector<uc_hook> hooks;
  uc_context* longModeContext = nullptr;            // the engine's own 64-bit state at open
  std::map<uint8_t, uc_context*> realModeContexts;  // by start-up vector
  // EFER as software sees it: the emulator keeps only the bits its own
  // processor model has (LME, LMA), so the others are kept here.
  uint64_t efer = 0;
  RunRecord run;
  bool recordFootprint = false;
  bool annotateAccesses = false;
  // A stop found outside a run (a native call with no return address), given
  // by the next Run.
  std::optional<Stop> deferredStop;
};

// Fails the process with a message: a refusal by the emulator of something
// the engine relies on (register access, mapping) is a bug in the engine.
[[noreturn]] void EngineBug(const char* what, uc_err error);
inline void Check(uc_err error, const char* what) {
  if (error != UC_ERR_OK) EngineBug(what, error);
}

}  // namespace sim::emu
