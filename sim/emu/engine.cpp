// The engine: a 64-bit Unicorn instance over the simulation's memory, with
// its mappings, register and memory accessors and the processor state the
// machine reads and writes between runs.
#include <cstdio>
#include <cstdlib>

#include "platform/control_registers.h"
#include "platform/msr.h"
#include "sim/emu/engine_impl.h"
#include "sim/emu/x86.h"

namespace sim::emu {

namespace {

// Used as a mask: the one EFER bit that CurrentEfer takes from the emulator instead of from
// `efer`.
constexpr uint64_t kEferLongModeActive = msr::Efer().set_lma(true).value();

uint32_t Permissions(const Region& region) {
  uint32_t permissions = UC_PROT_READ;
  if (region.writable) permissions |= UC_PROT_WRITE;
  if (region.executable) permissions |= UC_PROT_EXEC;
  return permissions;
}

}  // namespace

// Aborts the process, so callers need no path for a failed call. VectorRegisterId relies on this
// to avoid returning an id past XMM15.
[[noreturn]] void EngineBug(const char* what, uc_err error) {
  std::fprintf(stderr, "x86 emulator engine: %s failed: %s\n", what, uc_strerror(error));
  std::abort();
}

// --- construction ---

Engine::Impl::Impl(EngineHost& h, std::span<const Region> regions, std::span<const MmioRange> ranges)
    : host(h), memory(regions.begin(), regions.end()) {
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc), "opening a 64-bit engine");
  for (const Region& region : memory) {
    // The region's host memory is mapped itself, not copied: emulated stores land in it directly,
    // so it must stay allocated as long as the engine uses it.
    Check(uc_mem_map_ptr(uc, region.address, region.size, Permissions(region), region.host),
          "mapping a region");
  }
  // MapMmio takes each entry by reference, so the vector is filled before the first mapping.
  // Growing it afterwards could move the entries.
  mmio.reserve(ranges.size());
  for (const MmioRange& range : ranges) mmio.push_back({this, range.address});
  InstallHooks();
  for (size_t i = 0; i < ranges.size(); ++i) MapMmio(ranges[i], mmio[i]);
  SetFloatingPointDefaults();
  Check(uc_context_alloc(uc, &longModeContext), "allocating a context");
  // The floating-point defaults are written before this save so that the 64-bit context contains
  // them. A register default set after this line would be missing from it.
  Check(uc_context_save(uc, longModeContext), "saving the 64-bit context");
  // Starts the engine's own EFER copy from what the emulator holds in 64-bit mode.
  efer = ReadEmulatorMsr(msr::Efer::kNumber);
}

// The contexts are freed before the engine they were allocated from is closed.
Engine::Impl::~Impl() {
  for (auto& [vector, context] : realModeContexts) uc_context_free(context);
  if (longModeContext != nullptr) uc_context_free(longModeContext);
  if (uc != nullptr) uc_close(uc);
}

Engine::Engine(EngineHost& host, std::span<const Region> memory, std::span<const MmioRange> mmio)
    : impl_(std::make_unique<Impl>(host, memory, mmio)) {}

// Defined here, where Impl is a complete type, because destroying the unique_ptr needs its full
// definition.
Engine::~Engine() = default;

// --- registers and memory ---

uint64_t Engine::Impl::Read(uc_x86_reg reg) const {
  // Unicorn fills only as many bytes as the register has, so the upper bytes of a selector or
  // MXCSR read stay zero because of this initial value.
  uint64_t value = 0;
  Check(uc_reg_read(uc, reg, &value), "reading a register");
  return value;
}

void Engine::Impl::Write(uc_x86_reg reg, uint64_t value) {
  Check(uc_reg_write(uc, reg, &value), "writing a register");
}

uint16_t Engine::Impl::ReadSelector(uc_x86_reg reg) const {
  return static_cast<uint16_t>(Read(reg));
}

void Engine::Impl::WriteSelector(uc_x86_reg reg, uint16_t value) {
  Write(reg, value);
}

cpu::DescriptorTablePointer Engine::Impl::ReadTable(uc_x86_reg reg) const {
  uc_x86_mmr table{};
  Check(uc_reg_read(uc, reg, &table), "reading a descriptor table register");
  return {static_cast<uint16_t>(table.limit), table.base};
}

void Engine::Impl::WriteTable(uc_x86_reg reg, const cpu::DescriptorTablePointer& table) {
  // GDTR and IDTR have no selector or attribute flags, so those two fields are zero; base and
  // limit carry the whole value.
  uc_x86_mmr value{0, table.base, table.limit, 0};
  Check(uc_reg_write(uc, reg, &value), "writing a descriptor table register");
}

