// PCD_PROTOCOL: the platform configuration database of dynamic entries, by
// token number (and by token space GUID in the Ex forms), in the published
// member order. The driver reads and writes entries by token number only.
#pragma once

#include "platform/efi/guid.h"
#include "platform/efi/types.h"

// Describes the 31-entry table for reading, writing and watching configuration entries, published
// under this GUID. Entries are reached in two ways, by token number alone or by a token space GUID
// plus a number, and each way has its own group of typed reads and typed writes. Reads return the
// value itself, while writes return an EFI_STATUS. Unlike many protocol tables, no service takes a
// This pointer. The remaining services register callbacks and enumerate tokens; the group order is
// a binary contract checked at the end.
inline constexpr EFI_GUID PCD_PROTOCOL_GUID = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};

using PCD_PROTOCOL_CALLBACK = VOID(EFIAPI*)(const EFI_GUID* CallBackGuid, UINTN CallBackToken,
                                            VOID* TokenData, UINTN TokenDataSize);

using PCD_PROTOCOL_SET_SKU = VOID(EFIAPI*)(UINTN SkuId);

using PCD_PROTOCOL_GET8 = UINT8(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET16 = UINT16(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET32 = UINT32(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET64 = UINT64(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_POINTER = VOID*(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_BOOLEAN = BOOLEAN(EFIAPI*)(UINTN TokenNumber);
using PCD_PROTOCOL_GET_SIZE = UINTN(EFIAPI*)(UINTN TokenNumber);

using PCD_PROTOCOL_GET_EX_8 = UINT8(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_16 = UINT16(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_32 = UINT32(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_64 = UINT64(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_POINTER = VOID*(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_BOOLEAN = BOOLEAN(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);
using PCD_PROTOCOL_GET_EX_SIZE = UINTN(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber);

using PCD_PROTOCOL_SET8 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT8 Value);
using PCD_PROTOCOL_SET16 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT16 Value);
using PCD_PROTOCOL_SET32 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT32 Value);
using PCD_PROTOCOL_SET64 = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINT64 Value);
using PCD_PROTOCOL_SET_POINTER = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, UINTN* SizeOfBuffer, VOID* Buffer);
using PCD_PROTOCOL_SET_BOOLEAN = EFI_STATUS(EFIAPI*)(UINTN TokenNumber, BOOLEAN Value);

using PCD_PROTOCOL_SET_EX_8 = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, UINT8 Value);
using PCD_PROTOCOL_SET_EX_16 = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, UINT16 Value);
using PCD_PROTOCOL_SET_EX_32 = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, UINT32 Value);
using PCD_PROTOCOL_SET_EX_64 = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber, UINT64 Value);
using PCD_PROTOCOL_SET_EX_POINTER = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                        UINTN* SizeOfBuffer, VOID* Buffer);
using PCD_PROTOCOL_SET_EX_BOOLEAN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                        BOOLEAN Value);

using PCD_PROTOCOL_CALLBACK_ONSET = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                        PCD_PROTOCOL_CALLBACK CallBackFunction);
using PCD_PROTOCOL_CANCEL_CALLBACK = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN TokenNumber,
                                                         PCD_PROTOCOL_CALLBACK CallBackFunction);
using PCD_PROTOCOL_GET_NEXT_TOKEN = EFI_STATUS(EFIAPI*)(const EFI_GUID* Guid, UINTN* TokenNumber);
using PCD_PROTOCOL_GET_NEXT_TOKENSPACE = EFI_STATUS(EFIAPI*)(const EFI_GUID** Guid);

// Members run in groups: SKU, reads, token-space reads, writes, token-space writes, then callbacks
// and enumeration. A new member anywhere but the end would move the groups behind it and send
// callers to the wrong service.
struct PCD_PROTOCOL {
  // Returns nothing, so a caller gets no sign of whether the SKU was accepted.
  PCD_PROTOCOL_SET_SKU SetSku;

  // The typed reads have no status to report a wrong token or width; the caller must pick the one
  // that matches the entry's declared type.
  PCD_PROTOCOL_GET8 Get8;
  PCD_PROTOCOL_GET16 Get16;
  PCD_PROTOCOL_GET32 Get32;
  PCD_PROTOCOL_GET64 Get64;
  // Returns the address of the entry's data with no length; GetSize on the same token supplies the
  // byte count.
  PCD_PROTOCOL_GET_POINTER GetPtr;
  PCD_PROTOCOL_GET_BOOLEAN GetBool;
  PCD_PROTOCOL_GET_SIZE GetSize;

