// The processor seam for the host build: every primitive acts on the
// simulated processor whose context is running, is a scheduling point with
// its virtual-time cost, and shows in the trace.
#include <cstring>

#include "platform/control_registers.h"
#include "platform/cpu.h"
#include "sim/cpu/mtrr_activity.h"
#include "sim/exec/emulation_exclusion.h"
#include "sim/machine/seam_access.h"

namespace cpu {

namespace {

using sim::Machine;
using sim::Processor;
using sim::SeamOp;

// Carries out processor primitives on simulated state. Most open with Enter, which finds the
// running processor, charges the cost and passes a scheduling point; the primitive then acts on
// the Processor or through SeamAccess, and many add a trace line. Pause and the plain shared loads
// and stores go straight to SeamAccess instead. Physical, port and MMIO accesses share helpers
// that take a width or a type, and the sized public functions only wrap them. Direct writes to
// memory are made inside a NativeWriteScope.
struct Caller {
  Machine& m;
  sim::SeamAccess s;
  Processor& p;
};

// The processor is looked up before the scheduling point and the effect comes after it. Whatever
// other processors do at that point is therefore visible to the primitive, and they do not yet see
// its effect.
Caller Enter(uint64_t costPs, SeamOp op) {
  Machine& m = Machine::Current();
  Processor& p = m.CurrentProcessor();
  sim::SeamAccess s(m);
  s.Enter(p, costPs, op);
  return {m, s, p};
}

// For operations that SeamAccess carries out as a whole. Nothing is charged here, unlike in Enter.
sim::SeamAccess Seam() {
  return sim::SeamAccess(Machine::Current());
}

// Read from the current machine at each use, so the costs follow whichever machine is running.
const sim::Timing& Costs() {
  return Machine::Current().config().timing;
}

// uint64_t may be unsigned long on the host, while the %llx formats need unsigned long long.
unsigned long long U(uint64_t v) {
  return static_cast<unsigned long long>(v);
}

// One access of the full width, so a value stored atomically by another thread is not seen half
// written. The acquire order pairs with the release store in WritePhysical.
template <typename T>
T AtomicLoad(const volatile T* location) {
  return __atomic_load_n(location, __ATOMIC_ACQUIRE);
}

// The seam works with a wide integer and a byte width. The cast brings the result back to the size
// of T.
template <typename T>
T LoadShared(const volatile T* location) {
  return static_cast<T>(Seam().LoadShared(location, sizeof(T)));
}

template <typename T>
void StoreShared(volatile T* location, T value) {
  Seam().StoreShared(location, sizeof(T), value);
}

template <typename T>
T ReadPhysical(uint64_t address) {
  Caller c = Enter(Costs().physicalAccessPs, SeamOp::kLoad);
  uint8_t* bytes = c.m.PhysicalBytes(address, sizeof(T));
  // The lines below use the pointer without another test, so they rely on Fail not coming back.
  // The same holds for the other physical accesses.
  if (bytes == nullptr) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "physical read of %zu bytes at 0x%llx: no memory there",
             sizeof(T), U(address));
  }
  T value = AtomicLoad(reinterpret_cast<volatile T*>(bytes));
  c.m.Trace("phys-read%zu [0x%llx] -> 0x%llx", sizeof(T) * 8, U(address), U(value));
  // Reports the address and the value seen to the spin watch, which can then recognise a loop that
  // keeps reading the same value.
  c.s.NoteLoad(c.p, address, sizeof(T), value);
  return value;
}

template <typename T>
void WritePhysical(uint64_t address, T value) {
  Caller c = Enter(Costs().physicalAccessPs, SeamOp::kStore);
  uint8_t* bytes = c.m.PhysicalBytes(address, sizeof(T));
  if (bytes == nullptr) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "physical write of %zu bytes at 0x%llx: no memory there",
             sizeof(T), U(address));
  }
  // Has to precede the store, while memory still holds the old bytes.
  c.s.BeforePhysicalWrite(address, sizeof(T));
  {
    // The braces limit the exclusion to the store itself, so it has ended before the trace line is
    // written.
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    __atomic_store_n(reinterpret_cast<volatile T*>(bytes), value, __ATOMIC_RELEASE);
  }
  c.m.Trace("phys-write%zu [0x%llx] <- 0x%llx", sizeof(T) * 8, U(address), U(value));
}

