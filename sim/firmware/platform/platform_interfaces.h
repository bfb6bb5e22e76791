// The static interfaces of the platform protocols (tables of EFIAPI members
// with the published types), shared between the component that installs
// them and the files that implement each protocol.
#pragma once

#include <string>

#include "platform/efi/protocols/debug_print.h"
#include "platform/efi/protocols/pcd.h"
#include "platform/efi/protocols/pci_io.h"
#include "platform/efi/protocols/smm_communication.h"
#include "platform/efi/protocols/status_code.h"

namespace sim::fw {

PCD_PROTOCOL* PcdProtocolInterface();
EFI_STATUS_CODE_RUNTIME_PROTOCOL* StatusCodeInterface();
DEBUG_PRINT_PROTOCOL* DebugPrintInterface();
EFI_SMM_COMMUNICATION_PROTOCOL* SmmCommunicationInterface();
// The S3 save-state interface, in the published member order (a boot-script
// position is an opaque pointer). The driver locates it and never calls it.
struct S3SaveState;
using S3Write = EFI_STATUS(EFIAPI*)(const S3SaveState* This, UINT16 OpCode, ...);
using S3Insert = EFI_STATUS(EFIAPI*)(const S3SaveState* This, BOOLEAN BeforeOrAfter, VOID** Position,
                                     UINT16 OpCode, ...);
using S3Label = EFI_STATUS(EFIAPI*)(const S3SaveState* This, BOOLEAN BeforeOrAfter, BOOLEAN CreateIfNotFound,
                                    VOID** Position, const CHAR8* Label);
using S3Compare = EFI_STATUS(EFIAPI*)(const S3SaveState* This, VOID* Position1, VOID* Position2,
                                      UINTN* RelativePosition);
struct S3SaveState {
  S3Write Write;
  S3Insert Insert;
  S3Label Label;
  S3Compare Compare;
};
S3SaveState* S3SaveStateInterface();
// The members every PCI I/O interface shares; each board device gets a copy
// at its own address, which identifies the device.
EFI_PCI_IO_PROTOCOL PciIoMembers();

// The PCI configuration register that holds the interrupt line (its low
// byte; the interrupt pin is the next byte).
inline constexpr uint32_t kPciInterruptLineRegister = 0x3C;

// Formats a debug-print text from an EFIAPI argument list: %d %i %u %x %X
// %c %s (8-bit strings) and %%, with flags '-' and '0', a width, and the
// 64-bit size prefixes l, ll and L. Anything else is copied as it stands
// (pointers are not printed: they may be host addresses).
std::string FormatDebugText(const CHAR8* format, VA_LIST_MS arguments);

}  // namespace sim::fw