  // From here each read sits 56 bytes after its plain counterpart, for example Get8 at 8 and
  // Get8Ex at 64. The token number has meaning only within the given GUID's space.
  PCD_PROTOCOL_GET_EX_8 Get8Ex;
  PCD_PROTOCOL_GET_EX_16 Get16Ex;
  PCD_PROTOCOL_GET_EX_32 Get32Ex;
  PCD_PROTOCOL_GET_EX_64 Get64Ex;
  PCD_PROTOCOL_GET_EX_POINTER GetPtrEx;
  PCD_PROTOCOL_GET_EX_BOOLEAN GetBoolEx;
  PCD_PROTOCOL_GET_EX_SIZE GetSizeEx;

  // Writes can fail, so the status is the only sign that the value was stored. The width must
  // match the entry's type, as for the reads.
  PCD_PROTOCOL_SET8 Set8;
  PCD_PROTOCOL_SET16 Set16;
  PCD_PROTOCOL_SET32 Set32;
  PCD_PROTOCOL_SET64 Set64;
  // The size is passed by pointer because it works both ways: the caller puts the length of Buffer
  // in it, and the service can write a size back, so it must be a writable variable.
  PCD_PROTOCOL_SET_POINTER SetPtr;
  PCD_PROTOCOL_SET_BOOLEAN SetBool;

  // Each token-space write sits 48 bytes after its plain counterpart, as there are six writes in a
  // group: Set8 is at 120, Set8Ex at 168.
  PCD_PROTOCOL_SET_EX_8 Set8Ex;
  PCD_PROTOCOL_SET_EX_16 Set16Ex;
  PCD_PROTOCOL_SET_EX_32 Set32Ex;
  PCD_PROTOCOL_SET_EX_64 Set64Ex;
  PCD_PROTOCOL_SET_EX_POINTER SetPtrEx;
  PCD_PROTOCOL_SET_EX_BOOLEAN SetBoolEx;

  // The registered function is called when the token is set, and receives the GUID, the token
  // number, the data and its size, so one function can serve several tokens.
  PCD_PROTOCOL_CALLBACK_ONSET CallbackOnSet;
  // Takes the same GUID, token and function as the registration, since together they identify
  // which callback to remove.
  PCD_PROTOCOL_CANCEL_CALLBACK CancelCallback;
  // Updates TokenNumber in place, so a caller starts from 0 and feeds each result into the next
  // call.
  PCD_PROTOCOL_GET_NEXT_TOKEN GetNextToken;
  // Walks token spaces the same way, replacing the caller's GUID pointer at each step.
  PCD_PROTOCOL_GET_NEXT_TOKENSPACE GetNextTokenSpace;
};

// One SKU service, 7 + 7 reads, 6 + 6 writes and 4 others make 31 pointers, 248 bytes.
static_assert(sizeof(PCD_PROTOCOL) == 31 * 8, "31 services");
// These offsets are checked one by one because the driver calls by token number, through this
// group and the plain writes.
static_assert(offsetof(PCD_PROTOCOL, Get8) == 8 && offsetof(PCD_PROTOCOL, Get16) == 16 &&
                  offsetof(PCD_PROTOCOL, Get32) == 24 && offsetof(PCD_PROTOCOL, Get64) == 32 &&
                  offsetof(PCD_PROTOCOL, GetPtr) == 40 && offsetof(PCD_PROTOCOL, GetBool) == 48 &&
                  offsetof(PCD_PROTOCOL, GetSize) == 56,
              "token-number reads");
// Only the ends of the group are pinned: seven pointers from byte 64 put the last at 64 + 6 * 8 =
// 112.
static_assert(offsetof(PCD_PROTOCOL, Get8Ex) == 64 && offsetof(PCD_PROTOCOL, GetSizeEx) == 112,
              "token-space reads");
static_assert(offsetof(PCD_PROTOCOL, Set8) == 120 && offsetof(PCD_PROTOCOL, Set16) == 128 &&
                  offsetof(PCD_PROTOCOL, Set32) == 136 && offsetof(PCD_PROTOCOL, Set64) == 144 &&
                  offsetof(PCD_PROTOCOL, SetPtr) == 152 && offsetof(PCD_PROTOCOL, SetBool) == 160,
              "token-number writes");
// GetNextTokenSpace at 240 is the last slot, and 240 + 8 gives the total of 248.
static_assert(offsetof(PCD_PROTOCOL, Set8Ex) == 168 && offsetof(PCD_PROTOCOL, SetBoolEx) == 208 &&
                  offsetof(PCD_PROTOCOL, CallbackOnSet) == 216 &&
                  offsetof(PCD_PROTOCOL, GetNextTokenSpace) == 240,
              "token-space writes, callbacks and enumeration");
