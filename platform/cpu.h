// The processor seam: every processor, port, memory-mapped and shared-memory
// access of the driver goes through these primitives, which act on the
// processor that calls them. platform/x64/ implements them with instructions
// for the image; sim/ implements them against the simulated processor that is
// running. The choice is made at link time.
#pragma once

#include "platform/base/calling_convention.h"
#include "platform/base/types.h"

namespace cpu {

struct CpuidRegisters {
  uint32_t eax;
  uint32_t ebx;
  uint32_t ecx;
  uint32_t edx;
};

// The pseudo-descriptor that LGDT/LIDT take and SGDT stores: 16-bit limit,
// 64-bit base, packed.
struct __attribute__((packed)) DescriptorTablePointer {
  uint16_t limit;
  uint64_t base;
};
static_assert(sizeof(DescriptorTablePointer) == 10, "pseudo-descriptor is 10 bytes");

// --- model-specific registers and CPUID ---
uint64_t ReadMsr(uint32_t msr);
void WriteMsr(uint32_t msr, uint64_t value);
// CPUID of `leaf`; the sub-leaf is taken from *ecx when ecx is given (0 when
// not). Each output pointer may be null.
void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx);
inline CpuidRegisters Cpuid(uint32_t leaf, uint32_t subleaf = 0) {
  CpuidRegisters r{0, 0, subleaf, 0};
  Cpuid(leaf, &r.eax, &r.ebx, &r.ecx, &r.edx);
  return r;
}
// CPUID with EAX, EBX and SI preset; returns SI as it stands afterwards. All
// other general registers are preserved. A physical processor never writes
// SI, so it comes back as it went in.
uint16_t CpuidPresetSi(uint32_t eax, uint32_t ebx, uint16_t si);

// --- control registers ---
uint64_t ReadCr0();
void WriteCr0(uint64_t value);
uint64_t ReadCr3();
uint64_t ReadCr4();
void WriteCr4(uint64_t value);
// FNINIT, x87 control word 0x037F, CR4.OSFXSR, MXCSR 0x1F80.
void InitializeFloatingPoint();
// Flushes the calling processor's TLBs, global translations included.
void FlushTlb();

// --- interrupt flag, halting, cache and pause ---
void EnableInterrupts();
void DisableInterrupts();
// RFLAGS.IF as 0 or 1.
uint32_t GetInterruptState();
[[noreturn]] void DisableInterruptsAndHaltForever();
[[noreturn]] void SpinForever();
void WriteBackInvalidateCaches();
void Pause();
uint64_t ReadTsc();

// --- descriptor tables ---
void LoadGdtr(const DescriptorTablePointer* gdtr);
void StoreGdtr(DescriptorTablePointer* gdtr);
void LoadIdtr(const DescriptorTablePointer* idtr);
uint16_t ReadCs();

// --- port I/O ---
uint8_t In8(uint16_t port);
void Out8(uint16_t port, uint8_t value);
void Out16(uint16_t port, uint16_t value);
uint32_t In32(uint16_t port);
void Out32(uint16_t port, uint32_t value);

// --- memory-mapped I/O at a physical address ---
uint8_t MmioRead8(uint64_t address);
void MmioWrite8(uint64_t address, uint8_t value);
uint32_t MmioRead32(uint64_t address);
void MmioWrite32(uint64_t address, uint32_t value);

// --- fixed physical memory (the low megabyte borrowed during AP start-up) ---
uint8_t ReadPhysical8(uint64_t address);
uint32_t ReadPhysical32(uint64_t address);
uint64_t ReadPhysical64(uint64_t address);
void WritePhysical8(uint64_t address, uint8_t value);
void WritePhysical32(uint64_t address, uint32_t value);
void WritePhysical64(uint64_t address, uint64_t value);
void CopyToPhysical(uint64_t address, const void* source, uint32_t length);
void CopyFromPhysical(void* destination, uint64_t address, uint32_t length);

// --- memory shared between processors ---
// Loads are acquire, stores release; exchanges and locked increments and
// decrements are full barriers, as the x86 instructions are.
uint8_t SharedLoad8(const volatile uint8_t* location);
uint32_t SharedLoad32(const volatile uint32_t* location);
uint64_t SharedLoad64(const volatile uint64_t* location);
void SharedStore8(volatile uint8_t* location, uint8_t value);
void SharedStore32(volatile uint32_t* location, uint32_t value);
void SharedStore64(volatile uint64_t* location, uint64_t value);
uint8_t SharedExchange8(volatile uint8_t* location, uint8_t value);
uint64_t SharedExchange64(volatile uint64_t* location, uint64_t value);
void LockedIncrement8(volatile uint8_t* location);
void LockedIncrement32(volatile uint32_t* location);
void LockedDecrement8(volatile uint8_t* location);

// --- execution contexts ---
// Parks the calling processor in the halt-loop code at `haltLoop` (interrupts
// off, halt, jump back); only INIT brings it out.
[[noreturn]] void ParkInHaltLoop(uint64_t haltLoop);
// One side of a role exchange between two processors: publishes the calling
// execution context in *publish (non-zero), waits until *take is non-zero and
// continues the execution context found there on this processor. Returns when
// the other side's exchange resumes this context, on the other processor.
// Processor state (flags, control registers, MSRs, APIC) stays with each
// processor; only the execution context moves.
void ExchangeExecutionContext(volatile uint64_t* publish, volatile uint64_t* take);

}  // namespace cpu