// Width is in bytes and the messages show bits, so a width of 4 is traced as in32.
uint32_t PortIn(uint16_t port, unsigned width) {
  Caller c = Enter(Costs().portAccessPs, SeamOp::kOther);
  uint32_t value = 0;
  if (!c.s.PortIn(c.p, port, width, &value)) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "in%u from port 0x%x: no device", width * 8, port);
  }
  c.m.Trace("in%u 0x%x -> 0x%x", width * 8, port, value);
  // Runs once the value has been taken and traced, so anything it sets off comes after this read
  // in the trace.
  c.s.AfterDeviceAccess(c.p);
  return value;
}

void PortOut(uint16_t port, unsigned width, uint32_t value) {
  Caller c = Enter(Costs().portAccessPs, SeamOp::kStore);
  // Traced before the device gets the value, so the line stands ahead of whatever the write causes
  // and is there even if no device answers.
  c.m.Trace("out%u 0x%x <- 0x%x", width * 8, port, value);
  if (!c.s.PortOut(c.p, port, width, value)) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "out%u to port 0x%x: no device", width * 8, port);
  }
  c.s.AfterDeviceAccess(c.p);
}

// Follows the same path as PortIn, with a 64-bit address and value. The sized wrappers narrow the
// result.
uint64_t MmioRead(uint64_t address, unsigned width) {
  Caller c = Enter(Costs().mmioAccessPs, SeamOp::kOther);
  uint64_t value = 0;
  if (!c.s.MmioRead(c.p, address, width, &value)) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "mmio read%u at 0x%llx: nothing answers", width * 8,
             U(address));
  }
  c.m.Trace("mmio-read%u [0x%llx] -> 0x%llx", width * 8, U(address), U(value));
  c.s.AfterDeviceAccess(c.p);
  return value;
}

void MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  Caller c = Enter(Costs().mmioAccessPs, SeamOp::kStore);
  // As with ports, the write is traced first, so a write that nothing answers still shows before
  // the failure.
  c.m.Trace("mmio-write%u [0x%llx] <- 0x%llx", width * 8, U(address), U(value));
  if (!c.s.MmioWrite(c.p, address, width, value)) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "mmio write%u at 0x%llx: nothing answers", width * 8,
             U(address));
  }
  c.s.AfterDeviceAccess(c.p);
}

}  // namespace

uint64_t ReadMsr(uint32_t msr) {
  Caller c = Enter(Costs().msrAccessPs, SeamOp::kOther);
  uint64_t value = 0;
  // A refused access becomes a fault on the calling processor. The false marks it as a read, and
  // the 0 fills the value that only a write has.
  if (!c.s.ReadMsr(c.p, msr, &value)) c.s.FaultNativeMsrAccess(c.p, false, msr, 0);
  c.m.Trace("rdmsr 0x%x -> 0x%llx", msr, U(value));
  return value;
}

void WriteMsr(uint32_t msr, uint64_t value) {
  Caller c = Enter(Costs().msrAccessPs, SeamOp::kOther);
  // The trace line comes first, so a write that faults is still visible with its value.
  c.m.Trace("wrmsr 0x%x <- 0x%llx", msr, U(value));
  if (!c.s.WriteMsr(c.p, msr, value)) c.s.FaultNativeMsrAccess(c.p, true, msr, value);
}

void Cpuid(uint32_t leaf, uint32_t* eax, uint32_t* ebx, uint32_t* ecx, uint32_t* edx) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // ecx is both input and output: its value on entry selects the subleaf, so a caller that passes
  // it must set it first. Null means subleaf 0. It is read here because the result overwrites it
  // below.
  const uint32_t subleaf = ecx != nullptr ? *ecx : 0;
  CpuidRegisters r = c.p.cpuid.Query(leaf, subleaf);
  c.m.Trace("cpuid 0x%x.%u -> %08x %08x %08x %08x", leaf, subleaf, r.eax, r.ebx, r.ecx, r.edx);
  if (eax != nullptr) *eax = r.eax;
  if (ebx != nullptr) *ebx = r.ebx;
  if (ecx != nullptr) *ecx = r.ecx;
  if (edx != nullptr) *edx = r.edx;
}