uint64_t Engine::Impl::ReadEmulatorMsr(uint32_t msr) const {
  // The record carries the MSR number in and the value out through the same pointer.
  uc_x86_msr value{msr, 0};
  Check(uc_reg_read(uc, UC_X86_REG_MSR, &value), "reading an MSR of the emulator");
  return value.value;
}

void Engine::Impl::WriteEmulatorMsr(uint32_t msr, uint64_t value) {
  uc_x86_msr record{msr, value};
  Check(uc_reg_write(uc, UC_X86_REG_MSR, &record), "writing an MSR of the emulator");
}

// Combines two sources: LMA comes from the emulator, which changes it as paging is switched, and
// the other bits come from `efer`. With `efer` 0x100 (LME) and an emulator value of 0x500, the
// result is 0x500.
uint64_t Engine::Impl::CurrentEfer() const {
  return (efer & ~kEferLongModeActive) | (ReadEmulatorMsr(msr::Efer::kNumber) & kEferLongModeActive);
}

bool Engine::Impl::LongModeActive() const {
  return msr::Efer(CurrentEfer()).lma();
}

// A failed access is returned as false instead of going through Check, because an unmapped address
// is an ordinary outcome here: Deliver uses it to refuse a gate or stack it cannot reach.
bool Engine::Impl::ReadMemory(uint64_t address, void* bytes, size_t length) const {
  return uc_mem_read(uc, address, bytes, length) == UC_ERR_OK;
}

bool Engine::Impl::WriteMemory(uint64_t address, const void* bytes, size_t length) {
  return uc_mem_write(uc, address, bytes, length) == UC_ERR_OK;
}

// The whole range must lie inside one region. For a region at 0x1000 of size 0x1000, address
// 0x1FFC with length 4 passes (0xFFC + 4 = 0x1000), but length 8 gives null, even if another
// region follows directly.
const uint8_t* Engine::Impl::HostBytes(uint64_t address, size_t length) const {
  for (const Region& region : memory) {
    if (address >= region.address && address - region.address + length <= region.size) {
      return static_cast<const uint8_t*>(region.host) + (address - region.address);
    }
  }
  return nullptr;
}

// Same bounds rule as HostBytes, but read-only regions are skipped, so null can also mean that the
// address exists and may not be written.
uint8_t* Engine::Impl::WritableHostBytes(uint64_t address, size_t length) const {
  for (const Region& region : memory) {
    if (region.writable && address >= region.address && address - region.address + length <= region.size) {
      return static_cast<uint8_t*>(region.host) + (address - region.address);
    }
  }
  return nullptr;
}

bool Engine::Impl::ReadCode(uint64_t address, uint8_t* bytes, size_t length) const {
  if (const uint8_t* source = HostBytes(address, length)) {
    for (size_t i = 0; i < length; ++i) bytes[i] = source[i];
    return true;
  }
  // Reached when no single region holds the range, for example when it crosses from one region
  // into the next. The emulator can still read across adjacent mappings.
  return ReadMemory(address, bytes, length);
}

void Engine::Impl::SetFloatingPointDefaults() {
  Write(UC_X86_REG_FPCW, cr::kX87ControlWordDefault);
  Write(UC_X86_REG_MXCSR, cr::kMxcsrDefault);
}

// Unicorn drops translations page by page (about 0.15 us a page); a flush
// of everything costs tens of milliseconds, so only the range goes.
void Engine::Impl::InvalidateCode(uint64_t address, uint64_t size) {
  // An empty range has nothing to drop, so Unicorn is not called. The end passed below is
  // exclusive.
  if (size == 0) return;
  Check(uc_ctl_remove_cache(uc, address, address + size), "dropping translated code");
}

void Engine::InvalidateCode(uint64_t address, uint64_t size) {
  impl_->InvalidateCode(address, size);
}

// --- state ---

