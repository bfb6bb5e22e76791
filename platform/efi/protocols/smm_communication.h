// EFI_SMM_COMMUNICATION_PROTOCOL: hands a message buffer to the handlers in
// system-management mode. A message is the header below followed directly by
// MessageLength bytes of data.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

inline constexpr EFI_GUID EFI_SMM_COMMUNICATION_PROTOCOL_GUID = {
    0xC68ED8E2, 0x9DC6, 0x4CBD, {0x9D, 0x94, 0xDB, 0x65, 0xAC, 0xC5, 0xC3, 0x32}};

struct EFI_SMM_COMMUNICATION_PROTOCOL;

struct EFI_SMM_COMMUNICATE_HEADER {
  EFI_GUID HeaderGuid;  // names the handler that receives the message
  UINTN MessageLength;  // bytes of data after the header
};

// CommSize, when given, is the whole buffer: header and data.
using EFI_SMM_COMMUNICATE2 = EFI_STATUS(EFIAPI*)(const EFI_SMM_COMMUNICATION_PROTOCOL* This, VOID* CommBuffer,
                                                 UINTN* CommSize);

struct EFI_SMM_COMMUNICATION_PROTOCOL {
  EFI_SMM_COMMUNICATE2 Communicate;
};

static_assert(sizeof(EFI_SMM_COMMUNICATE_HEADER) == 24 &&
                  offsetof(EFI_SMM_COMMUNICATE_HEADER, MessageLength) == 16,
              "the data begins at byte 24");
static_assert(sizeof(EFI_SMM_COMMUNICATION_PROTOCOL) == 8, "one service");