uint16_t CpuidPresetSi(uint32_t eax, uint32_t ebx, uint16_t si) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Only a processor that intercepts the exact query writes SI.
  const uint16_t result = c.p.cpuid.SiAfterPresetQuery(eax, ebx, si);
  c.m.Trace("cpuid-si eax=0x%x ebx=0x%x si=0x%x -> si=0x%x", eax, ebx, si, result);
  return result;
}

// Charges time but adds no trace line of its own, as do the CR3 and CR4 reads.
uint64_t ReadCr0() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  return c.p.system.cr0;
}

void WriteCr0(uint64_t value) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  c.m.Trace("cr0 <- 0x%llx", U(value));
  // Must run before the assignment, because it needs both the old CR0 and the new one.
  sim::mtrr::NoteCr0Write(c.p, c.p.system.cr0, value);
  c.p.system.cr0 = value;
}

uint64_t ReadCr3() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  return c.p.system.cr3;
}

uint64_t ReadCr4() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  return c.p.system.cr4;
}

void WriteCr4(uint64_t value) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  c.m.Trace("cr4 <- 0x%llx", U(value));
  c.p.system.cr4 = value;
}

void InitializeFloatingPoint() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Sets only OSFXSR, the bit that enables SSE instructions on x86, and keeps the rest of CR4.
  c.p.system.cr4 = cr::Cr4(c.p.system.cr4).set_osfxsr(true).value();
  c.p.fpuInitialized = true;
  c.m.Trace("fpu-init");
}

void EnableInterrupts() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // The flag changes after the scheduling point in Enter, so that point still passes with the old
  // setting. DisableInterrupts works the same way.
  c.p.system.interruptFlag = true;
  c.m.Trace("sti");
}

void DisableInterrupts() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  c.p.system.interruptFlag = false;
  c.m.Trace("cli");
}

uint32_t GetInterruptState() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  return c.p.system.interruptFlag ? 1 : 0;
}

void DisableInterruptsAndHaltForever() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Cleared before the halt, so that maskable interrupts cannot wake the processor from it.
  c.p.system.interruptFlag = false;
  c.m.Trace("cli; hlt forever");
  c.s.HaltForever(c.p);
}

// Leaves the interrupt flag as it was, unlike the halt above, and is charged as a pause.
void SpinForever() {
  Caller c = Enter(Costs().pausePs, SeamOp::kOther);
  c.m.Trace("spin forever");
  c.s.SpinForever(c.p);
}

void WriteBackInvalidateCaches() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  c.m.Trace("wbinvd");
  // No processor field changes here. The flush is only reported, so that the MTRR tracking can
  // place it among the CR0 writes and TLB flushes.
  sim::mtrr::NoteWbinvd(c.p);
}

void FlushTlb() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  c.m.Trace("tlb-flush");
  sim::mtrr::NoteTlbFlush(c.p);
}

void Pause() {
  // Goes to the seam without Enter, so no cost is charged here.
  Seam().PauseHint();
}

uint64_t ReadTsc() {
  // Enters at zero cost but still passes the seam, so the counter is read after the scheduling
  // point.
  Caller c = Enter(0, SeamOp::kTsc);
  return c.s.ReadTsc(c.p);
}

void LoadGdtr(const DescriptorTablePointer* gdtr) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Copies only the base and limit, so the caller's structure may go away afterwards. The table
  // they describe is not copied and must stay in place.
  std::memcpy(&c.p.system.gdtr, gdtr, sizeof *gdtr);
  c.m.Trace("lgdt base=0x%llx limit=0x%x", U(c.p.system.gdtr.base), c.p.system.gdtr.limit);
}

void StoreGdtr(DescriptorTablePointer* gdtr) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Gives back the bytes last loaded, so storing and later reloading restores the same register.
  std::memcpy(gdtr, &c.p.system.gdtr, sizeof *gdtr);
}