GeneralRegisters Engine::general() const {
  const Impl& e = *impl_;
  // The values are matched by position, so this order must follow the member order of
  // GeneralRegisters; a swap would compile and silently exchange two registers.
  return {e.Read(UC_X86_REG_RAX), e.Read(UC_X86_REG_RBX),   e.Read(UC_X86_REG_RCX), e.Read(UC_X86_REG_RDX),
          e.Read(UC_X86_REG_RSI), e.Read(UC_X86_REG_RDI),   e.Read(UC_X86_REG_RBP), e.Read(UC_X86_REG_RSP),
          e.Read(UC_X86_REG_R8),  e.Read(UC_X86_REG_R9),    e.Read(UC_X86_REG_R10), e.Read(UC_X86_REG_R11),
          e.Read(UC_X86_REG_R12), e.Read(UC_X86_REG_R13),   e.Read(UC_X86_REG_R14), e.Read(UC_X86_REG_R15),
          e.Read(UC_X86_REG_RIP), e.Read(UC_X86_REG_RFLAGS)};
}

void Engine::set_general(const GeneralRegisters& r) {
  Impl& e = *impl_;
  e.Write(UC_X86_REG_RAX, r.rax);
  e.Write(UC_X86_REG_RBX, r.rbx);
  e.Write(UC_X86_REG_RCX, r.rcx);
  e.Write(UC_X86_REG_RDX, r.rdx);
  e.Write(UC_X86_REG_RSI, r.rsi);
  e.Write(UC_X86_REG_RDI, r.rdi);
  e.Write(UC_X86_REG_RBP, r.rbp);
  e.Write(UC_X86_REG_RSP, r.rsp);
  e.Write(UC_X86_REG_R8, r.r8);
  e.Write(UC_X86_REG_R9, r.r9);
  e.Write(UC_X86_REG_R10, r.r10);
  e.Write(UC_X86_REG_R11, r.r11);
  e.Write(UC_X86_REG_R12, r.r12);
  e.Write(UC_X86_REG_R13, r.r13);
  e.Write(UC_X86_REG_R14, r.r14);
  e.Write(UC_X86_REG_R15, r.r15);
  // The interrupt flag is restored here as part of RFLAGS. XMM registers are not covered and need
  // set_vector_register.
  e.Write(UC_X86_REG_RFLAGS, r.rflags);
  e.Write(UC_X86_REG_RIP, r.rip);
}

namespace {

// Adding the index works because Unicorn numbers XMM0 to XMM15 consecutively. The bound matters
// since a larger index would name some unrelated register.
uc_x86_reg VectorRegisterId(unsigned index) {
  if (index >= kVectorRegisterCount) EngineBug("naming an XMM register past XMM15", UC_ERR_ARG);
  return static_cast<uc_x86_reg>(UC_X86_REG_XMM0 + index);
}

}  // namespace

VectorRegister Engine::vector_register(unsigned index) const {
  // Unicorn writes all 128 bits of the register, so the buffer must be two quadwords.
  uint64_t value[2] = {};
  Check(uc_reg_read(impl_->uc, VectorRegisterId(index), value), "reading an XMM register");
  return {value[0], value[1]};
}

void Engine::set_vector_register(unsigned index, const VectorRegister& value) {
  uint64_t words[2] = {value.low, value.high};
  Check(uc_reg_write(impl_->uc, VectorRegisterId(index), words), "writing an XMM register");
}

ArchRegisters Engine::system() const {
  const Impl& e = *impl_;
  ArchRegisters s{};
  s.cr0 = e.Read(UC_X86_REG_CR0);
  s.cr2 = e.Read(UC_X86_REG_CR2);
  s.cr3 = e.Read(UC_X86_REG_CR3);
  s.cr4 = e.Read(UC_X86_REG_CR4);
  s.cr8 = e.Read(UC_X86_REG_CR8);
  // Taken through CurrentEfer, not the `efer` field, so that LMA shows the mode the emulated code
  // has really reached.
  s.efer = e.CurrentEfer();
  s.gdtr = e.ReadTable(UC_X86_REG_GDTR);
  s.idtr = e.ReadTable(UC_X86_REG_IDTR);
  s.segments = {e.ReadSelector(UC_X86_REG_CS), e.ReadSelector(UC_X86_REG_DS), e.ReadSelector(UC_X86_REG_ES),
                e.ReadSelector(UC_X86_REG_SS), e.ReadSelector(UC_X86_REG_FS), e.ReadSelector(UC_X86_REG_GS)};
  s.interruptFlag = cr::Rflags(e.Read(UC_X86_REG_RFLAGS)).interrupt_enable();
  return s;
}

// A result of 0 is ambiguous: the quadword may hold zero or the address may be unreadable. Callers
// that need the difference cannot get it from this method.
uint64_t Engine::read_stack64(uint64_t address) const {
  uint64_t value = 0;
  return impl_->ReadMemory(address, &value, sizeof value) ? value : 0;
}

}  // namespace sim::emu
