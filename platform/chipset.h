// Chipset and platform access built on the processor seam: PCI configuration
// through 0xCF8/0xCFC and through the memory-mapped window, the internal
// register index/data pair, the local APIC registers and the fixed ports.
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"

namespace chipset {

// --- fixed ports ---
namespace port {
inline constexpr uint16_t kPic1Command = 0x20;
inline constexpr uint16_t kPic1Data = 0x21;
inline constexpr uint16_t kPic2Command = 0xA0;
inline constexpr uint16_t kPic2Data = 0xA1;
inline constexpr uint16_t kElcr1 = 0x4D0;
inline constexpr uint16_t kElcr2 = 0x4D1;
inline constexpr uint16_t kKeyboardControllerCommand = 0x64;
inline constexpr uint16_t kCmosIndex = 0x70;
inline constexpr uint16_t kCmosData = 0x71;
inline constexpr uint16_t kCmosExtendedIndex = 0x72;
inline constexpr uint16_t kCmosExtendedData = 0x73;
inline constexpr uint16_t kPostCode = 0x80;
inline constexpr uint16_t kPostCodeSecondary = 0xE0;
inline constexpr uint16_t kPciConfigAddress = 0xCF8;
inline constexpr uint16_t kPciConfigData = 0xCFC;
}  // namespace port

// Keyboard-controller command that pulses the reset line.
inline constexpr uint8_t kKeyboardControllerPulseReset = 0xFE;

// --- PCI configuration ---
struct PciLocation {
  uint8_t bus;
  uint8_t device;    // 0-31
  uint8_t function;  // 0-7
};

// The 0xCF8 configuration address: enable bit 31, register bits 11:8 in bits
// 27:24, bus in 23:16, device in 15:11, function in 10:8, register bits 7:2.
struct PciConfigAddress : base::RegisterValue<PciConfigAddress, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(31, enable);
  BASE_FIELD(27, 24, extended_register);
  BASE_FIELD(23, 16, bus);
  BASE_FIELD(15, 11, device);
  BASE_FIELD(10, 8, function);
  BASE_FIELD(7, 2, dword);
};
PciConfigAddress MakePciConfigAddress(PciLocation location, uint32_t offset);

uint32_t PciConfigRead32(PciLocation location, uint32_t offset);
void PciConfigWrite32(PciLocation location, uint32_t offset, uint32_t value);

// Memory-mapped configuration window.
inline constexpr uint64_t kPciConfigWindowBase = 0xF8000000;
inline constexpr uint64_t kPciConfigWindowBusStride = 0x100000;
inline constexpr uint64_t kPciConfigWindowDeviceStride = 0x8000;
inline constexpr uint64_t kPciConfigWindowFunctionStride = 0x1000;
uint64_t PciConfigWindowAddress(PciLocation location, uint32_t offset);
uint32_t PciWindowRead32(PciLocation location, uint32_t offset);
void PciWindowWrite32(PciLocation location, uint32_t offset, uint32_t value);

// --- internal processor registers through the index/data pair ---
inline constexpr uint64_t kInternalRegisterIndex = 0xF80000B8;
inline constexpr uint64_t kInternalRegisterData = 0xF80000BC;
uint32_t InternalRegisterRead(uint32_t index);
void InternalRegisterWrite(uint32_t index, uint32_t value);

// --- 8259 interrupt controllers ---
namespace pic {
// Initialisation command word 1, written to the command port (bit 4 set).
struct Icw1 : base::RegisterValue<Icw1, uint8_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(4, initialize);
  BASE_BIT(3, level_triggered);
  BASE_BIT(1, single);
  BASE_BIT(0, icw4_needed);
};
// Initialisation command word 4: microprocessor mode and automatic EOI.
struct Icw4 : base::RegisterValue<Icw4, uint8_t> {
  using RegisterValue::RegisterValue;
  BASE_BIT(1, auto_eoi);
  BASE_BIT(0, x86_mode);
};
// Operation command word 2 (command port, bits 4-3 clear): end of interrupt
// and priority rotation; `level` names the IRQ of the specific forms.
struct Ocw2 : base::RegisterValue<Ocw2, uint8_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 5, command);
  BASE_FIELD(2, 0, level);
};
inline constexpr uint8_t kOcw2RotateAutoEoiClear = 0;
inline constexpr uint8_t kOcw2NonSpecificEoi = 1;
inline constexpr uint8_t kOcw2Nop = 2;
inline constexpr uint8_t kOcw2SpecificEoi = 3;
inline constexpr uint8_t kOcw2RotateAutoEoiSet = 4;
inline constexpr uint8_t kOcw2RotateNonSpecificEoi = 5;
inline constexpr uint8_t kOcw2SetPriority = 6;
inline constexpr uint8_t kOcw2RotateSpecificEoi = 7;
// Operation command word 3 (command port, bit 4 clear, bit 3 set): selects
// which register a command-port read returns, special mask mode and polling.
struct Ocw3 : base::RegisterValue<Ocw3, uint8_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(6, 5, special_mask);
  BASE_BIT(3, select);
  BASE_BIT(2, poll);
  BASE_FIELD(1, 0, read_register);
};
inline constexpr uint8_t kOcw3ReadIrr = 2;
inline constexpr uint8_t kOcw3ReadIsr = 3;
inline constexpr uint8_t kOcw3SpecialMaskClear = 2;
inline constexpr uint8_t kOcw3SpecialMaskSet = 3;
// The vector base takes bits 7:3 of ICW2; the line number fills bits 2:0.
inline constexpr uint8_t kVectorBaseMask = 0xF8;
inline constexpr unsigned kLinesPerController = 8;
inline constexpr unsigned kCascadeLine = 2;  // the slave's line on the master

