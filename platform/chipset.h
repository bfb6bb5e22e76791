// Chipset and platform access built on the processor seam: the fixed ports,
// the internal register index/data pair, the 8259 command words, CMOS and the
// SMI-disable register with its semaphore block. PCI configuration and the
// local APIC have headers of their own, included here.
#pragma once

#include "platform/base/register.h"
#include "platform/cpu.h"
#include "platform/local_apic.h"
#include "platform/mmio_register.h"
#include "platform/pci_config.h"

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
struct SmiDisable : Mmio8Register<SmiDisable, kDisableRegister> {
  using Mmio8Register::Mmio8Register;
  BASE_BIT(7, smi_disable);
};
inline constexpr uint8_t kDisableBit = SmiDisable().set_smi_disable(true).value();

// The two-party semaphore's registers, at offsets of a block whose base the
// driver locates at run time.
inline constexpr uint32_t kSemaphoreFlags = 0x60;
inline constexpr uint32_t kSemaphoreTurn = 0x64;
struct SemaphoreFlags : MmioBlockRegister<SemaphoreFlags, kSemaphoreFlags> {
  using MmioBlockRegister::MmioBlockRegister;
  BASE_BIT(0, driver_request);
  BASE_BIT(1, agent_request);
};
// Turn: the driver sets it, giving the other agent precedence.
struct SemaphoreTurn : MmioBlockRegister<SemaphoreTurn, kSemaphoreTurn> {
  using MmioBlockRegister::MmioBlockRegister;
  BASE_BIT(0, agent_first);
};
inline constexpr uint32_t kDriverFlag = SemaphoreFlags().set_driver_request(true).value();
inline constexpr uint32_t kAgentFlag = SemaphoreFlags().set_agent_request(true).value();
inline constexpr uint32_t kTurnAgent = SemaphoreTurn().set_agent_first(true).value();
}  // namespace smi

}  // namespace chipset