void LoadIdtr(const DescriptorTablePointer* idtr) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // As with the GDT, only the pointer is taken. The entries are not looked at here.
  std::memcpy(&c.p.system.idtr, idtr, sizeof *idtr);
  c.m.Trace("lidt base=0x%llx limit=0x%x", U(c.p.system.idtr.base), c.p.system.idtr.limit);
}

uint16_t ReadCs() {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  return c.p.system.segments.cs;
}

uint8_t In8(uint16_t port) {
  // The helper returns 32 bits and the cast keeps the low 8. The second argument is the width in
  // bytes, here and in the wrappers that follow.
  return static_cast<uint8_t>(PortIn(port, 1));
}
void Out8(uint16_t port, uint8_t value) {
  PortOut(port, 1, value);
}
void Out16(uint16_t port, uint16_t value) {
  PortOut(port, 2, value);
}
uint32_t In32(uint16_t port) {
  return PortIn(port, 4);
}
void Out32(uint16_t port, uint32_t value) {
  PortOut(port, 4, value);
}

uint8_t MmioRead8(uint64_t address) {
  return static_cast<uint8_t>(MmioRead(address, 1));
}
void MmioWrite8(uint64_t address, uint8_t value) {
  MmioWrite(address, 1, value);
}
uint32_t MmioRead32(uint64_t address) {
  return static_cast<uint32_t>(MmioRead(address, 4));
}
void MmioWrite32(uint64_t address, uint32_t value) {
  MmioWrite(address, 4, value);
}

uint8_t ReadPhysical8(uint64_t address) {
  return ReadPhysical<uint8_t>(address);
}
uint32_t ReadPhysical32(uint64_t address) {
  return ReadPhysical<uint32_t>(address);
}
uint64_t ReadPhysical64(uint64_t address) {
  return ReadPhysical<uint64_t>(address);
}
void WritePhysical8(uint64_t address, uint8_t value) {
  WritePhysical<uint8_t>(address, value);
}
void WritePhysical32(uint64_t address, uint32_t value) {
  WritePhysical<uint32_t>(address, value);
}
void WritePhysical64(uint64_t address, uint64_t value) {
  WritePhysical<uint64_t>(address, value);
}

void CopyToPhysical(uint64_t address, const void* source, uint32_t length) {
  // The cost grows with the length, so 4096 bytes cost as much as 4096 single accesses. There is
  // still just one Enter, and so one scheduling point before the whole copy.
  Caller c = Enter(Costs().physicalAccessPs * length, SeamOp::kStore);
  uint8_t* bytes = c.m.PhysicalBytes(address, length);
  if (bytes == nullptr) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "copy of %u bytes to physical 0x%llx: no memory there",
             length, U(address));
  }
  c.s.BeforePhysicalWrite(address, length);
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    // A plain memcpy gives no atomic order between the bytes. A flag that another processor polls
    // belongs in WritePhysical or a shared store.
    std::memcpy(bytes, source, length);
  }
  c.m.Trace("phys-copy-to [0x%llx] %u bytes", U(address), length);
}

void CopyFromPhysical(void* destination, uint64_t address, uint32_t length) {
  // Entered as kOther and without NoteLoad, so a block copy does not count as a repeated read for
  // the spin watch.
  Caller c = Enter(Costs().physicalAccessPs * length, SeamOp::kOther);
  uint8_t* bytes = c.m.PhysicalBytes(address, length);
  if (bytes == nullptr) {
    c.m.Fail(sim::FaultKind::kUnbackedAccess, -1, 0, "copy of %u bytes from physical 0x%llx: no memory there",
             length, U(address));
  }
  std::memcpy(destination, bytes, length);
  c.m.Trace("phys-copy-from [0x%llx] %u bytes", U(address), length);
}

