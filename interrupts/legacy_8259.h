// The legacy 8259 interrupt controller service: the two cascaded controllers
// and their edge/level registers, one set of masks and trigger modes per
// controller mode, served through EFI_LEGACY_8259_PROTOCOL.
#pragma once

#include "platform/efi/protocols/legacy_8259.h"
#include "platform/efi/status.h"
#include "platform/efi/types.h"

// The current controller mode (an EFI_8259_MODE value, 0 or 1).
extern UINT8 mLegacy8259Mode;
// Per mode: bit n of the mask masks IRQ n; bit n of the edge/level word
// makes IRQ n level-triggered. Bits 0-7 are the master's, 8-15 the slave's.
extern UINT16 mLegacy8259Mask[Efi8259MaxMode];
extern UINT16 mLegacy8259EdgeLevel[Efi8259MaxMode];
// The vector bases last programmed into each controller (0: never).
extern UINT8 mMasterBase;
extern UINT8 mSlaveBase;

// The protocol instance, installed on the image handle.
extern EFI_LEGACY_8259_PROTOCOL mLegacy8259Protocol;

// The members. None of them looks at This, so the constructor calls them
// with none. Every member that takes an IRQ refuses one outside 0-15 with
// EFI_INVALID_PARAMETER.
//
// Runs the initialisation sequence on each controller whose base differs
// from the one recorded; masks and edge/level registers are not rewritten.
EFI_STATUS EFIAPI Legacy8259SetVectorBase(EFI_LEGACY_8259_PROTOCOL* This, UINT8 MasterBase, UINT8 SlaveBase);
// Copies the stored words into each output that is not null.
EFI_STATUS EFIAPI Legacy8259GetMask(EFI_LEGACY_8259_PROTOCOL* This, UINT16* LegacyMask,
                                    UINT16* LegacyEdgeLevel, UINT16* ProtectedMask,
                                    UINT16* ProtectedEdgeLevel);
// Stores each word given, then writes the current mode's settings.
EFI_STATUS EFIAPI Legacy8259SetMask(EFI_LEGACY_8259_PROTOCOL* This, const UINT16* LegacyMask,
                                    const UINT16* LegacyEdgeLevel, const UINT16* ProtectedMask,
                                    const UINT16* ProtectedEdgeLevel);
// Makes Mode current, stores the words given as its own and writes the
// settings; a mode other than legacy or protected changes nothing.
EFI_STATUS EFIAPI Legacy8259SetMode(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_MODE Mode, const UINT16* Mask,
                                    const UINT16* EdgeLevel);
// The vector the controllers deliver for Irq at the recorded bases.
EFI_STATUS EFIAPI Legacy8259GetVector(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq, UINT8* Vector);
// Unmasks Irq in the current mode with the trigger mode given.
EFI_STATUS EFIAPI Legacy8259EnableIrq(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq,
                                      BOOLEAN LevelTriggered);
// Masks Irq in the current mode; its trigger mode stays.
EFI_STATUS EFIAPI Legacy8259DisableIrq(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);
// The interrupt line register of the PCI function on PciHandle, unchanged
// (an IRQ number, not a vector); EFI_INVALID_PARAMETER when the handle
// carries no EFI_PCI_IO_PROTOCOL.
EFI_STATUS EFIAPI Legacy8259GetInterruptLine(EFI_LEGACY_8259_PROTOCOL* This, EFI_HANDLE PciHandle,
                                             UINT8* Vector);
// Non-specific end of interrupt: to the slave first for IRQ 8-15, then to
// the master.
EFI_STATUS EFIAPI Legacy8259EndOfInterrupt(EFI_LEGACY_8259_PROTOCOL* This, EFI_8259_IRQ Irq);

// The constructor chain's legacy-controller steps: vector bases 0x58 and
// 0x70, protected mode with every line masked and edge-triggered, then the
// protocol installed on ImageHandle. The boot services are reached through
// mLibraryTables, so the first library constructor must have recorded them.
// No result is tested.
void Legacy8259Constructor(EFI_HANDLE ImageHandle);
