// Layouts of the interrupt path's building blocks: the 64-bit IDT gate, the
// 18-byte per-vector stub with the opcodes it is made of, the two-byte
// return routine, and which vectors carry a processor error code.
#pragma once

#include "interrupts/x64/interrupt_entry_layout.h"
#include "platform/base/register.h"
#include "platform/base/types.h"
#include "platform/efi/system_context.h"

namespace idt {

inline constexpr uint32_t kVectorCount = 256;
inline constexpr uint32_t kMaxVector = kVectorCount - 1;
// Vectors 0-19 hold the default exception handler after the table is built.
inline constexpr uint32_t kExceptionVectorCount = 20;

// --- the 64-bit gate: 16 bytes, two quadwords ---
struct GateLow : base::RegisterValue<GateLow, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(15, 0, offset_low);
  BASE_FIELD(31, 16, selector);
  BASE_FIELD(34, 32, interrupt_stack_table);
  BASE_FIELD(43, 40, type);
  BASE_FIELD(46, 45, privilege_level);
  BASE_BIT(47, present);
  BASE_FIELD(63, 48, offset_middle);
};
struct GateHigh : base::RegisterValue<GateHigh, uint64_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(31, 0, offset_high);
};
struct Gate {
  uint64_t low;
  uint64_t high;
};
static_assert(sizeof(Gate) == 16, "a 64-bit gate is 16 bytes");

inline constexpr uint64_t kGateTypeInterrupt64 = 0xE;  // clears IF on entry
inline constexpr uint64_t kNoInterruptStackTable = 0;  // stay on the interrupted stack
inline constexpr uint64_t kGateRing0 = 0;
inline constexpr unsigned kGateOffsetMiddleShift = 16;
inline constexpr unsigned kGateOffsetHighShift = 32;
inline constexpr uint32_t kIdtSize = kVectorCount * sizeof(Gate);  // 4096
inline constexpr uint16_t kIdtLimit = kIdtSize - 1;                // 0xFFF

// A present ring-0 64-bit interrupt gate, no interrupt stack table, to
// `target` through code segment `selector`.
constexpr Gate InterruptGate(uint64_t target, uint16_t selector) {
  const uint64_t offsetMask = 0xFFFF;
  const uint64_t highMask = 0xFFFFFFFF;
  return {GateLow()
              .set_offset_low(target & offsetMask)
              .set_selector(selector)
              .set_interrupt_stack_table(kNoInterruptStackTable)
              .set_type(kGateTypeInterrupt64)
              .set_privilege_level(kGateRing0)
              .set_present(true)
              .set_offset_middle((target >> kGateOffsetMiddleShift) & offsetMask)
              .value(),
          GateHigh().set_offset_high((target >> kGateOffsetHighShift) & highMask).value()};
}

// --- the per-vector stub: push vector; push rax; mov rax, entry; jmp rax ---
inline constexpr uint8_t kOpcodePushImmediate32 = 0x68;  // push imm32, sign-extended
inline constexpr uint8_t kOpcodePushRax = 0x50;
inline constexpr uint8_t kPrefixRexW = 0x48;               // 64-bit operand size
inline constexpr uint8_t kOpcodeMovRaxImmediate64 = 0xB8;  // with REX.W: mov rax, imm64
inline constexpr uint8_t kOpcodeGroup5 = 0xFF;             // inc/dec/call/jmp r/m
inline constexpr uint8_t kModRmJumpRax = 0xE0;             // /4 (jmp), register rax

struct __attribute__((packed)) INTERRUPT_STUB {
  uint8_t PushVectorOpcode;
  uint32_t Vector;
  uint8_t PushRaxOpcode;
  uint8_t MovRaxPrefix;
  uint8_t MovRaxOpcode;
  uint64_t EntryAddress;  // the copy of CommonInterruptEntry
  uint8_t JumpOpcode;
  uint8_t JumpModRm;
};
static_assert(sizeof(INTERRUPT_STUB) == 18, "18 bytes per vector");
static_assert(__builtin_offsetof(INTERRUPT_STUB, Vector) == 1 &&
                  __builtin_offsetof(INTERRUPT_STUB, PushRaxOpcode) == 5 &&
                  __builtin_offsetof(INTERRUPT_STUB, EntryAddress) == 8 &&
                  __builtin_offsetof(INTERRUPT_STUB, JumpOpcode) == 16,
              "stub byte positions");
inline constexpr uint32_t kStubBlockSize = kVectorCount * sizeof(INTERRUPT_STUB);  // 4608

inline constexpr INTERRUPT_STUB InterruptStubTemplate = {.PushVectorOpcode = kOpcodePushImmediate32,
                                                         .Vector = 0,
                                                         .PushRaxOpcode = kOpcodePushRax,
                                                         .MovRaxPrefix = kPrefixRexW,
                                                         .MovRaxOpcode = kOpcodeMovRaxImmediate64,
                                                         .EntryAddress = 0,
                                                         .JumpOpcode = kOpcodeGroup5,
                                                         .JumpModRm = kModRmJumpRax};

// --- the return routine the gates point at once boot services end: iretq ---
inline constexpr uint8_t kOpcodeIret = 0xCF;  // with REX.W: iretq
inline constexpr uint8_t kIretStub[] = {kPrefixRexW, kOpcodeIret};
inline constexpr uint32_t kIretStubSize = sizeof kIretStub;

// Vectors for which the processor pushes an error code: #DF, #TS, #NP, #SS,
// #GP, #PF and #AC. The entry routine tests the same set, as a mask over
// vectors 0-31 (interrupts/x64/interrupt_entry_layout.h).
constexpr bool HasErrorCode(uint32_t vector) {
  return vector < INTERRUPT_ERROR_CODE_MASK_VECTORS &&
         ((INTERRUPT_ERROR_CODE_VECTOR_MASK >> vector) & 1u) != 0;
}
static_assert(INTERRUPT_ERROR_CODE_VECTOR_MASK ==
                  ((1u << EXCEPT_X64_DOUBLE_FAULT) | (1u << EXCEPT_X64_INVALID_TSS) |
                   (1u << EXCEPT_X64_SEG_NOT_PRESENT) | (1u << EXCEPT_X64_STACK_FAULT) |
                   (1u << EXCEPT_X64_GP_FAULT) | (1u << EXCEPT_X64_PAGE_FAULT) |
                   (1u << EXCEPT_X64_ALIGNMENT_CHECK)),
              "the entry routine's error-code vectors");

}  // namespace idt
