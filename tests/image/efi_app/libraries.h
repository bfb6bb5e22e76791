// The stages the test application runs in real firmware: each returns true
// when the driver's code did what it must.
#pragma once

#include "platform/cpu.h"
#include "platform/efi/system_table.h"

namespace app {

// The heap list built from the application's heap blocks and installed.
bool HeapListBuilt(EFI_HANDLE image, EFI_SYSTEM_TABLE* copy);
// A good S3 table closed at ready-to-boot and handed to the SMM side.
bool S3TableHandedOver(EFI_BOOT_SERVICES* bs);
// The boot processor's GDTR holds the driver's GDT copy.
bool GdtCopyLoaded();
// A software interrupt served through the driver's IDT by a handler
// registered with the driver's CPU architectural protocol.
bool SoftwareInterruptServed();

// The firmware's IDTR and timer interrupt masks, held across the
// initialisation sequence (whose collection loads the driver's IDT on the
// boot processor too): the lines masked, then the IDTR and masks put back.
struct FirmwareInterrupts {
  cpu::DescriptorTablePointer idtr;
  uint8_t masterMask;
  uint8_t slaveMask;
  uint32_t apicTimer;  // the local APIC timer's vector table entry
};
FirmwareInterrupts HoldFirmwareInterrupts();
void ReleaseFirmwareInterrupts(const FirmwareInterrupts& held);

}  // namespace app
