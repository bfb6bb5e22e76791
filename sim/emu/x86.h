// Architectural facts the emulator engine needs beyond what Unicorn models:
// exception vectors, the few opcodes it serves itself, the 64-bit gate
// layout, canonical addresses and real-mode segment arithmetic.
#pragma once

#include <cstdint>

#include "platform/base/register.h"

namespace sim::emu::x86 {

// Exception vectors.
enum Vector : uint8_t {
  kDivideError = 0,
  kDebug = 1,
  kBreakpoint = 3,
  kOverflow = 4,
  kInvalidOpcode = 6,
  kDoubleFault = 8,
  kInvalidTss = 10,
  kSegmentNotPresent = 11,
  kStackFault = 12,
  kGeneralProtection = 13,
  kPageFault = 14,
  kAlignmentCheck = 17,
  kControlProtection = 21,
  kVmmCommunication = 29,
  kSecurity = 30,
};

// Exceptions that push an error code.
constexpr bool PushesErrorCode(uint8_t vector) {
  switch (vector) {
    case kDoubleFault:
    case kInvalidTss:
    case kSegmentNotPresent:
    case kStackFault:
    case kGeneralProtection:
    case kPageFault:
    case kAlignmentCheck:
    case kControlProtection:
    case kVmmCommunication:
    case kSecurity:
      return true;
    default:
      return false;
  }
}

// Opcodes the engine recognises before they execute.
inline constexpr uint8_t kOpcodeTwoByteEscape = 0x0F;
inline constexpr uint8_t kOpcodeWrmsr = 0x30;  // 0F 30
inline constexpr uint8_t kOpcodeRdmsr = 0x32;  // 0F 32
inline constexpr uint32_t kMsrInstructionLength = 2;
inline constexpr uint8_t kOpcodeHlt = 0xF4;
inline constexpr uint8_t kOpcodeInt3 = 0xCC;
inline constexpr uint8_t kOpcodeIntImmediate = 0xCD;  // CD ib
inline constexpr uint32_t kIntImmediateLength = 2;
inline constexpr uint8_t kOpcodeInto = 0xCE;
inline constexpr uint8_t kOpcodeInt1 = 0xF1;

// The #GP error code of a refused MSR access (and of most other causes that
// name no selector).
inline constexpr uint32_t kNullErrorCode = 0;

// Real mode: linear address = segment << 4 + offset. A start-up IPI with
// vector V starts at CS = V << 8, IP 0, that is physical V << 12.
inline constexpr unsigned kRealModeSegmentShift = 4;
inline constexpr unsigned kStartupVectorSegmentShift = 8;
inline constexpr uint64_t kRealModeSegmentSize = 0x10000;  // what a 16-bit IP reaches

// 64-bit mode: an address is canonical when bits 63:47 are all equal.
inline constexpr unsigned kCanonicalSignBit = 47;
constexpr bool IsCanonical(uint64_t address) {
  const uint64_t upper = address >> kCanonicalSignBit;
  return upper == 0 || upper == (~uint64_t{0} >> kCanonicalSignBit);
}

// Interrupt delivery aligns the stack to 16 bytes before the frame.
inline constexpr uint64_t kInterruptStackAlignment = 16;

// 64-bit IDT gate: 16 bytes, two quadwords.
inline constexpr uint64_t kGateSize = 16;
struct GateLow : base::RegisterValue<GateLow, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(15, 0, offset_low);
  BASE_FIELD(31, 16, selector);
  BASE_FIELD(34, 32, ist);
  BASE_FIELD(43, 40, type);
  BASE_BIT(47, present);
  BASE_FIELD(63, 48, offset_middle);
};
struct GateHigh : base::RegisterValue<GateHigh, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(31, 0, offset_high);
};
inline constexpr uint64_t kGateTypeInterrupt = 0xE;  // clears IF on entry
inline constexpr uint64_t kGateTypeTrap = 0xF;       // leaves IF as it was
inline constexpr unsigned kGateOffsetMiddleShift = 16;
inline constexpr unsigned kGateOffsetHighShift = 32;

}  // namespace sim::emu::x86
