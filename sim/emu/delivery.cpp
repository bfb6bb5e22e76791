// Interrupt and exception delivery through the 64-bit IDT, done by the
// engine because the emulator only reports interrupts: read the gate, push
// the frame on the 16-byte-aligned current stack, adjust RFLAGS, continue at
// the gate's target. Same-privilege delivery only (the driver runs in ring
// 0); interrupt stack table entries are not modelled.
#include "platform/control_registers.h"
#include "sim/emu/engine_impl.h"
#include "sim/emu/x86.h"

namespace sim::emu {

namespace {
constexpr size_t kGateWords = x86::kGateSize / sizeof(uint64_t);
constexpr size_t kMaxFrameWords = 6;  // error code, RIP, CS, RFLAGS, RSP, SS
}  // namespace

bool Engine::Impl::Deliver(uint8_t vector, std::optional<uint32_t> errorCode) {
  if (!LongModeActive()) return false;
  const cpu::DescriptorTablePointer idtr = ReadTable(UC_X86_REG_IDTR);
  const uint64_t offset = uint64_t{vector} * x86::kGateSize;
  if (offset + x86::kGateSize - 1 > idtr.limit) return false;
  uint64_t gate[kGateWords] = {};
  if (!ReadMemory(idtr.base + offset, gate, sizeof gate)) return false;
  const x86::GateLow low(gate[0]);
  const x86::GateHigh high(gate[1]);
  if (!low.present() || low.ist() != 0) return false;
  if (low.type() != x86::kGateTypeInterrupt && low.type() != x86::kGateTypeTrap) return false;
  const uint64_t target = low.offset_low() | (low.offset_middle() << x86::kGateOffsetMiddleShift) |
                          (high.offset_high() << x86::kGateOffsetHighShift);

  const uint64_t rsp = Read(UC_X86_REG_RSP);
  const uint64_t rflags = Read(UC_X86_REG_RFLAGS);
  // The frame from the lowest address up: [error code], RIP, CS, RFLAGS, RSP, SS.
  uint64_t frame[kMaxFrameWords];
  size_t words = 0;
  if (errorCode) frame[words++] = *errorCode;
  frame[words++] = Read(UC_X86_REG_RIP);
  frame[words++] = ReadSelector(UC_X86_REG_CS);
  frame[words++] = rflags;
  frame[words++] = rsp;
  frame[words++] = ReadSelector(UC_X86_REG_SS);
  const uint64_t frameBase = (rsp & ~(x86::kInterruptStackAlignment - 1)) - words * sizeof(uint64_t);
  if (!WriteMemory(frameBase, frame, words * sizeof(uint64_t))) return false;
  Unquiet();  // the frame is written past the footprint's hooks

  cr::Rflags flags(rflags);
  flags.set_tf(false).set_nt(false).set_rf(false);
  if (low.type() == x86::kGateTypeInterrupt) flags.set_interrupt_enable(false);
  const auto selector = static_cast<uint16_t>(low.selector());
  if (selector != ReadSelector(UC_X86_REG_CS)) WriteSelector(UC_X86_REG_CS, selector);
  Write(UC_X86_REG_RSP, frameBase);
  Write(UC_X86_REG_RFLAGS, flags.value());
  Write(UC_X86_REG_RIP, target);
  return true;
}

}  // namespace sim::emu
