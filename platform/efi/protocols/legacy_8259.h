// EFI_LEGACY_8259_PROTOCOL: the two cascaded legacy interrupt controllers
// (vector bases, masks and trigger modes per controller mode, end of
// interrupt), in the published member order.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

// Describes the nine-entry function table for the pair of 8259 interrupt controllers, published
// under this GUID. Callers name an interrupt by its line number, 0 to 15, while masks and trigger
// settings travel as 16-bit words covering both controllers at once. Those words exist once per
// controller mode, which is why the mask services carry a legacy pair and a protected pair. The
// order of the table is a binary contract, held by the assertions at the end.
inline constexpr EFI_GUID EFI_LEGACY_8259_PROTOCOL_GUID = {
    0x38321DBA, 0x4FE0, 0x4E17, {0x8A, 0xEC, 0x41, 0x30, 0x55, 0xEA, 0xED, 0xC1}};

struct EFI_LEGACY_8259_PROTOCOL;

// Lines 0-7 are on the master controller, 8-15 on the slave.
enum EFI_8259_IRQ : UINT32 {
  // Only this enumerator has a value; the rest count up from it, so inserting or reordering one
  // would shift each line number after it.
  Efi8259Irq0 = 0,
  Efi8259Irq1,
  Efi8259Irq2,
  Efi8259Irq3,
  Efi8259Irq4,
  Efi8259Irq5,
  Efi8259Irq6,
  Efi8259Irq7,
  Efi8259Irq8,
  Efi8259Irq9,
  Efi8259Irq10,
  Efi8259Irq11,
  Efi8259Irq12,
  Efi8259Irq13,
  Efi8259Irq14,
  Efi8259Irq15,
  // Equals 16, the number of lines, and is not itself a line.
  Efi8259IrqMax,
};

// Selects which of the two mask and trigger sets a SetMode call concerns.
enum EFI_8259_MODE : UINT32 {
  Efi8259LegacyMode = 0,
  Efi8259ProtectedMode = 1,
  Efi8259MaxMode = 2,
};

using EFI_LEGACY_8259_SET_VECTOR_BASE = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, UINT8 MasterBase,
                                                            UINT8 SlaveBase);
using EFI_LEGACY_8259_GET_MASK = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask,
                                                     UINT16* LegacyEdgeLevel, UINT16* ProtectedMask,
                                                     UINT16* ProtectedEdgeLevel);
using EFI_LEGACY_8259_SET_MASK = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, const UINT16* LegacyMask,
                                                     const UINT16* LegacyEdgeLevel,
                                                     const UINT16* ProtectedMask,
                                                     const UINT16* ProtectedEdgeLevel);
using EFI_LEGACY_8259_SET_MODE = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_MODE Mode,
                                                     const UINT16* Mask, const UINT16* EdgeLevel);
using EFI_LEGACY_8259_GET_VECTOR = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq,
                                                       UINT8* Vector);
using EFI_LEGACY_8259_ENABLE_IRQ = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq,
                                                       BOOLEAN LevelTriggered);
using EFI_LEGACY_8259_DISABLE_IRQ = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
using EFI_LEGACY_8259_GET_INTERRUPT_LINE = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This,
                                                               EFI_HANDLE PciHandle, UINT8* Vector);
using EFI_LEGACY_8259_END_OF_INTERRUPT = EFI_STATUS(EFIAPI*)(EFI_LEGACY_8259_PROTOCOL* This,
                                                             EFI_8259_IRQ Irq);

struct EFI_LEGACY_8259_PROTOCOL {
  EFI_LEGACY_8259_SET_VECTOR_BASE SetVectorBase;
  EFI_LEGACY_8259_GET_MASK GetMask;
  EFI_LEGACY_8259_SET_MASK SetMask;
  EFI_LEGACY_8259_SET_MODE SetMode;
  EFI_LEGACY_8259_GET_VECTOR GetVector;
  EFI_LEGACY_8259_ENABLE_IRQ EnableIrq;
  EFI_LEGACY_8259_DISABLE_IRQ DisableIrq;
  // Starts from the handle of a PCI device rather than a line number, for callers that do not yet
  // know their line.
  EFI_LEGACY_8259_GET_INTERRUPT_LINE GetInterruptLine;
  EFI_LEGACY_8259_END_OF_INTERRUPT EndOfInterrupt;
};

static_assert(sizeof(EFI_8259_IRQ) == 4 && sizeof(EFI_8259_MODE) == 4, "enums are 32-bit");
// Checking the last line and the end marker proves the implicit numbering in between has no gap.
static_assert(Efi8259Irq15 == 15 && Efi8259IrqMax == 16, "one value per line");
static_assert(sizeof(EFI_LEGACY_8259_PROTOCOL) == 72, "nine services");
// SetVectorBase and SetMask are not named here; they occupy bytes 0 and 16.
static_assert(offsetof(EFI_LEGACY_8259_PROTOCOL, GetMask) == 8 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, SetMode) == 24 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, GetVector) == 32 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, EnableIrq) == 40 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, DisableIrq) == 48 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, GetInterruptLine) == 56 &&
                  offsetof(EFI_LEGACY_8259_PROTOCOL, EndOfInterrupt) == 64,
              "published offsets");
