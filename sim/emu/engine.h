// One x86 emulator engine per simulated processor. It executes the driver's
// real machine code (start-up trampoline, AP entry routines, halt loop,
// interrupt stubs and the shared interrupt entry) over the simulation's own
// memory, and stops whenever the code reaches native code, halts, faults or
// uses up its instruction slice. It never runs native code inside one of its
// callbacks: the machine does that after Run() returns.
//
// Engines keep no shared state: each is used by one host thread at a time.
// Locked instructions are atomic within one engine only, so engines over
// the same memory on different threads must not run at the same time.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/cpu.h"
#include "sim/cpu/arch_registers.h"

namespace sim::emu {

// A range of simulated physical memory backed by host memory at `host`
// (page-aligned address, size and host pointer), identity-mapped. The
// project's machine code is one such region (sim/emu/code_section.h).
// Addresses no region or MMIO range covers are native code.
struct Region {
  uint64_t address;
  uint64_t size;
  void* host;
  bool writable;
  bool executable;
};

// A range answered by the host's MmioRead/MmioWrite (local APIC page, ...).
struct MmioRange {
  uint64_t address;
  uint64_t size;
};

// What emulated code reaches outside its memory. Called from inside the
// emulator (port I/O, CPUID, MMIO) or between its runs (MSRs); never allowed
// to switch execution contexts. Widths are in bytes.
class EngineHost {
 public:
  virtual ~EngineHost() = default;
  virtual uint32_t PortIn(uint16_t port, unsigned width) = 0;
  virtual void PortOut(uint16_t port, unsigned width, uint32_t value) = 0;
  virtual cpu::CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf) = 0;
  // false: the MSR is not implemented and the instruction raises #GP(0).
  // EFER reads are answered by the engine (it has LMA as the processor sets
  // it); EFER writes reach the host and then the engine's own EFER.
  virtual bool ReadMsr(uint32_t msr, uint64_t* value) = 0;
  virtual bool WriteMsr(uint32_t msr, uint64_t value) = 0;
  virtual uint64_t MmioRead(uint64_t address, unsigned width) = 0;
  virtual void MmioWrite(uint64_t address, unsigned width, uint64_t value) = 0;
};

struct GeneralRegisters {
  uint64_t rax, rbx, rcx, rdx, rsi, rdi, rbp, rsp;
  uint64_t r8, r9, r10, r11, r12, r13, r14, r15;
  uint64_t rip, rflags;
  bool operator==(const GeneralRegisters&) const = default;
};

// One of XMM0-XMM15, low quadword first.
struct VectorRegister {
  uint64_t low, high;
  bool operator==(const VectorRegister&) const = default;
};
inline constexpr unsigned kVectorRegisterCount = 16;

enum class StopKind {
  kHalted,      // executed HLT; rip is past it
  kNativeCall,  // fetch from an address no mapping covers: rip is the target,
                // the return address (if it was a call) is at [rsp]
  kSliceEnd,    // the instruction budget ran out
  kUntil,       // reached the `until` address (before executing there)
  kRevisit,     // reached the `revisit` address again, after at least one
                // instruction (before executing there)
  kException,   // an exception the code raised and no gate took; see
                // vector/errorCode
  kError,       // the emulator refused (unmapped data access, ...)
};

// The data accesses of one Run, for the machine's spin detection: recorded
// while set_record_footprint(true), else never quiet.
struct Footprint {
  static constexpr unsigned kMaxReads = 8;
  struct Read {
    uint64_t address;
    unsigned width;  // bytes
    uint64_t value;  // as read
  };
  Read reads[kMaxReads] = {};
  unsigned readCount = 0;  // distinct (address, width) pairs read
  // False once the run did anything that a run from the same registers over
  // the same values of `reads` might not repeat, or that others may see: a
  // store that changed memory, a port, MMIO or MSR access, an exception
  // delivered, a location read with two values, a read wider than 8 bytes
  // or outside plain memory, or more distinct locations than kMaxReads.
  bool quiet = true;
  // Linear addresses of the instructions the run executed.
  uint64_t lowestAddress = ~uint64_t{0};
  uint64_t highestAddress = 0;
};

