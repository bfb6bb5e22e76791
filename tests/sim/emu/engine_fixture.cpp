// The emulator tests' recording host and fixture.
#include "tests/sim/emu/engine_fixture.h"

#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "sim/emu/code_section.h"
#include "sim/emu/page_tables.h"

namespace emu_test {

namespace {

// The attribute sits on a separate declaration because GCC rejects it in this position on a
// definition. It lets the compiler check the arguments against the format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
  // vsnprintf cuts longer text to fit and still terminates it, so a log line holds at most 127
  // characters.
  char text[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  return text;
}

// The engine maps this object at its own host address, and its end serves as the default stack
// top. It is static, so unlike low memory it is not cleared for each test.
OwnAddressPage gOwnAddressPage;

constexpr uint64_t kIdtGates = 256;
// Held in 64 bits because the flags byte is shifted left by 40, which would overflow an int.
constexpr uint64_t kGatePresent = 0x80;
constexpr unsigned kGateFlagsShift = 40;
constexpr unsigned kGateSelectorShift = 16;
constexpr uint64_t kOffsetLowMask = 0xFFFF;
constexpr uint64_t kOffsetMiddleMask = 0xFFFF0000;
constexpr unsigned kOffsetMiddleShift = 32;  // bits 31:16 of the target to bits 63:48
constexpr unsigned kOffsetHighShift = 32;
constexpr uint64_t kApicPageSize = 0x1000;

}  // namespace

// The width is only logged; the prepared value is returned whole, whatever the width.
uint32_t RecordingHost::PortIn(uint16_t port, unsigned width) {
  log.push_back(Format("in 0x%x/%u", port, width));
  return ports[port];
}

// The value is logged but not stored, so a later PortIn still returns what the test prepared.
void RecordingHost::PortOut(uint16_t port, unsigned width, uint32_t value) {
  log.push_back(Format("out 0x%x/%u = 0x%x", port, width, value));
}

// The answer depends on the leaf alone; the subleaf shows up only in the log.
cpu::CpuidRegisters RecordingHost::Cpuid(uint32_t leaf, uint32_t subleaf) {
  log.push_back(Format("cpuid 0x%x/0x%x", leaf, subleaf));
  return cpuid[leaf];
}

// An MSR the test did not put in msrs is refused: the log line ends in "refused" and *value stays
// untouched.
bool RecordingHost::ReadMsr(uint32_t msr, uint64_t* value) {
  auto found = msrs.find(msr);
  log.push_back(Format("rdmsr 0x%x%s", msr, found == msrs.end() ? " refused" : ""));
  if (found == msrs.end()) return false;
  *value = found->second;
  return true;
}

// An accepted write updates msrs, so a later ReadMsr sees it. A refused write adds no entry, and
// the register stays unknown.
bool RecordingHost::WriteMsr(uint32_t msr, uint64_t value) {
  auto found = msrs.find(msr);
  log.push_back(Format("wrmsr 0x%x = 0x%" PRIx64 "%s", msr, value, found == msrs.end() ? " refused" : ""));
  if (found == msrs.end()) return false;
  found->second = value;
  return true;
}

uint64_t RecordingHost::MmioRead(uint64_t address, unsigned width) {
  log.push_back(Format("mmio read 0x%" PRIx64 "/%u", address, width));
  return mmio[address];
}

void RecordingHost::MmioWrite(uint64_t address, unsigned width, uint64_t value) {
  log.push_back(Format("mmio write 0x%" PRIx64 "/%u = 0x%" PRIx64, address, width, value));
}

EngineTest::EngineTest()
    : low_(static_cast<uint8_t*>(std::aligned_alloc(0x1000, kLowMemorySize)), &std::free) {
  // aligned_alloc leaves the memory uninitialised. Clearing must come before the page tables and
  // the GDT are written, or it would wipe them.
  std::memset(low_.get(), 0, kLowMemorySize);
  cr3_ = sim::emu::BuildIdentityPageTables(EMU_TEST_PAGE_TABLES, Low(EMU_TEST_PAGE_TABLES));
  const uint64_t gdt[EMU_TEST_GDT_ENTRIES] = {0, EMU_TEST_CODE32_DESCRIPTOR, EMU_TEST_DATA_DESCRIPTOR,
                                              EMU_TEST_CODE64_DESCRIPTOR};
  std::memcpy(Low(EMU_TEST_GDT), gdt, sizeof gdt);

  const sim::emu::CodeRange code = sim::emu::MappedMachineCode();
  const uint64_t own = AddressOf(&gOwnAddressPage);
  // The identity tables reach only the first 4 GB; the test binary is not
  // position-independent, so its code and data sit far below.
  EXPECT_LT(code.end, sim::emu::kIdentityMappedLimit);
  EXPECT_LT(own + sizeof gOwnAddressPage, sim::emu::kIdentityMappedLimit);
  // The code and the own-address page are mapped where they lie in the host, so a routine's host
  // pointer can serve directly as its guest rip.
  const sim::emu::Region memory[] = {
      {0, kLowMemorySize, low_.get(), true, true},
      {code.start, code.end - code.start, reinterpret_cast<void*>(code.start), false, true},
      {own, sizeof gOwnAddressPage, &gOwnAddressPage, true, false},
  };
  const sim::emu::MmioRange mmio[] = {{EMU_TEST_MMIO_BASE, kApicPageSize}};
  engine_ = std::make_unique<sim::emu::Engine>(host_, memory, mmio);
}

// Long mode needs all four bits together: protected mode, paging, PAE and EFER.LME. Both table
// limits are the offset of the last valid byte, hence the minus one.
sim::ArchRegisters EngineTest::LongModeState() const {
  sim::ArchRegisters state{};
  state.cr0 = EMU_TEST_CR0_PE | EMU_TEST_CR0_PG;
  state.cr3 = cr3_;
  state.cr4 = EMU_TEST_CR4_PAE;
  state.efer = EMU_TEST_EFER_LME;
  state.gdtr = {EMU_TEST_GDT_ENTRIES * sizeof(uint64_t) - 1, EMU_TEST_GDT};
  state.idtr = {kIdtGates * kGateBytes - 1, EMU_TEST_IDT};
  state.segments = {EMU_TEST_CODE64_SELECTOR, EMU_TEST_DATA_SELECTOR, EMU_TEST_DATA_SELECTOR,
                    EMU_TEST_DATA_SELECTOR,   EMU_TEST_DATA_SELECTOR, EMU_TEST_DATA_SELECTOR};
  return state;
}

// Zero in rflags or rsp means "not given" and selects the default, so a test cannot start with
// either at zero. The rip passed in is always replaced by the routine's address.
void EngineTest::Start(const uint8_t* routine, sim::emu::GeneralRegisters registers) {
  engine_->EnterLongMode(LongModeState());
  registers.rip = AddressOf(routine);
  if (registers.rflags == 0) registers.rflags = kRflagsReserved;
  if (registers.rsp == 0) registers.rsp = OwnStackTop();
  engine_->set_general(registers);
}

sim::emu::Stop EngineTest::RunRoutine(const uint8_t* routine, sim::emu::GeneralRegisters registers) {
  Start(routine, registers);
  return engine_->Run(kBudget);
}

// Splits the target over the two gate words. With target 0x1122334455667788, selector 0x08 and
// type 0x0E, low is 0x55668E0000087788 and high is 0x11223344. The IST field stays zero, so no
// stack switch through the IST is requested.
GateWords EncodeGate(uint64_t target, uint16_t selector, uint8_t type) {
  return {(target & kOffsetLowMask) | (uint64_t{selector} << kGateSelectorShift) |
              ((kGatePresent | type) << kGateFlagsShift) |
              ((target & kOffsetMiddleMask) << kOffsetMiddleShift),
          target >> kOffsetHighShift};
}

void EngineTest::SetGate(uint8_t vector, uint64_t target, uint8_t type) {
  const GateWords gate = EncodeGate(target, EMU_TEST_CODE64_SELECTOR, type);
  Poke(EMU_TEST_IDT + vector * kGateBytes, gate.low);
  Poke(EMU_TEST_IDT + vector * kGateBytes + sizeof gate.low, gate.high);
}

// One past the last byte is right for an empty stack: a push lowers rsp first, so the first 8-byte
// value lands inside the page.
uint64_t EngineTest::OwnStackTop() const {
  return AddressOf(&gOwnAddressPage) + sizeof gOwnAddressPage;
}

}  // namespace emu_test