// The shared functions take a host pointer, not a physical address, so no memory lookup is needed
// and there is no unbacked case.
uint8_t SharedLoad8(const volatile uint8_t* location) {
  return LoadShared(location);
}
uint32_t SharedLoad32(const volatile uint32_t* location) {
  return LoadShared(location);
}
uint64_t SharedLoad64(const volatile uint64_t* location) {
  return LoadShared(location);
}
void SharedStore8(volatile uint8_t* location, uint8_t value) {
  StoreShared(location, value);
}
void SharedStore32(volatile uint32_t* location, uint32_t value) {
  StoreShared(location, value);
}
void SharedStore64(volatile uint64_t* location, uint64_t value) {
  StoreShared(location, value);
}

// An exchange that finds the value it writes already there changed
// nothing: to the spin watch it is a re-read, so that a processor spinning
// on a held lock sleeps until the holder releases it. Any other exchange is
// progress.
void JudgeExchange(Caller& c, const volatile void* location, unsigned width, uint64_t value, uint64_t old) {
  // With 1 as the held value, writing 1 and getting 1 back is a failed attempt and counts as a
  // read. Getting 0 back takes the lock, and writing 0 over 1 releases it; both are progress.
  if (old == value) {
    c.s.NoteLoad(c.p, reinterpret_cast<uint64_t>(location), width, old);
  } else {
    c.s.NoteProgress(c.p);
  }
}

uint8_t SharedExchange8(volatile uint8_t* location, uint8_t value) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kExchange);
  // Declared outside the scope because the trace and the judgement need it after the exclusion has
  // ended.
  uint8_t old;
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    old = __atomic_exchange_n(location, value, __ATOMIC_SEQ_CST);
  }
  c.m.Trace("xchg8 [0x%llx] <- 0x%x -> 0x%x", U(reinterpret_cast<uint64_t>(location)), value, old);
  // Comes after the exchange, since only the old value shows whether anything changed.
  JudgeExchange(c, location, sizeof old, value, old);
  return old;
}

uint64_t SharedExchange64(volatile uint64_t* location, uint64_t value) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kExchange);
  uint64_t old;
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    old = __atomic_exchange_n(location, value, __ATOMIC_SEQ_CST);
  }
  c.m.Trace("xchg64 [0x%llx] <- 0x%llx -> 0x%llx", U(reinterpret_cast<uint64_t>(location)), U(value), U(old));
  JudgeExchange(c, location, sizeof old, value, old);
  return old;
}

void LockedIncrement8(volatile uint8_t* location) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kStore);
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    // Wraps from 255 to 0. The new value is not returned, so a caller that needs it must load it
    // separately and may then see other processors' increments too.
    __atomic_fetch_add(location, 1, __ATOMIC_SEQ_CST);
  }
  c.m.Trace("lock inc8 [0x%llx]", U(reinterpret_cast<uint64_t>(location)));
}

void LockedIncrement32(volatile uint32_t* location) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kStore);
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    // Sequentially consistent, so increments by several processors at once are all counted.
    __atomic_fetch_add(location, 1, __ATOMIC_SEQ_CST);
  }
  c.m.Trace("lock inc32 [0x%llx]", U(reinterpret_cast<uint64_t>(location)));
}

void LockedDecrement8(volatile uint8_t* location) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kStore);
  {
    sim::NativeWriteScope exclusive(c.m.config().threaded);
    // The counterpart of LockedIncrement8; 0 wraps to 255.
    __atomic_fetch_sub(location, 1, __ATOMIC_SEQ_CST);
  }
  c.m.Trace("lock dec8 [0x%llx]", U(reinterpret_cast<uint64_t>(location)));
}

void ParkInHaltLoop(uint64_t haltLoop) {
  Caller c = Enter(Costs().controlRegisterPs, SeamOp::kOther);
  // Traced before the processor is parked, so the line does not depend on the call below coming
  // back.
  c.m.Trace("park in halt loop at 0x%llx", U(haltLoop));
  c.s.ParkInHaltLoop(c.p, haltLoop);
}

void ExchangeExecutionContext(volatile uint64_t* publish, volatile uint64_t* take) {
  Caller c = Enter(Costs().sharedAccessPs, SeamOp::kOther);
  // The seam gets both locations and carries out the exchange itself. What is charged here is a
  // single shared access.
  c.s.ExchangeContexts(c.p, publish, take);
}

}  // namespace cpu