struct Stop {
  StopKind kind;
  uint64_t rip = 0;  // RIP as the processor holds it (IP in real mode)
  // The linear address of the next instruction for kSliceEnd, kUntil and
  // kRevisit (what `revisit` is compared with).
  uint64_t linearAddress = 0;
  Footprint footprint;
  int vector = -1;
  // Empty for vectors without one, and when the emulator raised the
  // exception without reporting its code (the detail says so).
  std::optional<uint32_t> errorCode;
  std::string detail;
  uint64_t instructions = 0;  // executed during this Run
};

class Engine {
 public:
  Engine(EngineHost& host, std::span<const Region> memory, std::span<const MmioRange> mmio);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Puts the engine into real mode at CS = vector << 8, IP 0 (physical
  // vector x 0x1000), with `state`'s control registers (INIT values).
  // `state.system.interruptFlag` is not used here: IF lives in RFLAGS, which the
  // general registers carry.
  void StartAtStartupVector(uint8_t vector, const ArchRegisters& state);
  // Puts the engine into 64-bit mode with `state` (for interrupt delivery and
  // code entered from native code); IF as for StartAtStartupVector.
  void EnterLongMode(const ArchRegisters& state);
  // Drops what the engine translated from [address, address + size). The
  // engine sees writes emulated code makes, not those of native code: call it
  // after native code rewrites machine code the engine may have run before.
  // StartAtStartupVector does it for the start-up vector's real-mode segment.
  void InvalidateCode(uint64_t address, uint64_t size);

  GeneralRegisters general() const;
  void set_general(const GeneralRegisters& registers);
  // XMM`index` (below kVectorRegisterCount).
  VectorRegister vector_register(unsigned index) const;
  void set_vector_register(unsigned index, const VectorRegister& value);
  // The processor's system registers as emulated code left them, IF from RFLAGS.
  ArchRegisters system() const;
  // The quadword at `address`; 0 when nothing is mapped there.
  uint64_t read_stack64(uint64_t address) const;

  // Runs at most `budget` instructions, or until the linear address of the
  // next instruction is `until` when non-zero, or is `revisit` (non-zero)
  // after at least one instruction. An exception raised in 64-bit mode with
  // a present gate for it (and a known error code) is delivered and the run
  // goes on; otherwise it ends the run.
  Stop Run(uint64_t budget, uint64_t until = 0, uint64_t revisit = 0);
  // Whether runs record their data accesses in Stop::footprint (off by
  // default: the records read memory other host threads may be writing).
  void set_record_footprint(bool on);
  // Whether runs show their data accesses to ThreadSanitizer
  // (sim/exec/sanitizer.h: san::EmulatedLoad/EmulatedStore); the threaded
  // mode's engines do, so that orderings through emulated code are seen.
  void set_annotate_accesses(bool on);
  // After a kNativeCall stop for a call: pops the return address into RIP
  // and sets RAX to the native function's result.
  void ReturnFromNativeCall(uint64_t rax);
  // Delivers `vector` through the 64-bit IDT at the engine's IDTR: pushes
  // SS, RSP, RFLAGS, CS, RIP (and the error code when given) on the current
  // stack aligned to 16, clears TF/NT/RF (and IF through an interrupt gate),
  // continues at the gate's target. false, with nothing changed, when not in
  // 64-bit mode, when the IDT does not reach the gate, when the gate is not a
  // present 64-bit interrupt or trap gate, or when it names an interrupt stack
  // table entry (not modelled).
  bool DeliverInterrupt(uint8_t vector, std::optional<uint32_t> errorCode);

  // The engine's private state (sim/emu/engine_impl.h); named here so that
  // its Unicorn callbacks can reach it.
  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace sim::emu
