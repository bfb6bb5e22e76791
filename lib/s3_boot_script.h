// The S3 boot-script table library: finds or creates the private data the
// platform's modules share through a PCD token, notes the SMM ready-to-lock
// point, and at ready-to-boot checks, closes and hands the table to SMM.
#pragma once

#include "platform/efi/event.h"
#include "platform/efi/status.h"
#include "platform/efi/system_table.h"
#include "platform/efi/types.h"
#include "platform/msr.h"

// Shared with other modules and with the SMM handler: the layout is fixed.
struct ORV_S3_LIB_PRIVATE_DATA {
  UINT8 ReadyToLock;     // 1 once the DXE SMM ready-to-lock protocol was seen
  UINT8 TableHandedOff;  // 1 once the table went to SMM
  UINT8 Reserved[6];
  UINT64 Table;  // address of the S3 table, 0 while none exists
};
static_assert(sizeof(ORV_S3_LIB_PRIVATE_DATA) == 16 && offsetof(ORV_S3_LIB_PRIVATE_DATA, Table) == 8,
              "the private data's fixed layout");

// PCD tokens (64-bit dynamic entries).
inline constexpr UINTN kPcdTokenOrvS3LibPrivateData = 666;  // the private data's address
inline constexpr UINTN kPcdTokenOrvS3CommBuffer = 667;      // the 40-byte SMM message's address

// The S3 table's fields this library reads and writes.
inline constexpr UINT32 kOrvS3TableSignature = 0x5433534F;  // "OS3T" in memory order
inline constexpr UINT32 kOrvS3TableBoundaryMarker = 0x01558844;
inline constexpr UINT16 kOrvS3TableTerminator = 0xFFFF;
inline constexpr UINT64 kOrvS3TableSignatureOffset = 0x00;
inline constexpr UINT64 kOrvS3TableBoundaryOffsetField = 0x20;  // u64: where the marker is
inline constexpr UINT64 kOrvS3TableEndOffsetField = 0x28;       // u64: first free byte after the entries

// OrvS3LibCheckTable's results.
inline constexpr UINT32 kOrvS3TableGood = 0;
inline constexpr UINT32 kOrvS3TableBad = 5;

// The message to the SMM handler that takes over the table.
inline constexpr EFI_GUID kOrvS3SmmHandlerGuid = {
    0x5C4061F0, 0xD051, 0x4F43, {0xBC, 0x23, 0x5E, 0x5E, 0x89, 0xB3, 0xCE, 0xC0}};
inline constexpr UINT32 kOrvS3SmmFunctionHandOff = 1;

// Fatal-stop codes (module 0x0009).
inline constexpr UINT32 kStopS3TableSignature = 0x00090681;
inline constexpr UINT32 kStopS3TableBoundary = 0x00090686;
inline constexpr UINT32 kStopS3NoCommBuffer = 0x00090830;
inline constexpr UINT32 kStopS3SmmCommunicationLocate = 0x00090844;
inline constexpr UINT32 kStopS3MmioConfigDisabled = 0x00090878;
inline constexpr UINT32 kStopS3PrivateDataAllocate = 0x00090884;
inline constexpr UINT32 kStopS3ReadyToLockEvent = 0x00090907;
inline constexpr UINT32 kStopS3CloseTableEvent = 0x00090924;
inline constexpr UINT32 kStopS3ReadyToLockEventClose = 0x00090950;
inline constexpr UINT32 kStopS3CloseTableEventClose = 0x00090955;

// The address of the private data this module uses (0 until the constructor
// finds or creates it).
extern ORV_S3_LIB_PRIVATE_DATA* mOrvS3LibPrivateData;

EFI_STATUS EFIAPI OrvS3LibConstructor(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
// Closes the two events this module created (none when it adopted the data).
VOID EFIAPI OrvS3LibDestructor(EFI_HANDLE imageHandle, EFI_SYSTEM_TABLE* systemTable);
// Notification for installations of the DXE SMM ready-to-lock protocol.
VOID EFIAPI OrvS3LibReadyToLockCallback(EFI_EVENT event, VOID* context);
// Notification on the ready-to-boot group: closes the table and hands the
// private data to SMM.
VOID EFIAPI OrvS3SaveCloseTableCallBack(EFI_EVENT event, VOID* context);
// kOrvS3TableGood when the table's signature and boundary marker are right.
UINT32 OrvS3LibCheckTable();
