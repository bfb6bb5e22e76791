// The engine's Unicorn callbacks: one before every instruction (counting,
// slice end, `until`, halts, MSR instructions, fetches past the machine
// code), and those for port I/O, CPUID, memory-mapped windows, exceptions
// and invalid memory accesses. None of them runs native driver code: MSR
// accesses and exceptions are only recorded and served after Unicorn returns.
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "sim/emu/code_section.h"
#include "sim/emu/engine_impl.h"
#include "sim/emu/x86.h"
#include "sim/exec/sanitizer.h"

namespace sim::emu {

namespace {

Engine::Impl& EngineOf(void* user) {
  return *static_cast<Engine::Impl*>(user);
}

// A fetch between the end of the machine code and the end of its last page
// reaches whatever the linker placed there: that is native code.
bool PastMachineCode(uint64_t address) {
  const CodeRange code = MachineCode();
  const CodeRange mapped = MappedMachineCode();
  return !code.empty() && address >= code.end && address < mapped.end;
}

// Whether the instruction that raised `vector` was INT n, INT3, INTO or INT1
// (which push no error code and return past themselves).
bool IsSoftwareInterrupt(const Engine::Impl& e, uint32_t vector) {
  uint8_t bytes[x86::kIntImmediateLength] = {};
  if (!e.ReadCode(e.run.lastAddress, bytes, sizeof bytes)) return false;
  switch (bytes[0]) {
    case x86::kOpcodeIntImmediate:
      return bytes[1] == vector;
    case x86::kOpcodeInt3:
      return vector == x86::kBreakpoint;
    case x86::kOpcodeInto:
      return vector == x86::kOverflow;
    case x86::kOpcodeInt1:
      return vector == x86::kDebug;
    default:
      return false;
  }
}

void OnInstruction(uc_engine* uc, uint64_t address, uint32_t size, void* user) {
  Engine::Impl& e = EngineOf(user);
  RunRecord& r = e.run;
  if (r.until != 0 && address == r.until) return e.StopHere(StopKind::kUntil, address);
  if (r.revisit != 0 && address == r.revisit && r.executed > 0)
    return e.StopHere(StopKind::kRevisit, address);
  if (r.executed == r.budget) return e.StopHere(StopKind::kSliceEnd, address);
  if (PastMachineCode(address)) return e.StopHere(StopKind::kNativeCall, address);
  ++r.executed;
  if (address < r.footprint.lowestAddress) r.footprint.lowestAddress = address;
  if (address > r.footprint.highestAddress) r.footprint.highestAddress = address;
  r.lastAddress = address;
  r.lastWasHalt = false;
  if (size == 0 || size > x86::kMsrInstructionLength) return;
  uint8_t bytes[x86::kMsrInstructionLength] = {};
  if (!e.ReadCode(address, bytes, size)) return;
  if (size == 1) {
    r.lastWasHalt = bytes[0] == x86::kOpcodeHlt;
    return;
  }
  if (bytes[0] == x86::kOpcodeTwoByteEscape &&
      (bytes[1] == x86::kOpcodeRdmsr || bytes[1] == x86::kOpcodeWrmsr)) {
    r.msr = PendingMsr{bytes[1] == x86::kOpcodeWrmsr, address};
    uc_emu_stop(uc);
  }
}

void OnInterrupt(uc_engine* uc, uint32_t vector, void* user) {
  Engine::Impl& e = EngineOf(user);
  const bool software = IsSoftwareInterrupt(e, vector);
  PendingException exception{static_cast<uint8_t>(vector), std::nullopt, false,
                             software ? "software interrupt" : "exception"};
  exception.errorCodeUnknown = !software && x86::PushesErrorCode(static_cast<uint8_t>(vector));
  e.run.exception = std::move(exception);
  uc_emu_stop(uc);
}

uint32_t OnPortIn(uc_engine*, uint32_t port, int size, void* user) {
  EngineOf(user).Unquiet();
  return EngineOf(user).host.PortIn(static_cast<uint16_t>(port), static_cast<unsigned>(size));
}

void OnPortOut(uc_engine*, uint32_t port, int size, uint32_t value, void* user) {
  EngineOf(user).Unquiet();
  EngineOf(user).host.PortOut(static_cast<uint16_t>(port), static_cast<unsigned>(size), value);
}

// Data accesses, before they happen: the footprint's record, and what
// ThreadSanitizer is shown of them.
void OnMemoryRead(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t, void* user) {
  Engine::Impl& e = EngineOf(user);
  if (e.annotateAccesses) {
    if (const uint8_t* host = e.HostBytes(address, static_cast<size_t>(size)))
      san::EmulatedLoad(host, static_cast<unsigned>(size));
  }
  e.NoteRead(address, size);
}

void OnMemoryWrite(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* user) {
  Engine::Impl& e = EngineOf(user);
  if (e.annotateAccesses) {
    if (uint8_t* host = e.WritableHostBytes(address, static_cast<size_t>(size)))
      san::EmulatedStore(host, static_cast<unsigned>(size));
  }
  e.NoteWrite(address, size, value);
}

int OnCpuid(uc_engine*, void* user) {
  Engine::Impl& e = EngineOf(user);
  const cpu::CpuidRegisters r = e.host.Cpuid(static_cast<uint32_t>(e.Read(UC_X86_REG_RAX)),
                                             static_cast<uint32_t>(e.Read(UC_X86_REG_RCX)));
  e.Write(UC_X86_REG_RAX, r.eax);
  e.Write(UC_X86_REG_RBX, r.ebx);
  e.Write(UC_X86_REG_RCX, r.ecx);
  e.Write(UC_X86_REG_RDX, r.edx);
  return 1;  // the instruction is done: the emulator's own CPUID is skipped
}

const char* AccessName(uc_mem_type type) {
  switch (type) {
    case UC_MEM_READ_UNMAPPED:
      return "read of unmapped memory";
    case UC_MEM_WRITE_UNMAPPED:
      return "write to unmapped memory";
    case UC_MEM_FETCH_UNMAPPED:
      return "fetch from unmapped memory";
    case UC_MEM_READ_PROT:
      return "read of protected memory";
    case UC_MEM_WRITE_PROT:
      return "write to read-only memory";
    case UC_MEM_FETCH_PROT:
      return "fetch from non-executable memory";
    default:
      return "invalid access";
  }
}

bool OnInvalidMemory(uc_engine*, uc_mem_type type, uint64_t address, int size, int64_t, void* user) {
  char text[96];
  std::snprintf(text, sizeof text, "%s, %d bytes at 0x%" PRIx64, AccessName(type), size, address);
  EngineOf(user).run.memoryFault = text;
  return false;
}

uint64_t OnMmioRead(uc_engine*, uint64_t offset, unsigned size, void* user) {
  const MmioWindow& window = *static_cast<const MmioWindow*>(user);
  window.engine->Unquiet();
  return window.engine->host.MmioRead(window.base + offset, size);
}

void OnMmioWrite(uc_engine*, uint64_t offset, unsigned size, uint64_t value, void* user) {
  const MmioWindow& window = *static_cast<const MmioWindow*>(user);
  window.engine->Unquiet();
  window.engine->host.MmioWrite(window.base + offset, size, value);
}

// Each callback has exactly the type Unicorn calls it through; the API takes
// it as an untyped pointer.
constexpr uc_cb_hookcode_t kOnInstruction = &OnInstruction;
constexpr uc_cb_hookintr_t kOnInterrupt = &OnInterrupt;
constexpr uc_cb_insn_in_t kOnPortIn = &OnPortIn;
constexpr uc_cb_insn_out_t kOnPortOut = &OnPortOut;
constexpr uc_cb_insn_cpuid_t kOnCpuid = &OnCpuid;
constexpr uc_cb_eventmem_t kOnInvalidMemory = &OnInvalidMemory;
constexpr uc_cb_hookmem_t kOnMemoryRead = &OnMemoryRead;
constexpr uc_cb_hookmem_t kOnMemoryWrite = &OnMemoryWrite;
constexpr uc_cb_mmio_read_t kOnMmioRead = &OnMmioRead;
constexpr uc_cb_mmio_write_t kOnMmioWrite = &OnMmioWrite;

template <typename Callback>
void* Untyped(Callback callback) {
  return reinterpret_cast<void*>(callback);
}

// A hook's address range: begin > end means every address.
constexpr uint64_t kAllAddressesBegin = 1;
constexpr uint64_t kAllAddressesEnd = 0;

}  // namespace

void Engine::Impl::StopHere(StopKind kind, uint64_t address) {
  run.stop = MakeStop(kind);
  run.stopAddress = address;
  uc_emu_stop(uc);
}

void Engine::Impl::NoteRead(uint64_t address, int size) {
  Footprint& f = run.footprint;
  if (!f.quiet) return;
  const auto width = static_cast<unsigned>(size);
  uint64_t value = 0;
  const uint8_t* bytes = width <= sizeof value ? HostBytes(address, width) : nullptr;
  if (bytes == nullptr) return Unquiet();
  std::memcpy(&value, bytes, width);
  for (unsigned i = 0; i < f.readCount; ++i) {
    if (f.reads[i].address != address || f.reads[i].width != width) continue;
    if (f.reads[i].value != value) Unquiet();
    return;
  }
  if (f.readCount == Footprint::kMaxReads) return Unquiet();
  f.reads[f.readCount++] = {address, width, value};
}

void Engine::Impl::NoteWrite(uint64_t address, int size, int64_t value) {
  if (!run.footprint.quiet) return;
  const auto width = static_cast<unsigned>(size);
  const uint8_t* bytes = width <= sizeof value ? HostBytes(address, width) : nullptr;
  // A store of what the location already holds changes nothing (the
  // exchange of a start-up wait that reads 0 and writes 0 back).
  if (bytes == nullptr || std::memcmp(bytes, &value, width) != 0) Unquiet();
}

void Engine::Impl::InstallHooks() {
  auto add = [&](int type, void* callback) {
    uc_hook hook{};
    Check(uc_hook_add(uc, &hook, type, callback, this, kAllAddressesBegin, kAllAddressesEnd),
          "adding a hook");
    hooks.push_back(hook);
  };
  auto addInstruction = [&](void* callback, int instruction) {
    uc_hook hook{};
    Check(uc_hook_add(uc, &hook, UC_HOOK_INSN, callback, this, kAllAddressesBegin, kAllAddressesEnd,
                      instruction),
          "adding an instruction hook");
    hooks.push_back(hook);
  };
  add(UC_HOOK_CODE, Untyped(kOnInstruction));
  add(UC_HOOK_INTR, Untyped(kOnInterrupt));
  add(UC_HOOK_MEM_INVALID, Untyped(kOnInvalidMemory));
  add(UC_HOOK_MEM_READ, Untyped(kOnMemoryRead));
  add(UC_HOOK_MEM_WRITE, Untyped(kOnMemoryWrite));
  addInstruction(Untyped(kOnPortIn), UC_X86_INS_IN);
  addInstruction(Untyped(kOnPortOut), UC_X86_INS_OUT);
  addInstruction(Untyped(kOnCpuid), UC_X86_INS_CPUID);
}

void Engine::Impl::MapMmio(const MmioRange& range, MmioWindow& window) {
  Check(uc_mmio_map(uc, range.address, range.size, kOnMmioRead, &window, kOnMmioWrite, &window),
        "mapping a memory-mapped window");
}

}  // namespace sim::emu