// The words of the initialisation sequence both controllers receive:
// ICW1 = initialise, cascade mode, edge-triggered, ICW4 follows; ICW2 is the
// vector base; ICW3 is the slave's line on the master and the slave's
// cascade identity; ICW4 = 8086 mode with normal end of interrupt.
inline constexpr uint8_t kIcw1CascadeEdgeWithIcw4 = Icw1().set_initialize(true).set_icw4_needed(true).value();
inline constexpr uint8_t kIcw3MasterSlaveLines = static_cast<uint8_t>(1u << kCascadeLine);
inline constexpr uint8_t kIcw3SlaveIdentity = static_cast<uint8_t>(kCascadeLine);
inline constexpr uint8_t kIcw4X86NormalEoi = Icw4().set_x86_mode(true).value();
// OCW2 of a non-specific end of interrupt.
inline constexpr uint8_t kNonSpecificEoiCommand = Ocw2().set_command(kOcw2NonSpecificEoi).value();
}  // namespace pic

// --- CMOS ---
namespace cmos {
// Bit 7 of a write to index port 0x70 masks NMIs; bits 6:0 address bytes
// 0x00-0x7F. Index port 0x72 addresses all 256 bytes.
inline constexpr uint8_t kNmiDisable = 0x80;
inline constexpr uint8_t kIndexMask = 0x7F;
}  // namespace cmos

// --- SMI-disable register and its hardware semaphore ---
namespace smi {
// The chipset byte whose bit 7 holds SMIs off while set.
inline constexpr uint64_t kDisableRegister = 0xFED8029B;
inline constexpr uint8_t kDisableBit = 0x80;
// Two-party semaphore registers, at offsets of a block whose base the
// driver locates at run time.
inline constexpr uint32_t kSemaphoreFlags = 0x60;
inline constexpr uint32_t kSemaphoreTurn = 0x64;
inline constexpr uint32_t kDriverFlag = 1u << 0;  // in kSemaphoreFlags
inline constexpr uint32_t kAgentFlag = 1u << 1;   // in kSemaphoreFlags
inline constexpr uint32_t kTurnAgent = 1u << 0;   // in kSemaphoreTurn: the other agent goes first
}  // namespace smi

// --- local APIC ---
namespace apic {
inline constexpr uint64_t kBase = 0xFEE00000;
inline constexpr uint32_t kId = 0x20;
inline constexpr uint32_t kVersion = 0x30;
inline constexpr uint32_t kSpuriousVector = 0xF0;
inline constexpr uint32_t kIcrLow = 0x300;
inline constexpr uint32_t kIcrHigh = 0x310;
inline constexpr uint32_t kLint0 = 0x350;
inline constexpr uint32_t kLint1 = 0x360;
inline constexpr uint32_t kIdShift = 24;

// Interrupt command register, low half.
struct IcrLow : base::RegisterValue<IcrLow, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(7, 0, vector);
  BASE_FIELD(10, 8, delivery_mode);
  BASE_BIT(11, logical_destination);
  BASE_BIT(12, delivery_pending);
  BASE_BIT(14, level_assert);
  BASE_BIT(15, level_trigger);
  BASE_FIELD(19, 18, shorthand);
};
// Interrupt command register, high half: destination in bits 31:24.
struct IcrHigh : base::RegisterValue<IcrHigh, uint32_t> {
  using RegisterValue::RegisterValue;
  BASE_FIELD(31, 24, destination);
};

inline constexpr uint32_t kDeliveryFixed = 0;
inline constexpr uint32_t kDeliveryNmi = 4;
inline constexpr uint32_t kDeliveryInit = 5;
inline constexpr uint32_t kDeliveryStartup = 6;
inline constexpr uint32_t kShorthandNone = 0;
inline constexpr uint32_t kShorthandSelf = 1;
inline constexpr uint32_t kShorthandAllIncludingSelf = 2;
inline constexpr uint32_t kShorthandAllExcludingSelf = 3;

uint32_t Read(uint32_t reg);
void Write(uint32_t reg, uint32_t value);
// The ID register's APIC ID (bits 31:24).
uint8_t ReadId();
}  // namespace apic

}  // namespace chipset
